// Where drillpad cannot draw its screen (no terminal on standard input or output, TERM unset or
// naming a terminal that cannot place the cursor) it says why in one line on standard error and
// fails, before it draws anything or makes its question files.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_copy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace {

namespace fs = std::filesystem;

class TerminalRefusal : public ::testing::Test {
 protected:
  void SetUp() override { program_ = test_support::copy_program(DRILLPAD_PATH, dir_.path()); }

  // No question file may appear beside the program: it stopped before opening any.
  void expect_no_files() const {
    EXPECT_FALSE(fs::exists(dir_.file("derira.dat")));
    EXPECT_FALSE(fs::exists(dir_.file("derira.idx")));
  }

  test_support::TempDir dir_{"drillpad-refusal"};
  std::string program_;
};

// Standard input a pipe or /dev/null: nothing to read keys from. The whole of standard error is
// the one line, so nothing was drawn on it either.
TEST_F(TerminalRefusal, StandardInputThatIsNoTerminal) {
  const std::string line = "drillpad: standard input is not a terminal\n";
  struct Case {
    const char* how;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"a pipe", {program_}},
      {"/dev/null", {"sh", "-c", "exec \"$0\" </dev/null", program_}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    test_support::RunOptions options;
    options.input = "\n";
    options.env = {"TERM=xterm-256color"};
    const test_support::RunResult r = test_support::run_program(c.argv, options);
    EXPECT_EQ(r.err, line);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.status, 0);
    expect_no_files();
  }
}

// The same program in a real terminal, with a TERM it cannot use or output that goes elsewhere:
// the pane shows the one line and the program fails.
TEST_F(TerminalRefusal, TerminalsItCannotDrawOn) {
  if (!test_support::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* session;
    std::vector<std::string> env;
    std::string line;
    bool output_elsewhere = false;
  };
  const Case cases[] = {
      {"unset", {"TERM"}, "drillpad: TERM is not set"},
      {"empty", {"TERM="}, "drillpad: TERM is not set"},
      {"dumb", {"TERM=dumb"}, "drillpad: needs a terminal that can place the cursor (TERM=dumb)"},
      {"unknown",
       {"TERM=no-such-terminal"},
       "drillpad: TERM=no-such-terminal is no terminal this system knows"},
      {"output", {}, "drillpad: standard output is not a terminal", true},
  };
  test_support::Tmux tmux;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    test_support::Terminal terminal;
    terminal.env = c.env;
    const std::vector<std::string> argv =
        c.output_elsewhere
            ? std::vector<std::string>{"sh", "-c", "exec \"$0\" >/dev/null", program_}
            : std::vector<std::string>{program_};
    ASSERT_TRUE(tmux.start(c.session, argv, terminal));
    const std::optional<int> status = tmux.wait_for_exit(c.session);
    ASSERT_TRUE(status.has_value()) << tmux.screen(c.session);
    EXPECT_NE(*status, 0);
    // The program has ended, but tmux may not have drawn all it wrote yet.
    const std::string screen = tmux.wait_for_screen(
        c.session, [&](const std::string& s) { return s.rfind(c.line + "\n", 0) == 0; });
    EXPECT_EQ(screen.substr(0, c.line.size() + 1), c.line + "\n");
    expect_no_files();
  }
}

}  // namespace
