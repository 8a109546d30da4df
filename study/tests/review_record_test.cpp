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
  // Writes the low `width` bytes of v, lowest first. Width must not pass 8, or the shift would
  // reach beyond the 64 bits of v. at() throws on an offset outside the image, so a wrong offset
  // ends the test instead of writing past the vector.
  Image& le(size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i)
      b.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  // Copies the characters without their terminating zero; the rest of the field keeps the zeros
  // from the constructor. memcpy checks no bounds, so the text must fit.
  Image& text(size_t at, const char* s) {
    std::memcpy(b.data() + at, s, std::strlen(s));
    return *this;
  }
};

// The number's four bytes all differ, so a wrong byte order shows. 2.5 and 6.25 are exact in
// binary, so the doubles can be compared with ==, and the log time of -5 tests that the sign
// survives.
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

// Two entries used of the eight the log has room for. The sealed layout (version 3): 59 + 8 * 9
// bytes and the seal after the two entries, the room zero, the fixed seal after the due time;
// the unsealed one of version 2 has neither seal, its fields from stability on 4 bytes earlier.
Image sample_image(int version = 3) {
  const size_t shift = version == 3 ? 4 : 0;
  Image im(55 + shift + 8 * 9 + shift);
  im.text(0, "BIO")
      .le(8, 0x01020304, 4)
      .le(12, static_cast<uint64_t>(version), 1)
      .le(13, 1'700'086'400, 8)
      .le(21 + shift, 0x4004000000000000, 8)  // 2.5
      .le(29 + shift, 0x4019000000000000, 8)  // 6.25
      .le(37 + shift, 3, 4)
      .le(41 + shift, 1, 4)
      .le(45 + shift, 1'700'000'000, 8)
      .le(53 + shift, 2, 2)
      .le(55 + shift, 1'699'000'000, 8)
      .le(63 + shift, 3, 1)
      .le(64 + shift, static_cast<uint64_t>(int64_t{-5}), 8)
      .le(72 + shift, 1, 1);
  if (version == 3) {
    im.le(21, store::crc32c(im.b.data(), 21), 4);
    im.le(77, store::crc32c(im.b.data(), 77), 4);
  }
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
  ASSERT_EQ(decode_review_fixed(expected.data(), kReviewFixedLength, &fixed_key, &due),
            ReviewDecode::kOk);
  EXPECT_EQ(fixed_key, want.key);
  EXPECT_EQ(due, want.state.due);

  // The room past the seal is not looked at.
  Image roomy = sample_image();
  roomy.le(81, 0xffffffffffffffff, 8).le(89, 7, 1);
  ASSERT_EQ(decode_review(roomy.b.data(), roomy.b.size(), &back, nullptr), ReviewDecode::kOk);
  EXPECT_EQ(back.log.size(), 2u);

  // A record written before records were sealed reads the same, marked unsealed.
  const Image old = sample_image(2);
  ReviewRecord unsealed;
  ASSERT_EQ(decode_review(old.b.data(), old.b.size(), &unsealed, nullptr), ReviewDecode::kOk);
  EXPECT_FALSE(unsealed.sealed);
  EXPECT_EQ(unsealed.state.stability, want.state.stability);
  EXPECT_EQ(unsealed.log.size(), 2u);
}

TEST(ReviewRecord, TheFixedPartIsCheckedByItsOwnSeal) {
  struct Case {
    const char* what;
    int version;
    size_t length;  // of the fixed part the data file hands back
    size_t at;      // the byte changed (xor `flip`), or 99 for none
    uint8_t flip;
    ReviewDecode expected;
  };
  const Case cases[] = {
      {"sealed, whole", 3, 25, 99, 0, ReviewDecode::kOk},
      {"due changed", 3, 25, 17, 1, ReviewDecode::kBadFixedSeal},
      {"number changed", 3, 25, 8, 1, ReviewDecode::kBadFixedSeal},
      {"fixed seal changed", 3, 25, 24, 0x80, ReviewDecode::kBadFixedSeal},
      {"version 9", 3, 25, 12, 3 ^ 9, ReviewDecode::kBadVersion},
      {"version 3 made 2", 3, 25, 12, 3 ^ 2, ReviewDecode::kBadFixedSeal},
      {"sealed, handed back without its seal", 3, 21, 99, 0, ReviewDecode::kTooShort},
      {"unsealed, in a file set made for it", 2, 21, 99, 0, ReviewDecode::kOk},
      {"unsealed, in a file set of the sealed layout", 2, 25, 99, 0, ReviewDecode::kOk},
      {"unsealed, due changed: unchecked", 2, 21, 17, 1, ReviewDecode::kOk},
  };
  const int64_t want_due = sample().state.due;
  for (const Case& c : cases) {
    Image im = sample_image(c.version);
    if (c.at != 99) im.b[c.at] ^= c.flip;
    ReviewKey key;
    int64_t due = 77;
    EXPECT_EQ(decode_review_fixed(im.b.data(), c.length, &key, &due), c.expected) << c.what;
    EXPECT_EQ(key.number, c.at == 8 ? 0x01020305 : 0x01020304) << c.what;
    if (c.expected != ReviewDecode::kOk) {
      EXPECT_EQ(due, 77) << c.what;
    } else if (c.at == 99) {
      EXPECT_EQ(due, want_due) << c.what;
    }
  }
  // The whole record refuses the fixed part's damage as the due walk does.
  Image moved = sample_image();
  moved.b[13] ^= 0x80;
  moved.le(77, store::crc32c(moved.b.data(), 77), 4);  // the record's seal made to match
  ReviewRecord out;
  EXPECT_EQ(decode_review(moved.b.data(), moved.b.size(), &out, nullptr),
            ReviewDecode::kBadFixedSeal);
}

TEST(ReviewRecord, EveryChangedByteOfASealedRecordIsFound) {
  // Each byte of the record up to its seal, each of its bits flipped alone: the zeroed or
  // changed byte that once turned a stability of 0.0032 into 0.0000 is among them.
  const std::vector<uint8_t> good = sample_image().b;
  for (size_t at = 0; at < 81; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> b = good;
      b[at] ^= static_cast<uint8_t>(1u << bit);
      ReviewRecord out;
      const ReviewDecode d = decode_review(b.data(), b.size(), &out, nullptr);
      // Version 3 made 2 too: the fixed seal still there says the record was sealed.
      EXPECT_NE(d, ReviewDecode::kOk) << "byte " << at << " bit " << bit;
      // The fixed part's own seal finds each change to it, as the due walk reads it.
      if (at < kReviewFixedLength) {
        ReviewKey key;
        int64_t due = 0;
        EXPECT_NE(decode_review_fixed(b.data(), kReviewFixedLength, &key, &due), ReviewDecode::kOk)
            << "byte " << at << " bit " << bit;
      }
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
    EXPECT_EQ(encode_review(r).size(), 59 + 9 * room + 4) << count;
  }
}

TEST(ReviewRecord, KeyIsClassThenNumberHighByteFirst) {
  const std::vector<uint8_t> k = review_index_key(sample().key);
  // The record stores the number low byte first, the index key high byte first, so that comparing
  // keys byte by byte puts 1 (0,0,0,1) before 256 (0,0,1,0).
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
      {"header cut short", 58, 0, 0, true, ReviewDecode::kTooShort},
      {"version 1", 12, 1, 1, false, ReviewDecode::kBadVersion},
      {"version 4", 12, 4, 1, false, ReviewDecode::kBadVersion},
      {"version 0", 12, 0, 1, false, ReviewDecode::kBadVersion},
      {"count past the bound", 57, kMaxLogEntries + 1, 2, false, ReviewDecode::kTooManyEntries},
      {"count beyond the bytes", 57, 9, 2, false, ReviewDecode::kBadLength},
      {"seal cut", 80, 0, 0, true, ReviewDecode::kBadLength},
      {"due zeroed", 13, 0, 8, false, ReviewDecode::kBadFixedSeal},
      {"fixed seal zeroed", 21, 0, 4, false, ReviewDecode::kBadFixedSeal},
      {"stability zeroed", 25, 0, 8, false, ReviewDecode::kBadSeal},
      {"seal zeroed", 77, 0, 4, false, ReviewDecode::kBadSeal},
      // What the seal cannot cover in a record written before it: the layout's own checks.
      {"unsealed header cut short", 54, 0, 0, true, ReviewDecode::kTooShort, 2},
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
