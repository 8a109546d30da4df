// The review record's bytes: one record built by hand against what encode_review writes, and
// the records decode_review must refuse.

#include "study/review_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "store/crc32c.h"

namespace study {
namespace {

// Little-endian values written into a byte image at fixed offsets.
struct Image {
  std::vector<uint8_t> b;
  explicit Image(size_t n) : b(n, 0) {}
  Image& le(size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i)
      b.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  Image& text(size_t at, const char* s) {
    std::memcpy(b.data() + at, s, std::strlen(s));
    return *this;
  }
};

ReviewRecord sample() {
  ReviewRecord r;
  std::memcpy(r.key.class_code.data(), "BIO", 3);
  r.key.number = 0x01020304;
  r.state = {.due = 1'700'086'400,
             .stability = 2.5,
             .difficulty = 6.25,
             .reps = 3,
             .lapses = 1,
             .last_review = 1'700'000'000};
  r.log = {{1'699'000'000, Verdict::kPass}, {-5, Verdict::kFail}};
  return r;
}

// Two entries used of the eight the log has room for: 55 + 8 * 9 bytes, the room zero; the
// sealed layout (version 3) has the seal after the two entries and four bytes more.
Image sample_image(int version = 3) {
  Image im(55 + 8 * 9 + (version == 3 ? 4 : 0));
  im.text(0, "BIO")
      .le(8, 0x01020304, 4)
      .le(12, static_cast<uint64_t>(version), 1)
      .le(13, 1'700'086'400, 8)
      .le(21, 0x4004000000000000, 8)  // 2.5
      .le(29, 0x4019000000000000, 8)  // 6.25
      .le(37, 3, 4)
      .le(41, 1, 4)
      .le(45, 1'700'000'000, 8)
      .le(53, 2, 2)
      .le(55, 1'699'000'000, 8)
      .le(63, 3, 1)
      .le(64, static_cast<uint64_t>(int64_t{-5}), 8)
      .le(72, 1, 1);
  if (version == 3) im.le(73, store::crc32c(im.b.data(), 73), 4);
  return im;
}

TEST(ReviewRecord, WritesTheLayoutByteForByteAndReadsItBack) {
  const std::vector<uint8_t> expected = sample_image().b;
  EXPECT_EQ(encode_review(sample()), expected);

  ReviewRecord back;
  ReviewKey key;
  ASSERT_EQ(decode_review(expected.data(), expected.size(), &back, &key), ReviewDecode::kOk);
  EXPECT_TRUE(back.sealed);
  const ReviewRecord want = sample();
  EXPECT_EQ(back.key, want.key);
  EXPECT_EQ(key, want.key);
  EXPECT_EQ(back.state.due, want.state.due);
  EXPECT_EQ(back.state.stability, want.state.stability);
  EXPECT_EQ(back.state.difficulty, want.state.difficulty);
  EXPECT_EQ(back.state.reps, want.state.reps);
  EXPECT_EQ(back.state.lapses, want.state.lapses);
  EXPECT_EQ(back.state.last_review, want.state.last_review);
  ASSERT_EQ(back.log.size(), 2u);
  EXPECT_EQ(back.log[1].time, -5);
  EXPECT_EQ(back.log[1].verdict, Verdict::kFail);

  // The fixed part alone says key and due.
  ReviewKey fixed_key;
  int64_t due = 0;
  ASSERT_TRUE(decode_review_fixed(expected.data(), &fixed_key, &due));
  EXPECT_EQ(fixed_key, want.key);
  EXPECT_EQ(due, want.state.due);

  // The room past the seal is not looked at.
  Image roomy = sample_image();
  roomy.le(77, 0xffffffffffffffff, 8).le(85, 7, 1);
  ASSERT_EQ(decode_review(roomy.b.data(), roomy.b.size(), &back, nullptr), ReviewDecode::kOk);
  EXPECT_EQ(back.log.size(), 2u);

  // A record written before records were sealed reads the same, marked unsealed.
  const Image old = sample_image(2);
  ReviewRecord unsealed;
  ASSERT_EQ(decode_review(old.b.data(), old.b.size(), &unsealed, nullptr), ReviewDecode::kOk);
  EXPECT_FALSE(unsealed.sealed);
  EXPECT_EQ(unsealed.state.stability, want.state.stability);
  EXPECT_EQ(unsealed.log.size(), 2u);
  ASSERT_TRUE(decode_review_fixed(old.b.data(), &fixed_key, &due));
  EXPECT_EQ(due, want.state.due);
}

TEST(ReviewRecord, EveryChangedByteOfASealedRecordIsFound) {
  // Each byte of the record up to its seal, each of its bits flipped alone: the zeroed or
  // changed byte that once turned a stability of 0.0032 into 0.0000 is among them.
  const std::vector<uint8_t> good = sample_image().b;
  for (size_t at = 0; at < 77; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> b = good;
      b[at] ^= static_cast<uint8_t>(1u << bit);
      ReviewRecord out;
      const ReviewDecode d = decode_review(b.data(), b.size(), &out, nullptr);
      // The one change that still reads: version 3 made 2, the unsealed layout of the same
      // bytes, whose contents are then still the record's own.
      if (at == 12 && (b[at] == 2)) {
        EXPECT_EQ(d, ReviewDecode::kOk);
        EXPECT_FALSE(out.sealed);
        continue;
      }
      EXPECT_NE(d, ReviewDecode::kOk) << "byte " << at << " bit " << bit;
    }
  }
}

TEST(ReviewRecord, LogRoomGrowsByPowersOfTwoUpToTheBound) {
  const std::pair<size_t, size_t> cases[] = {{0, 8},   {1, 8},   {8, 8},    {9, 16},
                                             {16, 16}, {17, 32}, {65, 128}, {128, 128}};
  for (const auto& [count, room] : cases) {
    EXPECT_EQ(log_capacity(count), room) << count;
    ReviewRecord r = sample();
    r.log.assign(count, {1, Verdict::kPass});
    EXPECT_EQ(encode_review(r).size(), 55 + 9 * room + 4) << count;
  }
}

TEST(ReviewRecord, KeyIsClassThenNumberHighByteFirst) {
  const std::vector<uint8_t> k = review_index_key(sample().key);
  const std::vector<uint8_t> want = {'B', 'I', 'O', 0, 0, 0, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(k, want);
}

TEST(ReviewRecord, RefusesWhatItDidNotWrite) {
  struct Case {
    const char* what;
    size_t at;  // byte changed, or the length kept when `cut`
    uint64_t value;
    int width;
    bool cut;
    ReviewDecode expected;
    int version = 3;  // the sealed layout, or the unsealed one of version 2
  };
  const Case cases[] = {
      {"header cut short", 54, 0, 0, true, ReviewDecode::kTooShort},
      {"version 1", 12, 1, 1, false, ReviewDecode::kBadVersion},
      {"version 4", 12, 4, 1, false, ReviewDecode::kBadVersion},
      {"version 0", 12, 0, 1, false, ReviewDecode::kBadVersion},
      {"count past the bound", 53, kMaxLogEntries + 1, 2, false, ReviewDecode::kTooManyEntries},
      {"count beyond the bytes", 53, 9, 2, false, ReviewDecode::kBadLength},
      {"seal cut", 76, 0, 0, true, ReviewDecode::kBadLength},
      {"stability zeroed", 21, 0, 8, false, ReviewDecode::kBadSeal},
      {"seal zeroed", 73, 0, 4, false, ReviewDecode::kBadSeal},
      // What the seal cannot cover in a record written before it: the layout's own checks.
      {"last entry cut", 72, 0, 0, true, ReviewDecode::kBadLength, 2},
      {"verdict 0", 63, 0, 1, false, ReviewDecode::kBadVerdict, 2},
      {"verdict 2", 72, 2, 1, false, ReviewDecode::kBadVerdict, 2},
  };
  for (const Case& c : cases) {
    Image im = sample_image(c.version);
    if (c.cut) {
      im.b.resize(c.at);
    } else {
      im.le(c.at, c.value, c.width);
    }
    ReviewRecord out;
    out.key.number = 77;
    EXPECT_EQ(decode_review(im.b.data(), im.b.size(), &out, nullptr), c.expected) << c.what;
    EXPECT_EQ(out.key.number, 77) << c.what << ": a refused record is not read";
  }
}

}  // namespace
}  // namespace study
