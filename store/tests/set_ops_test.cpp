// The set operations on real files: selection by class prefix with its NUL padding, key order
// of question numbers, the set state after 101 and 118, the record read and its key check, and
// the shape of the index after the first split.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/byte_order.h"
#include "store/status_log.h"
#include "store/tests/file_set_helpers.h"
#include "store/tests/record_helpers.h"

namespace store {
namespace {

using filetest::peek;
using filetest::poke;
using filetest::read_file;
using filetest::reseal_node;
using filetest::TempDir;
using rectest::class_target;
using rectest::Copy;
using rectest::number_of;

class SetOpsTest : public ::testing::Test {
 protected:
  int16_t first(const char* cls, int prefix = 8) {
    const std::vector<uint8_t> t = class_target(cls);
    return s().isam_first_in_set(1, t.data(), fixed_, prefix);
  }
  int16_t last(const char* cls, int prefix = 8) {
    const std::vector<uint8_t> t = class_target(cls);
    return s().isam_last_in_set(1, t.data(), fixed_, prefix);
  }
  int16_t next() { return s().isam_next_in_set(1, fixed_); }
  int16_t prev() { return s().isam_prev_in_set(1, fixed_); }
  int32_t number() const { return number_of(fixed_); }
  StoreImpl& s() { return c_.store(); }
  void TearDown() override { rectest::expect_trees_sound(s()); }

  TempDir dir_;
  Copy c_{dir_, true};
  uint8_t fixed_[12] = {};
};

TEST_F(SetOpsTest, NothingFoundGives101AndThenNoSet) {
  // Empty index, then a class without questions beside one with.
  for (int round = 0; round < 2; ++round) {
    for (bool from_last : {false, true}) {
      EXPECT_EQ(from_last ? last("TEST101") : first("TEST101"), kNotFound);
      EXPECT_EQ(next(), kNoCurrentSet);
      EXPECT_EQ(prev(), kNoCurrentSet);
    }
    if (round == 0) {
      ASSERT_EQ(c_.add("TEST100", 1), 0);
      ASSERT_EQ(c_.add("TEST102", 1), 0);
    }
  }
  // A set on another file number than the index is no set either.
  ASSERT_EQ(first("TEST100"), 0);
  EXPECT_EQ(s().isam_next_in_set(0, fixed_), kNoCurrentSet);
  EXPECT_EQ(s().isam_first_in_set(0, class_target("TEST100").data(), fixed_, 8), kBadFileNumber);
  EXPECT_EQ(next(), kNoCurrentSet);  // the failed first ended the set
}

TEST_F(SetOpsTest, ClassCodesCompareWithTheirPaddingAndNumbersByValue) {
  for (int32_t n : {256, 2, 10}) ASSERT_EQ(c_.add("TEST101", n), 0);
  for (int32_t n : {3, 1}) ASSERT_EQ(c_.add("TEST10", n), 0);
  ASSERT_EQ(c_.add("AB", 7), 0);
  ASSERT_EQ(c_.add("ABC", 8), 0);
  EXPECT_EQ(c_.numbers("TEST101"), (std::vector<int32_t>{2, 10, 256}));
  EXPECT_EQ(c_.numbers("TEST10"), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(c_.numbers("AB"), (std::vector<int32_t>{7}));
  ASSERT_EQ(last("TEST10"), 0);
  EXPECT_EQ(number(), 3);
  ASSERT_EQ(last("TEST101"), 0);
  EXPECT_EQ(number(), 256);
  // The fixed part lands in the buffer as stored: class code and number low byte first.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fixed_)), "TEST101");
  EXPECT_EQ(get_le32(fixed_ + 8), 256u);
}

TEST_F(SetOpsTest, EndsOfTheSetKeepTheSetWhereItWas) {
  ASSERT_EQ(c_.add("TEST101", 5), 0);
  // One question: first and last find it; next and prev give 101 and the set stays on it.
  ASSERT_EQ(first("TEST101"), 0);
  EXPECT_EQ(next(), kNotFound);
  EXPECT_EQ(prev(), kNotFound);
  ASSERT_EQ(last("TEST101"), 0);
  EXPECT_EQ(number(), 5);
  for (int32_t n : {1, 9}) ASSERT_EQ(c_.add("TEST101", n), 0);
  // Next after the last gives 101 and leaves the set on the last; prev gives the one before.
  ASSERT_EQ(last("TEST101"), 0);
  ASSERT_EQ(number(), 9);
  std::fill(std::begin(fixed_), std::end(fixed_), 0xEE);
  EXPECT_EQ(next(), kNotFound);
  EXPECT_EQ(fixed_[0], 0xEE);  // nothing found: the buffer is not touched
  ASSERT_EQ(prev(), 0);
  EXPECT_EQ(number(), 5);
  ASSERT_EQ(prev(), 0);
  EXPECT_EQ(number(), 1);
  EXPECT_EQ(prev(), kNotFound);
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(number(), 5);
}

TEST_F(SetOpsTest, PrefixLongerThanTheKeyIsCutToIt) {
  for (int32_t n : {1, 2, 3}) ASSERT_EQ(c_.add("TEST101", n), 0);
  // The target is taken as given, so it is in key form: the number most significant byte first.
  std::vector<uint8_t> target = class_target("TEST101");
  target.resize(40, 0x77);
  put_be32(target.data() + 8, 2);
  ASSERT_EQ(s().isam_first_in_set(1, target.data(), fixed_, 40), 0);
  EXPECT_EQ(number(), 2);
  EXPECT_EQ(next(), kNotFound);
  // Prefix 0: the whole index is the set.
  ASSERT_EQ(c_.add("ZZ", 1), 0);
  ASSERT_EQ(s().isam_last_in_set(1, target.data(), fixed_, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fixed_)), "ZZ");
}

TEST_F(SetOpsTest, FoundQuestionBecomesCurrentForTheRecordOperations) {
  // Right after opening there is no current question.
  uint8_t buf[2036];
  EXPECT_EQ(s().isam_reread_vrecord(0, buf, 2036), kNoCurrentRecord);
  EXPECT_EQ(s().isam_delete_vrecord(0), kNoCurrentRecord);
  const std::vector<uint8_t> r = rectest::packed("TEST101", 1, "q1", "a1");
  EXPECT_EQ(s().isam_rewrite_vrecord(0, r.data(), static_cast<int32_t>(r.size())),
            kNoCurrentRecord);
  ASSERT_EQ(c_.add("TEST101", 1, "q1", "a1"), 0);
  ASSERT_EQ(c_.add("TEST101", 2, "q2", "a2"), 0);
  ASSERT_EQ(first("TEST101"), 0);
  ASSERT_EQ(s().isam_reread_vrecord(0, buf, 2036), 0);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + r.size()), r);
  ASSERT_EQ(s().isam_delete_vrecord(0), 0);
  EXPECT_EQ(s().isam_reread_vrecord(0, buf, 2036), kNoCurrentRecord);
  EXPECT_EQ(c_.numbers("TEST101"), (std::vector<int32_t>{2}));
}

// An index entry whose record carries another key (changed behind the index's back) gives 160:
// the buffer holds the rejected fixed part, the current question stays, and the set has moved
// on to the key, so next continues behind it.
TEST_F(SetOpsTest, RecordNotCarryingTheFoundKeyGives160) {
  for (int32_t n : {1, 2, 3}) ASSERT_EQ(c_.add("TEST101", n), 0);
  ASSERT_EQ(first("TEST101"), 0);
  const uint32_t current = s().slot(0).current_position;
  ASSERT_EQ(next(), 0);
  const uint32_t second = s().slot(0).current_position;
  ASSERT_EQ(first("TEST101"), 0);
  poke(c_.data_path(), second + 10 + 8, 4, 99);  // question 2's record now says 99
  EXPECT_EQ(next(), kRecordMismatch);
  EXPECT_EQ(number(), 99);
  EXPECT_EQ(s().slot(0).current_position, current);
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(number(), 3);
  poke(c_.data_path(), second + 10 + 8, 4, 2);
  // A block that is no active record any more: also 160.
  poke(c_.data_path(), second, 2, 0xFDFD);
  ASSERT_EQ(first("TEST101"), 0);
  EXPECT_EQ(next(), kRecordMismatch);
  poke(c_.data_path(), second, 2, 0xFAFA);
}

TEST_F(SetOpsTest, ThirtiethKeySplitsTheFirstLeafUnderANewRoot) {
  for (int32_t n = 1; n <= 29; ++n) ASSERT_EQ(c_.add("TEST101", n), 0);
  const std::string idx = c_.index_path();
  EXPECT_EQ(peek(idx, 28, 4), 1024u);
  EXPECT_EQ(peek(idx, 1024 + 8, 2), 29u);
  ASSERT_EQ(c_.add("TEST101", 30), 0);
  EXPECT_EQ(peek(idx, 28, 4), 2048u);
  EXPECT_EQ(peek(idx, 72, 4), 1024u);
  EXPECT_EQ(peek(idx, 24, 4), 30u);
  EXPECT_EQ(peek(idx, 8, 4), 2559u);
  EXPECT_EQ(peek(idx, 1024 + 8, 2), 15u);
  EXPECT_EQ(peek(idx, 1536 + 8, 2), 15u);
  EXPECT_EQ(peek(idx, 1024 + 0, 4), 1536u);  // node_right
  EXPECT_EQ(peek(idx, 1536 + 4, 4), 1024u);  // node_left
  const std::vector<uint8_t> b = read_file(idx);
  const uint8_t* root = b.data() + 2048;
  EXPECT_EQ(get_le16(root + 8), 2u);
  EXPECT_EQ(root[17], 0);  // not a leaf
  EXPECT_EQ(get_le32(root + 18), 1024u);
  const std::vector<uint8_t> k15 = rectest::packed("TEST101", 15);
  std::vector<uint8_t> key15(k15.begin(), k15.begin() + 8);
  for (int i = 3; i >= 0; --i) key15.push_back(k15[8 + static_cast<size_t>(i)]);
  EXPECT_EQ(std::vector<uint8_t>(root + 22, root + 34), key15);
  EXPECT_EQ(get_le32(root + 34), 1536u);
  EXPECT_EQ(std::vector<uint8_t>(root + 38, root + 50), std::vector<uint8_t>(12, 0xFF));

  std::vector<int32_t> all;
  for (int32_t n = 1; n <= 30; ++n) all.push_back(n);
  EXPECT_EQ(c_.numbers("TEST101"), all);
  // With the first leaf emptied, first skips it to the right and prev walks left past it.
  for (int32_t n = 1; n <= 15; ++n) {
    ASSERT_EQ(c_.select("TEST101", n), 0);
    ASSERT_EQ(s().isam_delete_vrecord(0), 0);
  }
  EXPECT_EQ(peek(idx, 1024 + 8, 2), 0u);
  ASSERT_EQ(first("TEST101"), 0);
  EXPECT_EQ(number(), 16);
  EXPECT_EQ(prev(), kNotFound);
  ASSERT_EQ(last("TEST101"), 0);
  EXPECT_EQ(number(), 30);
}

}  // namespace
}  // namespace store

namespace store {
namespace {

// Hand-damaged files: an error number or the internal-error stop, never a crash or a read
// beyond a buffer.
class DamagedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t n = 1; n <= 3; ++n) ASSERT_EQ(c_.add("TEST101", n), 0);
  }
  int16_t first() {
    return c_.store().isam_first_in_set(1, class_target("TEST101").data(), fixed_, 8);
  }
  TempDir dir_;
  Copy c_{dir_, true};
  uint8_t fixed_[12] = {};
};

TEST_F(DamagedFilesTest, DamagedLeafIsReported) {
  struct Case {
    const char* what;
    uint32_t offset;
    int width;
    uint32_t value;
    int16_t error;
  } cases[] = {
      {"another node_member", 1024 + 16, 1, 1, kWrongNodeMember},
      {"entry count beyond the node", 1024 + 8, 2, 200, kDamagedNode},
      {"bytes used beyond the node", 1024 + 10, 2, 0xFFFF, kDamagedNode},
      {"node_leaf neither 0 nor 1", 1024 + 17, 1, 7, kDamagedNode},
  };
  const std::string idx = c_.index_path();
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    const uint32_t old = peek(idx, cs.offset, cs.width);
    poke(idx, cs.offset, cs.width, cs.value);
    EXPECT_EQ(first(), cs.error);
    EXPECT_EQ(c_.add("TEST101", 9), cs.error);
    poke(idx, cs.offset, cs.width, old);
  }
  EXPECT_EQ(first(), 0);
}

TEST_F(DamagedFilesTest, RecordPositionBeyondTheEndGives30) {
  poke(c_.index_path(), 1024 + 18, 4, 0x00FFFFFF);
  reseal_node(c_.index_path(), 1024, 512);
  EXPECT_EQ(first(), kPositionBeyondEnd);
}

TEST_F(DamagedFilesTest, ChildAtPositionZeroStopsTheProgram) {
  for (int32_t n = 4; n <= 30; ++n) ASSERT_EQ(c_.add("TEST101", n), 0);
  ASSERT_EQ(peek(c_.index_path(), 28, 4), 2048u);
  poke(c_.index_path(), 2048 + 18, 4, 0);
  reseal_node(c_.index_path(), 2048, 512);
  set_status_log_path(dir_.file("status.log").c_str());
  EXPECT_EXIT(first(), ::testing::ExitedWithCode(100), "");
  set_status_log_path(nullptr);
}

// The store keeps records as bytes: strings without their NULs go in and come back unchanged.
TEST_F(DamagedFilesTest, RecordWithoutNulsIsKeptAsBytes) {
  std::vector<uint8_t> r = rectest::packed("TEST101", 4);
  r.resize(12);
  r.insert(r.end(), 30, 'A');
  ASSERT_EQ(c_.store().isam_add_vrecord(0, r.data(), static_cast<int32_t>(r.size())), 0);
  std::vector<uint8_t> back(2036, 0);
  ASSERT_EQ(c_.store().isam_reread_vrecord(0, back.data(), 2036), 0);
  back.resize(r.size());
  EXPECT_EQ(back, r);
}

}  // namespace
}  // namespace store
