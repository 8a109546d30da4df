// A program run as a child process, with what it wrote and how it ended collected. argv[0] is
// found through the PATH of the program's environment when it has no "/". Standard input is a
// string given whole; standard output and error go to unnamed temporary files, read back once the
// program has ended, so a program that writes a lot never stalls on a full pipe. A program still
// running at its time limit is killed (SIGKILL) and reported as timed out: a hang fails the test
// with what the program had written instead of stalling the whole run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

struct RunOptions {
  std::string input;  // the whole of its standard input
  std::string cwd;    // where it starts; empty: where the test runs
  // Changes to the test's environment: "NAME=value" sets, "NAME" alone removes.
  std::vector<std::string> env;
  int stderr_fd = -1;  // >= 0: standard error goes to this descriptor, and err stays empty
  std::chrono::milliseconds time_limit{120'000};
};

struct RunResult {
  int status = -1;         // the exit status; 128 + the signal's number when a signal ended it
  bool timed_out = false;  // killed at the time limit (status is then 128 + SIGKILL)
  std::string out, err;
};

// A started program. finish() waits for its end and collects; a Child that goes unfinished
// kills its program and waits for it, so none outlives its test.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const RunOptions& options = {});
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end (or the time limit); call once.
  RunResult finish();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string start_error_;  // why no program was started, when pid_ < 0
  std::chrono::steady_clock::time_point deadline_;
};

// Starts the program and waits for it.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace test_support
