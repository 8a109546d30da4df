/*
 * Runs a program as a child process and hands back its exit status and what it wrote. The
 * constructor stores the input in an unnamed file, makes two more for the output streams, then
 * forks and execs; finish() waits until the deadline, kills a child that is late, and reads the
 * files back. Because output goes to files and not pipes, a child that writes a lot never blocks
 * waiting for a reader. A failure before or at the fork is kept in start_error_ and reaches the
 * caller as the result's err text.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/wait.h"

extern char** environ;

namespace test_support {
namespace {

// An unnamed file: made, then unlinked at once; the descriptor is not passed to other children.
int unnamed_file() {
  char name[] = "/tmp/drillpad-run-XXXXXX";
  const int fd = mkostemp(name, O_CLOEXEC);
  if (fd >= 0) unlink(name);
  return fd;
}

std::string read_all(int fd) {
  std::string bytes;
  // The child wrote through a copy of this descriptor, which shares its offset, so reading must
  // first go back to the start.
  if (fd < 0 || lseek(fd, 0, SEEK_SET) < 0) return bytes;
  char chunk[65536];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes;
}

bool write_all(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// The test's environment with the changes applied.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // Changes apply in order: "A" only removes A, "A=1" replaces it, so "A" followed by "A=1" ends
  // as A=1. Comparing with the "=" included keeps AB when A is changed.
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string& entry) {
      return entry.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// The pointers borrow the strings' buffers, so `strings` must outlive them unchanged; exec needs
// the closing null.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Follows the shell's convention: exit code 2 gives 2, death by SIGKILL (9) gives 137.
int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace

// The time limit runs from construction, so time the caller spends before finish() counts against
// it.
Child::Child(const std::vector<std::string>& argv, const RunOptions& options)
    : deadline_(std::chrono::steady_clock::now() + options.time_limit) {
  if (argv.empty()) {
    start_error_ = "no program to run";
    return;
  }
  const int in_fd = unnamed_file();
  out_fd_ = unnamed_file();
  err_fd_ = unnamed_file();
  if (in_fd < 0 || out_fd_ < 0 || err_fd_ < 0 || !write_all(in_fd, options.input) ||
      lseek(in_fd, 0, SEEK_SET) < 0) {
    start_error_ = std::string("temporary files: ") + std::strerror(errno);
    if (in_fd >= 0) close(in_fd);
    return;
  }
  // Everything the child needs is made before the fork: after it, only calls that are safe in a
  // copy of a process that may have had other threads.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment_with(options.env);
  std::vector<char*> arg_pointers = pointers_to(args);
  std::vector<char*> env_pointers = pointers_to(env);
  const std::string exec_failed = "cannot run " + argv[0] + "\n";
  const std::string chdir_failed = "cannot change to " + options.cwd + "\n";
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const int err_target = options.stderr_fd >= 0 ? options.stderr_fd : err_fd_;

  pid_ = fork();
  if (pid_ == 0) {
    // Copies made by dup2 stay open across exec, while the close-on-exec originals vanish.
    dup2(in_fd, STDIN_FILENO);
    dup2(out_fd_, STDOUT_FILENO);
    dup2(err_target, STDERR_FILENO);
    if (cwd != nullptr && chdir(cwd) != 0) {
      (void)!write(STDERR_FILENO, chdir_failed.data(), chdir_failed.size());
      // Unlike exit(), _exit() runs no exit handlers and flushes no stdio buffers copied from the
      // test process.
      _exit(127);
    }
    // The child's own environment, so that a PATH among the changes is the one searched.
    environ = env_pointers.data();
    execvp(arg_pointers[0], arg_pointers.data());
    (void)!write(STDERR_FILENO, exec_failed.data(), exec_failed.size());
    _exit(127);
  }
  if (pid_ < 0) start_error_ = std::string("fork: ") + std::strerror(errno);
  close(in_fd);
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      out_fd_(other.out_fd_),
      err_fd_(other.err_fd_),
      start_error_(std::move(other.start_error_)),
      deadline_(other.deadline_) {
  other.pid_ = -1;
  other.out_fd_ = other.err_fd_ = -1;
}

Child::~Child() {
  // The check matters: kill() with -1 would signal every process it may reach.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

RunResult Child::finish() {
  RunResult result;
  if (pid_ <= 0) {
    result.err = start_error_.empty() ? "finished already" : start_error_;
    return result;
  }
  int wait_status = 0;
  bool reaped = false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - std::chrono::steady_clock::now());
  const bool ended = wait_until(
      [&] {
        // Zero means still running; an error other than EINTR ends the wait with `reaped` false,
        // giving status -1.
        const pid_t got = waitpid(pid_, &wait_status, WNOHANG);
        if (got < 0 && errno == EINTR) return false;
        reaped = got == pid_;
        return got != 0;  // ended, or no such child to wait for
      },
      std::max(left, std::chrono::milliseconds{0}));
  if (!ended) {
    kill(pid_, SIGKILL);
    reaped = waitpid(pid_, &wait_status, 0) == pid_;
    result.timed_out = true;
  }
  // Once reaped, the number may be reused, so the destructor must not signal it; a second finish()
  // reports "finished already".
  pid_ = -1;
  result.status = reaped ? status_of(wait_status) : -1;
  result.out = read_all(out_fd_);
  result.err = read_all(err_fd_);
  return result;
}

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  return Child(argv, options).finish();
}

}  // namespace test_support
