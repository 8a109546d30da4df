// One user's review record of one question: how it is laid out in the review file set's data
// file, and the file set's definition.
//
// Every integer is little-endian; a double is its IEEE-754 bit pattern as a little-endian 64-bit
// integer. The first 12 bytes are the key the store indexes, laid out like the question record's
// so that one key names a question in both file sets; the first 25 (key, version, due and their
// seal) are the fixed part the store's set operations hand back, so a walk over due times reads
// nothing else and still checks what it reads:
//
//   offset size  field
//        0    8  class code, NUL-padded (question::ClassCode)
//        8    4  question number, int32 (the key segment reverses it: key order is number order)
//       12    1  layout version, kReviewRecordVersion
//       13    8  due, int64 seconds since the epoch
//       21    4  fixed seal, uint32: CRC-32C (store/crc32c.h) of the 21 bytes before it
//       25    8  stability, double
//       33    8  difficulty, double
//       41    4  reps, uint32
//       45    4  lapses, uint32
//       49    8  last review, int64 seconds since the epoch
//       57    2  log entry count n, uint16, at most kMaxLogEntries
//       59  9*n  log, oldest first: time int64, then verdict uint8 (1 fail, 3 pass)
//    59+9n     4  seal, uint32: CRC-32C of the 59 + 9n bytes before it (the fixed seal included)
//    63+9n  9*(c-n)  room for c - n more entries, zero
//
// A record is 63 + 9 c bytes, c = log_capacity(n): the log has room to grow, so most reviews
// rewrite the record in place at the same length instead of moving it to a larger block. It
// delimits itself by its count, since the store's reread does not say how long the record it
// read was; the room past the seal is not looked at. A record whose seals do not match its
// bytes is damage, whatever else it holds: every reader refuses it, the due walk too, which
// checks the fixed seal alone.
//
// Records of layout version 2, which the program wrote before records were sealed, have neither
// seal: the fixed part is the first 21 bytes, and the fields from stability on lie 4 bytes
// earlier (55 + 9 c bytes in all). They still decode (`sealed` false), and each is sealed when it
// is next written: by the question's next review, or by drillpad-admin repair, which rewrites
// every one. A file set made before then hands back only those 21 bytes (its data file's fixed
// part is 21 bytes long; repair gives it the 25) and a sealed record in it is checked by reading
// it whole. A record
// that says version 2 but whose bytes 21 to 24 are the fixed seal its first 21 would have as
// version 3 is a sealed record with a damaged version byte, and refused as such (a true version
// 2 record matches by chance once in 2^32): so every damaged byte of a sealed record is found,
// the version byte too (the due walk of a 21-byte file set aside, which cannot see byte 21). The
// log keeps the most recent kMaxLogEntries reviews; older ones are dropped when a review is
// appended past the bound. The state is stored whole, so dropping log entries never changes it:
// reps and lapses still count every review, and the log is only needed to rebuild a state (with
// another scheduler, say), which it then does from the reviews it still holds.
//
// `decode_review` refuses, never guesses: a record of another version, fewer bytes than its count
// needs, a count past the bound, a seal that does not match or an unknown verdict is reported as a
// ReviewDecode value and nothing is read. Bytes past the record are not looked at; a reader that
// zero-fills its buffer before reading sees a record cut short as an unknown verdict 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "question/record.h"
#include "store/file_def.h"
#include "study/card_state.h"

namespace study {

inline constexpr uint8_t kReviewRecordVersion = 3;
inline constexpr uint8_t kUnsealedReviewRecordVersion = 2;  // read, never written
inline constexpr std::size_t kReviewKeyLength = 12;         // class code and number
inline constexpr std::size_t kReviewFixedLength = 25;       // key, version, due, fixed seal
inline constexpr std::size_t kUnsealedFixedLength = 21;     // key, version and due (version 2)
inline constexpr std::size_t kReviewHeaderLength = 59;      // everything before the log
inline constexpr std::size_t kUnsealedHeaderLength = 55;    // the same of version 2
inline constexpr std::size_t kLogEntryLength = 9;
inline constexpr std::size_t kSealLength = 4;
inline constexpr std::size_t kMaxLogEntries = 128;
inline constexpr std::size_t kMaxReviewRecordLength =
    kReviewHeaderLength + kMaxLogEntries * kLogEntryLength + kSealLength;

// The log entries a record of `count` entries has room for: the least power of two of at least
// 8 that holds them, at most kMaxLogEntries. REQUIRES: count <= kMaxLogEntries.
constexpr std::size_t log_capacity(std::size_t count) {
  std::size_t c = 8;
  while (c < count) c *= 2;
  return c < kMaxLogEntries ? c : kMaxLogEntries;
}

// Which question a review record belongs to.
struct ReviewKey {
  question::ClassCode class_code{};
  int32_t number = 0;
  bool operator==(const ReviewKey&) const = default;
};

// A decoded review record.
struct ReviewRecord {
  ReviewKey key;
  CardState state;
  std::vector<ReviewEntry> log;  // oldest first, at most kMaxLogEntries
  bool sealed = true;            // false: read from a record of the unsealed version 2
};

enum class ReviewDecode {
  kOk,
  kTooShort,        // fewer bytes than the header
  kBadVersion,      // a layout this program does not know
  kTooManyEntries,  // a log count past kMaxLogEntries
  kBadLength,       // fewer bytes than the log count needs
  kBadVerdict,      // a log entry with a verdict other than 1 or 3
  kBadSeal,         // the seal does not match the record's bytes
  kBadFixedSeal,    // the fixed seal does not match the key, version and due
};

const char* review_decode_text(ReviewDecode result);

// The record's bytes, sealed, log_capacity(record.log.size()) entries' room included. REQUIRES:
// record.log.size() <= kMaxLogEntries.
std::vector<uint8_t> encode_review(const ReviewRecord& record);

// Reads the record at `bytes`, of which `length` bytes are available; `*out` is written only when
// the result is kOk. The key is read from any record of at least kReviewKeyLength bytes, even one
// that does not decode, into
// `*key` when given, so that the caller can name it.
[[nodiscard]] ReviewDecode decode_review(const uint8_t* bytes, std::size_t length,
                                         ReviewRecord* out, ReviewKey* key = nullptr);

// The same without looking at the seal, for a repair that rebuilds a damaged record's state
// from its log; `out->sealed` says whether the seal matched.
[[nodiscard]] ReviewDecode decode_review_ignoring_seal(const uint8_t* bytes, std::size_t length,
                                                       ReviewRecord* out);

// The store's record validator for review records (store/check.h): empty when the record
// decodes, else why not.
std::string review_record_fault(const uint8_t* record, std::size_t length);

// The key and due time from a record's fixed part, of which `length` bytes are given (the data
// file's fixed part: kReviewFixedLength, or kUnsealedFixedLength in a file set made before
// records were sealed); `*key` is written from any fixed part, `*due` only on kOk. kOk for a
// sealed record whose fixed seal matches and for an unsealed one; kBadVersion, kBadFixedSeal
// for damage; kTooShort for a sealed record of which fewer than kReviewFixedLength bytes are
// given, whose seal only a read of the whole record can check.
[[nodiscard]] ReviewDecode decode_review_fixed(const uint8_t* fixed, std::size_t length,
                                               ReviewKey* key, int64_t* due);

// The index key of a question: the class code, then the number high byte first.
std::vector<uint8_t> review_index_key(const ReviewKey& key);

// The review file set's definition: data file of variable-length review records over a 25-byte
// fixed part, one unique index over class code and number, both opened shared. Owns the base
// name and every structure the store reads; keep it alive while the files are open.
class ReviewFileDef {
 public:
  explicit ReviewFileDef(std::string base_name);
  ReviewFileDef(const ReviewFileDef&) = delete;
  ReviewFileDef& operator=(const ReviewFileDef&) = delete;

  store::IsamFileDef& def() { return file_; }
  const std::string& base_name() const { return base_name_; }

 private:
  std::string base_name_;
  store::IsamKeySegment segments_[2];
  store::IsamIndexDef index_;
  store::IsamFileDef file_;
};

}  // namespace study
