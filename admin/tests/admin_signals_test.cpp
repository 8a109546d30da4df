// drillpad-admin and the ending signals: one that arrives while a store operation runs waits
// for its end; then the files are closed and drillpad-admin exits with 128 + the signal's
// number, its reports printed. The child is caught inside an operation by stopping it until
// its signal mask shows the three signals blocked, once its adds are under way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "admin/tests/admin_harness.h"
#include "question/file_set.h"
#include "store/check.h"
#include "store/env.h"

namespace {

using admin_test::TempDir;

// The set of blocked signals of a stopped process, from /proc; 0 when it cannot be read.
uint64_t blocked_signals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

off_t file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

bool blocks(uint64_t mask, int signal_number) {
  return (mask >> (signal_number - 1)) & 1;
}

// drillpad-admin --files BASE run, reading `input` and writing its reports to `output`.
pid_t start_run(const std::string& base, const std::string& input, const std::string& output) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int in = open(input.c_str(), O_RDONLY);
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(120);
  execl(DRILLPAD_ADMIN_PATH, DRILLPAD_ADMIN_PATH, "--files", base.c_str(), "run",
        static_cast<char*>(nullptr));
  _exit(121);
}

size_t count_lines(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  size_t n = 0;
  // An add says "ok NUMBER".
  for (std::string l; std::getline(in, l);) n += l == line || l.rfind(line + " ", 0) == 0;
  return n;
}

// One run of 20000 adds, signalled with `sig` while stopped inside one of them; the wait
// status of its end.
int signalled_run(int sig, const TempDir& dir, const std::string& base, std::string* output) {
  EXPECT_EQ(admin_test::admin(base, {"create"}).status, 0);
  const std::string input = dir.path() + "/ops.tsv";
  {
    std::ofstream ops(input);
    for (int n = 1; n <= 20000; ++n)
      ops << "add\tBIO\t" << n << "\t" << std::string(200 + n % 500, 'q') << "\ta\n";
  }
  const std::string out = dir.path() + "/out.txt";
  const pid_t pid = start_run(base, input, out);
  EXPECT_GT(pid, 0);
  // Lets the child run a little between looks; stopped inside a store operation once its adds
  // are under way (the data file has grown), it gets the signal there.
  bool signalled = false;
  while (!signalled) {
    usleep(500);
    if (kill(pid, SIGSTOP) != 0) break;
    int status = 0;
    if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) break;  // it ended
    if (file_size(base + ".dat") > 100000 && blocks(blocked_signals(pid), sig)) {
      EXPECT_EQ(kill(pid, sig), 0);
      signalled = true;
    }
    EXPECT_EQ(kill(pid, SIGCONT), 0);
  }
  EXPECT_TRUE(signalled) << "never caught inside a store operation";
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  *output = test_support::read_file(out);
  return status;
}

TEST(AdminSignals, AnOperationRunsToItsEndThenTheFilesAreClosedAndTheAdminExits) {
  for (const int sig : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    // A child stopped in the guard's last steps, after it looked for a waiting signal, gets
    // the signal as it comes once the guard lets go: the operation is over then, and nothing
    // is left half done, but the exit is the signal's own. A run or two more see the usual end.
    bool exited = false;
    for (int run = 0; run < 5 && !exited; ++run) {
      TempDir dir;
      const std::string base = dir.path() + "/derira";
      std::string output;
      const int status = signalled_run(sig, dir, base, &output);
      ASSERT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == sig)) << status;
      // The operation ran to its end and the files were closed: nothing a stopped operation
      // leaves.
      const store::CheckReport r = question::check_question_files(base, *store::default_env());
      EXPECT_TRUE(r.sound());
      EXPECT_TRUE(r.findings.empty()) << r.findings.front().what;
      if (!WIFEXITED(status)) continue;
      exited = true;
      EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
      // Every add reported ok is there, and at most the one under way besides.
      const size_t reported = count_lines(output, "ok");
      EXPECT_GT(reported, 0u);
      EXPECT_GE(r.counts.index_entries, reported);
      EXPECT_LE(r.counts.index_entries, reported + 1);
    }
    EXPECT_TRUE(exited);
  }
}

}  // namespace
