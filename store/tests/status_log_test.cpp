#include "store/status_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace store {
namespace {

class StatusLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/status_log_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    log_ = dir_ + "/isam-status.log";
    set_status_log_path(log_.c_str());
  }
  void TearDown() override {
    set_status_log_path(nullptr);
    std::filesystem::remove_all(dir_);
  }

  std::vector<std::string> log_lines() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string dir_;
  std::string log_;
};

struct ChildResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string out;     // what it wrote to standard output
};

// Runs `body` in a child process with standard output sent into a pipe. The body is expected to
// end the process itself; if it returns, the child exits with 99.
ChildResult run_in_child(const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    body();
    std::fflush(stdout);
    _exit(99);
  }
  close(fds[1]);
  ChildResult result;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

// Checks that `line` is a time line as the C runtime writes it (24 characters; the newline has
// been taken off) and that it names a second between `from` and `to`.
void expect_time_line(const std::string& line, std::time_t from, std::time_t to) {
  static const std::regex kForm(
      "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "([ 123][0-9]) ([0-2][0-9]):([0-5][0-9]):([0-6][0-9]) ([0-9]{4})");
  ASSERT_EQ(line.size(), 24u) << line;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, kForm)) << line;
  static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::tm tm{};
  tm.tm_mon = static_cast<int>(kMonths.find(m[2].str()) / 3);
  tm.tm_mday = std::stoi(m[3].str());
  tm.tm_hour = std::stoi(m[4].str());
  tm.tm_min = std::stoi(m[5].str());
  tm.tm_sec = std::stoi(m[6].str());
  tm.tm_year = std::stoi(m[7].str()) - 1900;
  tm.tm_isdst = -1;
  const std::time_t written = std::mktime(&tm);
  EXPECT_GE(written, from - 1) << line;
  EXPECT_LE(written, to + 1) << line;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  EXPECT_EQ(m[1].str(), kDays[tm.tm_wday]) << "weekday does not match the date: " << line;
}

TEST_F(StatusLogTest, EntriesAreTwoLinesAndAppend) {
  const std::time_t from = std::time(nullptr);
  write_status_log("Unexpected internal store error #7", 42);
  write_status_log("Bad memory reference", 0);
  write_status_log("negative number", -3);
  const std::time_t to = std::time(nullptr);

  std::ifstream in(log_, std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  const std::string text = raw.str();
  // Each time line is 25 characters with its newline, then the tab and the message.
  ASSERT_GE(text.size(), 26u);
  EXPECT_EQ(text[24], '\n');
  EXPECT_EQ(text[25], '\t');

  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 6u) << text;
  for (int i = 0; i < 3; ++i) expect_time_line(lines[size_t(2 * i)], from, to);
  EXPECT_EQ(lines[1], "\tUnexpected internal store error #7: 42");
  EXPECT_EQ(lines[3], "\tBad memory reference");
  EXPECT_EQ(lines[5], "\tnegative number: -3");
}

TEST_F(StatusLogTest, LogThatCannotBeOpenedEndsTheRunWithTen) {
  // A missing directory fails even for root, who may write anywhere else.
  const std::string unwritable = dir_ + "/missing/isam-status.log";
  set_status_log_path(unwritable.c_str());
  const ChildResult r = run_in_child([] { write_status_log("Bad memory reference", 17221); });
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, "\nStore status log failure: Bad memory reference (17221)");
  EXPECT_FALSE(std::filesystem::exists(unwritable));
}

TEST_F(StatusLogTest, InternalErrorStopLogsPrintsAndEndsWithHundred) {
  const ChildResult r = run_in_child([] { internal_error_stop(12, 69); });
  EXPECT_EQ(r.exit_code, 100);
  EXPECT_EQ(r.out,
            "\nUnexpected internal store error #12"
            "\nstore stop: M0 L0 E69 F0 P0x");
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "\tUnexpected internal store error #12: 69");
}

TEST_F(StatusLogTest, InternalErrorStopWithoutCurrentErrorLogsNoNumber) {
  const ChildResult r = run_in_child([] { internal_error_stop(3, 0); });
  EXPECT_EQ(r.exit_code, 100);
  EXPECT_EQ(r.out, "\nUnexpected internal store error #3\nstore stop: M0 L0 E0 F0 P0x");
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "\tUnexpected internal store error #3");
}

TEST_F(StatusLogTest, DefaultLogIsInTheCurrentDirectory) {
  set_status_log_path(nullptr);
  // Change directory only inside a child, so the test process keeps its own.
  const std::string dir = dir_;
  const ChildResult r = run_in_child([&dir] {
    if (chdir(dir.c_str()) != 0) _exit(98);
    write_status_log("here", 1);
    _exit(0);
  });
  EXPECT_EQ(r.exit_code, 0);
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "\there: 1");
}

}  // namespace
}  // namespace store
