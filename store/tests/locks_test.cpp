// Byte locks: where they lie, who they exclude (another Store in this process, another
// process), retries, the lock table, and that closing releases them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "question/file_set.h"
#include "store/internal/store_impl.h"
#include "store/tests/file_set_helpers.h"
#include "store/tests/lock_helpers.h"

namespace store {
namespace {

using locktest::byte_locked;

using filetest::FaultEnv;

class LocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreImpl maker;
    ASSERT_EQ(maker.isam_init(6, 4, 4), 0);
    question::QuestionFileDef q(dir_.file("derira"));
    ASSERT_EQ(maker.isam_create_files(q.def()), 0);
    ASSERT_EQ(maker.isam_close_files(q.def()), 0);
    open_set(a_, qa_);
  }
  void open_set(StoreImpl& s, question::QuestionFileDef& q) {
    ASSERT_EQ(s.isam_init(6, 4, 4), 0);
    ASSERT_EQ(s.isam_open_files(q.def()), 0);
  }
  std::string dat() const { return dir_.file("derira.dat"); }

  filetest::TempDir dir_;
  StoreImpl a_;
  question::QuestionFileDef qa_{dir_.file("derira")};
};

TEST_F(LocksTest, LocksLieOnTheirPositionPlus64MiB) {
  EXPECT_EQ(a_.lock_header(0, 12), 0);
  EXPECT_TRUE(byte_locked(dat(), 0x0400000C));
  EXPECT_FALSE(byte_locked(dat(), 12));
  EXPECT_EQ(a_.lock_block(0, 287), 0);
  EXPECT_TRUE(byte_locked(dat(), 0x0400011F));
  EXPECT_EQ(a_.slot(0).lock_count, 2);
  EXPECT_EQ(a_.unlock_header(0, 12), 0);
  EXPECT_FALSE(byte_locked(dat(), 0x0400000C));
  EXPECT_EQ(a_.unlock_block(0, 287), 0);
  EXPECT_EQ(a_.slot(0).lock_count, 0);
  EXPECT_TRUE(a_.lock_table().empty());
}

TEST_F(LocksTest, AnotherStoreInThisProcessIsRefusedUntilClose) {
  FaultEnv env;  // passes everything through; counts the retry pauses instead of sleeping
  StoreImpl b(&env);
  question::QuestionFileDef qb(dir_.file("derira"));
  open_set(b, qb);

  ASSERT_EQ(a_.lock_header(0, 12), 0);
  EXPECT_EQ(b.lock_header(0, 12), kHeaderLockRefused);
  EXPECT_EQ(env.pauses, StoreImpl::kLockAttempts - 1);
  EXPECT_EQ(b.slot(0).lock_count, 0);

  ASSERT_EQ(a_.lock_block(0, 256), 0);
  env.pauses = 0;
  EXPECT_EQ(b.lock_block(0, 256), kRecordLockRefused);
  EXPECT_EQ(env.pauses, 0);            // record locks are tried once
  EXPECT_EQ(b.lock_block(0, 287), 0);  // a different byte
  EXPECT_TRUE(b.lock_table().block_count() == 1);

  // Position 0, the file-start lock, is waited for like a header lock.
  ASSERT_EQ(a_.lock_record(0, 0), 0);
  EXPECT_EQ(b.lock_record(0, 0), kRecordLockRefused);
  EXPECT_EQ(env.pauses, StoreImpl::kLockAttempts - 1);

  ASSERT_EQ(a_.isam_close_files(qa_.def()), 0);
  EXPECT_TRUE(a_.lock_table().empty());
  EXPECT_EQ(b.lock_header(0, 12), 0);
  EXPECT_EQ(b.lock_block(0, 256), 0);
  EXPECT_EQ(b.lock_record(0, 0), 0);
}

TEST_F(LocksTest, AnotherProcessIsRefusedUntilClose) {
  ASSERT_EQ(a_.lock_block(0, 256), 0);
  // The child opens the file set with its own store and tries the same lock.
  auto child_result = [&]() {
    const pid_t pid = fork();
    if (pid == 0) {
      StoreImpl c;
      question::QuestionFileDef qc(dir_.file("derira"));
      int16_t r = c.isam_init(6, 4, 4);
      if (r == 0) r = c.isam_open_files(qc.def());
      if (r == 0) r = c.lock_block(0, 256);
      _exit(r);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(child_result(), kRecordLockRefused);
  ASSERT_EQ(a_.isam_close_files(qa_.def()), 0);
  EXPECT_EQ(child_result(), 0);
}

TEST_F(LocksTest, BlockLocksCheckThePositionAndAreTakenOnce) {
  FaultEnv env;
  StoreImpl b(&env);
  question::QuestionFileDef qb(dir_.file("derira"));
  open_set(b, qb);
  EXPECT_EQ(b.lock_block(0, 0), kPositionZero);
  EXPECT_EQ(b.lock_block(0, 2335), kPositionBeyondEnd);
  const long calls = env.lock_calls;
  EXPECT_EQ(b.lock_block(0, 2334), 0);
  EXPECT_EQ(b.lock_block(0, 2334), 0);
  EXPECT_EQ(env.lock_calls, calls + 1);
  EXPECT_EQ(b.slot(0).lock_count, 1);
  // Growth by another copy is seen: the header is read again before refusing.
  a_.header(0).logical_end = 3000;
  ASSERT_EQ(a_.write_header_prefix(0), 0);
  EXPECT_EQ(b.lock_block(0, 2900), 0);
  // Unlocking without locks held does nothing.
  EXPECT_EQ(b.unlock_block(0, 2334), 0);
  EXPECT_EQ(b.unlock_block(0, 2900), 0);
  const long before = env.lock_calls;
  EXPECT_EQ(b.unlock_record(0, 2334), 0);
  EXPECT_EQ(env.lock_calls, before);
}

TEST_F(LocksTest, ExclusiveFilesTakeNoLocks) {
  FaultEnv env;
  env.refuse_lock = [](uint64_t) { return true; };
  StoreImpl s(&env);
  ASSERT_EQ(s.isam_init(6, 4, 4), 0);
  filetest::TempDir other;
  question::QuestionFileDef q(other.file("derira"));
  ASSERT_EQ(s.isam_create_files(q.def()), 0);  // creation runs with exclusive access
  EXPECT_EQ(env.lock_calls, 0);
  EXPECT_EQ(s.lock_header(0, 12), 0);
  EXPECT_EQ(s.lock_block(0, 256), 0);
  EXPECT_EQ(env.lock_calls, 0);
  EXPECT_EQ(s.lock_table().block_count(), 1u);  // the table still records block locks
  EXPECT_EQ(s.slot(0).lock_count, 0);
}

}  // namespace
}  // namespace store
