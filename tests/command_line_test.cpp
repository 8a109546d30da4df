// The installed programs' command line as a new user meets it: --help and --version answer on
// standard output and exit 0 without a terminal and without making the question files; an
// unknown option gives the usage on standard error and exit 2; DRILLPAD_FILES names the file set
// for drillpad and drillpad-admin alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_copy.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.file("bin"));
    drillpad_ = test_support::copy_program(DRILLPAD_PATH, dir_.file("bin"));
    admin_ = test_support::copy_program(DRILLPAD_ADMIN_PATH, dir_.file("bin"));
  }

  test_support::RunResult run(const std::vector<std::string>& argv,
                              std::vector<std::string> env = {}) const {
    test_support::RunOptions options;
    options.env = {"DRILLPAD_FILES"};  // unset unless the case sets it
    options.env.insert(options.env.end(), env.begin(), env.end());
    return test_support::run_program(argv, options);
  }

  bool files_beside_programs() const {
    return fs::exists(dir_.file("bin/derira.dat")) || fs::exists(dir_.file("bin/derira.idx"));
  }

  test_support::TempDir dir_{"drillpad-cli"};
  std::string drillpad_, admin_;
};

TEST_F(CommandLine, HelpAndVersionAnswerWithoutTouchingTheFiles) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--help"}, "usage: drillpad [CLASS]"},
      {{"-h"}, "usage: drillpad [CLASS]"},
      {{"--version"}, "drillpad 0.91"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv{drillpad_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test_support::RunResult r = run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, c.first_line.size()), c.first_line);
    EXPECT_FALSE(files_beside_programs());
  }
  const test_support::RunResult help = run({drillpad_, "--help"});
  size_t lines = 0, longest = 0, start = 0;
  for (size_t nl; (nl = help.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    ++lines;
    longest = std::max(longest, nl - start);
  }
  EXPECT_LE(lines, 24u) << help.out;
  EXPECT_LE(longest, 80u) << help.out;
  EXPECT_NE(help.out.find(fs::canonical(dir_.file("bin")).string() + "/derira"), std::string::npos)
      << "the help names where this run's files are:\n"
      << help.out;
  EXPECT_NE(help.out.find("drillpad-admin run"), std::string::npos);

  const test_support::RunResult admin = run({admin_, "--version"});
  EXPECT_EQ(admin.status, 0);
  EXPECT_EQ(admin.out, "drillpad-admin 0.91\n");
}

TEST_F(CommandLine, AnUnknownOptionGivesTheUsageOnStandardError) {
  // Also a second class, and --new without --due: what is wrong, then the usage.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"BIO", "CHEM"}, "one class at a time"},
      {{"--new", "5", "BIO"}, "--new goes with --due"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> argv{drillpad_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test_support::RunResult r = run(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(std::string("drillpad: ")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: drillpad"), std::string::npos) << r.err;
    EXPECT_FALSE(files_beside_programs());
  }
}

// One variable names the file set for both programs: what admin makes there, drillpad's help
// names, and nothing appears beside the programs.
TEST_F(CommandLine, DrillpadFilesNamesTheFileSetForBothPrograms) {
  fs::create_directories(dir_.file("elsewhere"));
  const std::string base = fs::canonical(dir_.file("elsewhere")).string() + "/mine";
  const std::vector<std::string> env = {"DRILLPAD_FILES=" + base};
  const test_support::RunResult created = run({admin_, "create"}, env);
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_TRUE(fs::exists(base + ".dat"));
  EXPECT_TRUE(fs::exists(base + ".idx"));
  const test_support::RunResult help = run({drillpad_, "--help"}, env);
  EXPECT_NE(help.out.find(base), std::string::npos) << help.out;
  EXPECT_FALSE(files_beside_programs());
}

}  // namespace
