// The store's face: every operation's result becomes the last error, a failure the operation
// got over on its way does not linger, and the queries report the current question and the
// open files' headers without touching the last error.

#include "store/store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "question/file_set.h"
#include "store/header_format.h"
#include "store/tests/file_set_helpers.h"
#include "store/tests/record_helpers.h"

namespace store {
namespace {

constexpr uint32_t kLockBase = 0x04000000;  // the lock byte of position p is p | kLockBase

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(s_.isam_init(6, 4, 4), kOk);
    ASSERT_EQ(s_.isam_create_files(q_.def()), kOk);
    ASSERT_EQ(s_.isam_close_files(q_.def()), kOk);
    ASSERT_EQ(s_.isam_open_files(q_.def()), kOk);
  }

  Error add(int32_t number) {
    const std::vector<uint8_t> r = rectest::packed("TEST101", number, std::string(40, 'q'));
    return s_.isam_add_vrecord(0, r.data(), static_cast<int32_t>(r.size()));
  }
  Error first(const char* cls) {
    const std::vector<uint8_t> t = rectest::class_target(cls);
    return s_.isam_first_in_set(1, t.data(), fixed_, 8);
  }
  // Makes question `number` of TEST101 current.
  Error select(int32_t number) {
    Error e = first("TEST101");
    while (e == kOk && rectest::number_of(fixed_) != number) e = s_.isam_next_in_set(1, fixed_);
    return e;
  }

  filetest::TempDir dir_;
  filetest::FaultEnv env_;
  question::QuestionFileDef q_{dir_.file("derira")};
  Store s_{&env_};
  uint8_t fixed_[12] = {};
};

TEST_F(StoreTest, EveryOperationsResultIsTheLastError) {
  struct Step {
    const char* what;
    std::function<Error()> run;
    Error result;
    int16_t file;  // the file the failure names; -2: a success, which names none
  };
  std::vector<uint8_t> small(4);
  const Step steps[] = {
      {"first in an empty class", [&] { return first("TEST101"); }, kNotFound, 1},
      {"next without a set", [&] { return s_.isam_next_in_set(1, fixed_); }, kNoCurrentSet, 1},
      {"add", [&] { return add(1); }, kOk, -2},
      {"add of a key that exists", [&] { return add(1); }, kDuplicateKey, 0},
      {"re-read into too small a buffer",
       [&] { return s_.isam_reread_vrecord(0, small.data(), 4); }, kBufferTooSmall, 0},
      {"first", [&] { return first("TEST101"); }, kOk, -2},
      {"next past the last", [&] { return s_.isam_next_in_set(1, fixed_); }, kNotFound, 1},
      {"delete", [&] { return s_.isam_delete_vrecord(0); }, kOk, -2},
      {"delete without a current question", [&] { return s_.isam_delete_vrecord(0); },
       kNoCurrentRecord, 0},
      {"a second initialisation", [&] { return s_.isam_init(6, 4, 4); }, kAlreadyInitialised, -1},
      {"close", [&] { return s_.isam_close_files(q_.def()); }, kOk, -2},
      {"open", [&] { return s_.isam_open_files(q_.def()); }, kOk, -2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const Error e = step.run();
    EXPECT_EQ(e, step.result);
    EXPECT_EQ(s_.last_error(), e);
    if (step.file != -2) {
      EXPECT_EQ(s_.last_error_file(), step.file);
    }
  }
}

// Releasing a block tries to merge the free block behind it; a refused lock on that block only
// means no merge. The refusal met on the way must not stay behind as the last error.
TEST_F(StoreTest, AFailureTheOperationGotOverIsNotTheLastError) {
  ASSERT_EQ(add(1), kOk);
  const uint32_t one = s_.current_position(0);
  ASSERT_EQ(add(2), kOk);
  const uint32_t two = s_.current_position(0);
  ASSERT_NE(one, 0u);
  ASSERT_GT(two, one);
  ASSERT_EQ(s_.isam_delete_vrecord(0), kOk);  // 2's block is free now, right behind 1's
  ASSERT_EQ(select(1), kOk);
  bool refused = false;
  env_.refuse_lock = [&](uint64_t offset) {
    refused = refused || offset == (two | kLockBase);
    return offset == (two | kLockBase);
  };
  EXPECT_EQ(s_.isam_delete_vrecord(0), kOk);
  EXPECT_TRUE(refused);
  EXPECT_EQ(s_.last_error(), kOk);
}

TEST_F(StoreTest, QueriesReportAndLeaveTheLastErrorAlone) {
  EXPECT_EQ(s_.env(), &env_);
  EXPECT_TRUE(s_.initialised());
  EXPECT_EQ(s_.current_position(0), 0u);
  ASSERT_EQ(add(7), kOk);
  const uint32_t seven = s_.current_position(0);
  EXPECT_GE(seven, 256u);  // behind the header node
  ASSERT_EQ(first("NONE"), kNotFound);

  // The current question stays where the add left it when a set finds nothing.
  EXPECT_EQ(s_.current_position(0), seven);
  EXPECT_EQ(s_.current_position(1), 0u);   // an index file has no current question
  EXPECT_EQ(s_.current_position(99), 0u);  // nor has a number outside the table

  FileHeader h;
  ASSERT_EQ(s_.file_header(0, &h), kOk);
  EXPECT_EQ(h.file_kind, hdr::kVariableDataFile);
  EXPECT_EQ(h.record_length, question::QuestionFileDef::kFixedLength);
  ASSERT_EQ(s_.file_header(1, &h), kOk);
  EXPECT_EQ(h.file_kind, hdr::kIndexFile);
  EXPECT_EQ(h.entry_count, 1u);
  const struct {
    int file_no;
    Error error;
  } refused[] = {{2, kNotOpen}, {-1, kBadFileNumber}, {99, kBadFileNumber}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.file_no);
    EXPECT_EQ(s_.file_header(c.file_no, &h), c.error);
  }
  EXPECT_EQ(s_.last_error(), kNotFound);

  ASSERT_EQ(select(7), kOk);
  ASSERT_EQ(s_.isam_delete_vrecord(0), kOk);
  EXPECT_EQ(s_.current_position(0), 0u);
  ASSERT_EQ(s_.isam_shutdown(), kOk);
  EXPECT_FALSE(s_.initialised());
  EXPECT_EQ(s_.file_header(0, &h), kNotInitialised);
  EXPECT_EQ(s_.current_position(0), 0u);
}

}  // namespace
}  // namespace store
