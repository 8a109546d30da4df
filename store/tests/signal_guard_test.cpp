// The ending signals during a store operation: the operation runs to its end, then the program
// closes its files and exits with 128 + the signal's number. Each case runs in a child process,
// which reports what it did through a pipe.
#include "store/signal_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "question/file_set.h"
#include "store/env.h"
#include "store/store.h"
#include "tests/support/temp_dir.h"

namespace store {
namespace {

// Passes everything to the POSIX Env; raises `signal_number` at its first write, in the middle
// of whatever operation makes it, and notes in `note_fd` that the write went on.
class SignallingEnv : public store::Env {
 public:
  SignallingEnv(int signal_number, int note_fd) : signal_(signal_number), note_fd_(note_fd) {}
  int open(const char* path, Access access) override { return base()->open(path, access); }
  int create_new(const char* path) override { return base()->create_new(path); }
  ssize_t pread(int fd, void* buf, size_t len, uint64_t offset) override {
    return base()->pread(fd, buf, len, offset);
  }
  ssize_t pwrite(int fd, const void* buf, size_t len, uint64_t offset) override {
    if (!raised_) {
      raised_ = true;
      raise(signal_);
      note(note_fd_, "w");  // still here: the signal waits
    }
    return base()->pwrite(fd, buf, len, offset);
  }
  int close(int fd) override { return base()->close(fd); }
  int unlink(const char* path) override { return base()->unlink(path); }
  bool ofd_lock(int fd, uint64_t offset, uint64_t len, bool lock) override {
    return base()->ofd_lock(fd, offset, len, lock);
  }
  int64_t file_size(int fd) override { return base()->file_size(fd); }
  void retry_pause() override { base()->retry_pause(); }

  static void note(int fd, const char* what) {
    if (write(fd, what, 1) != 1) _exit(99);
  }

 private:
  static store::Env* base() { return store::default_env(); }
  int signal_;
  int note_fd_;
  bool raised_ = false;
};

struct ChildResult {
  int status = 0;
  std::string notes;
};

// Runs `body(note_fd)` in a child and collects its exit status and notes.
template <typename Body>
ChildResult in_child(Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  ChildResult r;
  char c;
  while (read(fds[0], &c, 1) == 1) r.notes += c;
  close(fds[0]);
  waitpid(pid, &r.status, 0);
  return r;
}

const int kSignals[] = {SIGHUP, SIGTERM, SIGINT};

TEST(SignalBlock, ASignalDuringABlockEndsTheProgramAfterItThroughTheEnding) {
  for (const int sig : kSignals) {
    SCOPED_TRACE(strsignal(sig));
    const ChildResult r = in_child([sig](int note_fd) {
      set_signal_ending([note_fd] { SignallingEnv::note(note_fd, "e"); });
      {
        SignalBlock outer;
        {
          SignalBlock inner;
          raise(sig);
          SignallingEnv::note(note_fd, "a");
        }
        SignallingEnv::note(note_fd, "b");  // the inner block's end lets nothing through
      }
      SignallingEnv::note(note_fd, "x");  // never: the outer block's end ends the program
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), signal_exit_status(sig));
    EXPECT_EQ(r.notes, "abe");
  }
}

TEST(SignalBlock, WithoutAnEndingTheSignalActsAsItCame) {
  const ChildResult r = in_child([](int note_fd) {
    {
      SignalBlock block;
      raise(SIGTERM);
      SignallingEnv::note(note_fd, "a");
    }
    SignallingEnv::note(note_fd, "x");
  });
  ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
  EXPECT_EQ(WTERMSIG(r.status), SIGTERM);
  EXPECT_EQ(r.notes, "a");
}

// A signal in the middle of a store operation (the file set's creation, at its first write):
// the operation completes, the ending closes the files, and they are sound afterwards.
TEST(SignalBlock, AStoreOperationRunsToItsEndAndTheFilesAreClosed) {
  for (const int sig : kSignals) {
    SCOPED_TRACE(strsignal(sig));
    test_support::TempDir dir;
    const std::string base = dir.path() + "/derira";
    const ChildResult r = in_child([sig, &base](int note_fd) {
      SignallingEnv env(sig, note_fd);
      store::Store db(&env);
      question::QuestionFileDef def(base);
      db.set_operation_bracket(&store_signal_bracket());
      set_signal_ending([&] {
        SignallingEnv::note(note_fd, db.isam_close_files(def.def()) == 0 ? "c" : "?");
        (void)db.isam_shutdown();
      });
      if (question::init_store(db) != 0) _exit(3);
      (void)db.isam_create_files(def.def());
      SignallingEnv::note(note_fd, "x");  // never: the creation's end ends the program
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), signal_exit_status(sig));
    EXPECT_EQ(r.notes, "wc");
    const store::CheckReport report = question::check_question_files(base, *store::default_env());
    EXPECT_TRUE(report.sound());
  }
}

}  // namespace
}  // namespace store
