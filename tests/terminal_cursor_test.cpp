// The cursor of drillpad in a real terminal under each TERM it is used with: visible wherever
// the user types (the class prompt, the question and the answer area), hidden on the menu bar.
// Some terminals lack the "very visible" cursor the program asks for, or give it a meaning
// that leaves a hidden cursor hidden (screen, tmux; vt220 has none); the pane's own cursor flag
// tells.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "tests/support/program_copy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using test_support::Tmux;

class TerminalCursor : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    program_ = test_support::copy_program(DRILLPAD_PATH, dir_.path());
  }

  // Waits until the pane's cursor is as `expected` says: "0" hidden, "1" shown anywhere,
  // "1 x,y" shown at that column and row.
  ::testing::AssertionResult cursor_is(const std::string& expected, const std::string& where) {
    const std::string format =
        expected.size() > 1 ? "#{cursor_flag} #{cursor_x},#{cursor_y}" : "#{cursor_flag}";
    std::string seen;
    if (test_support::wait_until([&] {
          seen = tmux_.pane_format(kSession, format);
          return seen == expected;
        })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << where << ": cursor \"" << seen << "\", wanted \"" << expected << "\" on:\n"
           << tmux_.screen(kSession);
  }

  static constexpr char kSession[] = "cursor";
  test_support::TempDir dir_{"drillpad-cursor"};
  Tmux tmux_;  // after dir_: its server goes before the folder its program works in
  std::string program_;
};

TEST_P(TerminalCursor, ShowsWhereTheUserTypesAndOnlyThere) {
  test_support::Terminal terminal;
  terminal.env = {std::string("TERM=") + GetParam()};
  ASSERT_TRUE(tmux_.start(kSession, {program_}, terminal));
  ASSERT_TRUE(tmux_.wait_for_text(kSession, "DRILLPAD version"));
  tmux_.keys(kSession, "Enter");
  ASSERT_TRUE(tmux_.wait_for_text(kSession, "Enter Class"));
  EXPECT_TRUE(cursor_is("1", "the class prompt"));
  tmux_.keys(kSession, "Enter");
  ASSERT_TRUE(tmux_.wait_for_text(kSession, "Class: TEST101"));
  EXPECT_TRUE(cursor_is("0", "the menu bar"));

  // A new question: the question area (rows 3-6) runs, then Tab goes on to the answer area
  // (from row 19) past the protected response area.
  tmux_.keys(kSession, "IC");
  EXPECT_TRUE(cursor_is("1 0,3", "the new question"));
  tmux_.type(kSession, "abc");
  EXPECT_TRUE(cursor_is("1 3,3", "after typing abc"));
  tmux_.keys(kSession, "Tab");
  EXPECT_TRUE(cursor_is("1 0,19", "the answer area"));
  tmux_.keys(kSession, "Escape");
  EXPECT_TRUE(cursor_is("0", "the menu bar again"));
  EXPECT_TRUE(fs::exists(dir_.file("derira.dat")));
}

INSTANTIATE_TEST_SUITE_P(Terms, TerminalCursor,
                         ::testing::Values("xterm", "xterm-256color", "tmux-256color", "screen",
                                           "vt220"),
                         [](const ::testing::TestParamInfo<const char*>& term) {
                           std::string name = term.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
