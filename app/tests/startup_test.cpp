// Start-up and shutdown: the terminal size rule, and whole runs of the program on an in-memory
// screen, on a file set in a temporary directory. The rules for the file set's place and the
// class code are tested in question/tests.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/tests/program_fixture.h"
#include "question/file_set.h"

namespace app {
namespace {

using testing::TempDir;

TEST(TerminalSize, RefusesLessThan80By24) {
  EXPECT_EQ("", terminal_size_problem(24, 80));
  EXPECT_EQ("", terminal_size_problem(50, 200));
  EXPECT_NE("", terminal_size_problem(23, 80));
  const std::string narrow = terminal_size_problem(25, 79);
  EXPECT_NE(std::string::npos, narrow.find("80 columns and 24 rows")) << narrow;
  EXPECT_NE(std::string::npos, narrow.find("79 columns")) << narrow;
}

// Whole runs of the program: display operations that leave the test's kit in place.
class RunTest : public ::testing::Test {
 protected:
  RunTest() : screen(25, 80), kit_(screen) {
    reset_program_state();
    screens::main_screen = {};
  }
  ~RunTest() override {
    screens::main_screen = {};
    reset_program_state();
  }

  static void no_display() {}
  // Runs with `args` on the file set `files`, by default the one in the test's directory.
  int run(std::initializer_list<const char*> args, const std::string& files = {}) {
    std::vector<const char*> argv(args);
    return run_program(static_cast<int>(argv.size()), argv.data(),
                       DisplayOps{no_display, no_display}, files.empty() ? file_set() : files);
  }
  std::string program() const { return dir.path() + "/drillpad"; }
  std::string file_set() const { return dir.path() + "/derira"; }
  std::string screen_text() const {
    std::string out;
    for (int r = 0; r < screen.rows(); ++r) out += screen.row_text(r) + "\n";
    return out;
  }
  void expect_shown(const std::string& text) {
    screen.add_check([this, text] {
      EXPECT_NE(std::string::npos, screen_text().find(text)) << screen_text();
    });
  }
  bool exists(const char* name) const { return std::filesystem::exists(dir.path() + "/" + name); }

  TempDir dir;
  kit::MemoryTerminal screen;
  kit::Kit kit_;
};

TEST_F(RunTest, FirstRunCreatesTheFilesAndOffersTest101) {
  expect_shown("DRILLPAD version");  // the about text comes first
  screen.add_key(kit::kKeyEnter);
  expect_shown("Enter Class");
  expect_shown("TEST101");
  screen.add_check([this] { EXPECT_TRUE(exists("derira.dat") && exists("derira.idx")); });
  screen.add_key(kit::kKeyEnter);
  expect_shown("Class: TEST101");
  screen.add_key(kit::kKeyHome);  // an empty class
  expect_shown("First question error (101)");
  screen.add_key(kit::kKeyEnter);
  screen.add_key(kit::kKeyEsc);
  EXPECT_EQ(0, run({program().c_str()}));
  EXPECT_EQ(0u, screen.pending_events());
  EXPECT_EQ(0, screen.extra_reads());
  EXPECT_EQ(-1, question_file().def().data_file_no);  // closed at shutdown
  EXPECT_FALSE(program_store().initialised());
}

TEST_F(RunTest, ClassFromTheArgumentOrTheTypedPromptSkipsOrUsesThePrompt) {
  struct Case {
    std::vector<const char*> extra;  // arguments after argument 0
    const char* typed;               // typed into the prompt, null: no prompt expected
    const char* class_code;
  };
  const Case cases[] = {
      {{"bio101"}, nullptr, "BIO101"},
      {{"Bio  ", "ignored"}, nullptr, "BIO"},
      {{"introduction"}, nullptr, "INTRODU"},
      {{}, "bio", "BIO"},
      {{}, "  ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.class_code);
    reset_program_state();
    screen.add_key(kit::kKeyEnter);  // about
    if (c.typed != nullptr) {
      for (kit::KeyCode key : kit::keys_for_text(c.typed)) screen.add_key(key);
      screen.add_key(kit::kKeyEnter);
    }
    expect_shown(std::string("Class: ") + c.class_code + " ");
    screen.add_key(kit::kKeyEsc);
    const std::string path = program();
    std::vector<const char*> argv{path.c_str()};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(0, run_program(static_cast<int>(argv.size()), argv.data(),
                             DisplayOps{no_display, no_display}, file_set()));
    EXPECT_EQ(0u, screen.pending_events());
    EXPECT_EQ(0, screen.extra_reads());
    EXPECT_STREQ(c.class_code, program_buffers.class_code);
  }
}

TEST_F(RunTest, StartUpFailuresShowTheirMessageAndEndWithStatusOne) {
  // A store that is already initialised refuses a second initialisation.
  ASSERT_EQ(0, question::init_store(program_store()));
  screen.add_key(kit::kKeyEnter);  // about, shown before the store is touched
  expect_shown("Initialize environment error (125)");
  screen.add_key(kit::kKeyEnter);
  EXPECT_EQ(1, run({program().c_str()}));
  EXPECT_EQ(0u, screen.pending_events());

  // A directory that does not exist: the open fails, and so does the creation.
  reset_program_state();
  screen.add_key(kit::kKeyEnter);
  expect_shown("Create test file error (");
  screen.add_key(kit::kKeyEnter);
  const std::string missing = dir.path() + "/missing/derira";
  EXPECT_EQ(1, run({program().c_str()}, missing));
  EXPECT_EQ(0u, screen.pending_events());
  EXPECT_EQ(0, screen.extra_reads());
}

}  // namespace
}  // namespace app
