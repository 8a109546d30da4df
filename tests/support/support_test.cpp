// The support library's own faults would show up as flaky or wrong end-to-end tests: what a
// child process is given and what comes back of it, and what a program started under tmux
// receives (its arguments word for word, its environment and directory) and how its end is read.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace test_support {
namespace {

TEST(RunProgram, GivesInputAndCollectsOutputErrorsAndStatus) {
  TempDir dir;
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string input, cwd;
    std::vector<std::string> env;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {"input, both outputs and the exit status",
       {"sh", "-c", "cat; echo oops >&2; exit 3"},
       "typed\n",
       "",
       {},
       3,
       "typed\n",
       "oops\n"},
      {"an end by a signal", {"sh", "-c", "kill -TERM $$"}, "", "", {}, 128 + 15, "", ""},
      {"a program that is not there",
       {dir.file("none")},
       "",
       "",
       {},
       127,
       "",
       "cannot run " + dir.file("none") + "\n"},
      {"the directory it starts in", {"pwd"}, "", dir.path(), {}, 0, dir.path() + "\n", ""},
      {"a variable set and one removed",
       {"sh", "-c", "echo \"$DRILLPAD_X-${HOME-none}\""},
       "",
       "",
       {"DRILLPAD_X=1", "HOME"},
       0,
       "1-none\n",
       ""},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.input = c.input;
    options.cwd = c.cwd;
    options.env = c.env;
    const RunResult r = run_program(c.argv, options);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_FALSE(r.timed_out) << c.what;
  }
}

TEST(RunProgram, MuchOutputNeverStallsTheProgram) {
  // Far more than a pipe holds, written before anyone reads.
  const RunResult r =
      run_program({"sh", "-c", "head -c 3000000 /dev/zero; head -c 200000 /dev/zero >&2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 3'000'000u);
  EXPECT_EQ(r.err.size(), 200'000u);
}

TEST(RunProgram, AProgramStillRunningAtItsLimitIsKilled) {
  const auto begun = std::chrono::steady_clock::now();
  RunOptions options;
  options.time_limit = std::chrono::milliseconds(300);
  const RunResult r = run_program({"sleep", "60"}, options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status, 128 + 9);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
}

TEST(RunProgram, ChildrenRunAtOnce) {
  // Each waits for the other's file, so they finish only when both run at the same time.
  TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b");
  Child first({"sh", "-c", "touch " + a + "; while [ ! -e " + b + " ]; do sleep 0.01; done"});
  Child second({"sh", "-c", "touch " + b + "; while [ ! -e " + a + " ]; do sleep 0.01; done"});
  EXPECT_EQ(second.finish().status, 0);
  EXPECT_EQ(first.finish().status, 0);
}

class TmuxDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  }
  TempDir dir_;
  Tmux tmux_;
};

TEST_F(TmuxDriver, AProgramGetsItsWordsEnvironmentAndDirectoryAndItsEndIsRead) {
  // Quotes, blanks and shell characters in the arguments and the environment reach the
  // program unchanged, with argv[0] as given.
  const std::string odd = "it's a \"$HOME\" `x` \\ ; *";
  ASSERT_TRUE(tmux_.start(
      "words",
      {"sh", "-c", "printf '<%s>' \"$0\" \"$1\"; echo; echo \"$TERM|$ODD|$(pwd)\"; exit 4", "zero",
       odd},
      {.cols = 100, .rows = 10, .cwd = dir_.path(), .env = {"ODD=" + odd}}));
  ASSERT_TRUE(tmux_.wait_for_text("words", "<zero><" + odd + ">"));
  EXPECT_TRUE(tmux_.wait_for_text("words", "xterm-256color|" + odd + "|" + dir_.path()));
  EXPECT_EQ(tmux_.wait_for_exit("words"), 4);
  EXPECT_EQ(screen_rows(tmux_.screen("words")).size(), 10u);

  ASSERT_TRUE(tmux_.start("signal", {"sh", "-c", "kill -TERM $$"}));
  EXPECT_EQ(tmux_.wait_for_exit("signal"), 128 + 15);
}

TEST_F(TmuxDriver, KeysAndTextReachTheProgramInOrder) {
  // The terminal echoes what is typed and cat repeats each line: both show, in UTF-8.
  ASSERT_TRUE(tmux_.start("cat", {"cat"}));
  tmux_.type("cat", "héllo wörld");
  tmux_.keys("cat", "Enter C-d");
  EXPECT_EQ(tmux_.wait_for_exit("cat"), 0) << tmux_.screen("cat");
  const auto rows = screen_rows(tmux_.screen("cat"));
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], "héllo wörld");
  EXPECT_EQ(rows[1], "héllo wörld");
  // A session whose name begins another's is its own.
  ASSERT_TRUE(tmux_.start("ca", {"sh", "-c", "exit 7"}));
  EXPECT_EQ(tmux_.wait_for_exit("ca"), 7);
  EXPECT_EQ(tmux_.wait_for_exit("cat"), 0);
}

}  // namespace
}  // namespace test_support
