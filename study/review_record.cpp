/*
 * Turns review records into bytes and back, and describes to the store the file and index that
 * hold them. A record carries two CRC-32C seals: a fixed seal over the key, version and due time,
 * and a closing seal over everything up to the last used log entry. This lets
 * `decode_review_fixed` check a due time from the record's first bytes alone, while
 * `decode_review` checks the whole. Version 2 records, which have no seals, are still read, but
 * encoding writes the sealed layout only.
 */
#include "study/review_record.h"

#include <bit>
#include <cstring>
#include <utility>

#include "store/crc32c.h"

namespace study {

namespace {

// Bytes 0 to 7 are the class code and 8 to 11 the number, so the version follows at 12 and the due
// time fills 13 to 20.
constexpr std::size_t kVersionAt = 12;
constexpr std::size_t kDueAt = 13;
constexpr std::size_t kFixedSealAt = 21;
// Where the state's fields lie in a sealed record; a version 2 record has them kSealLength
// bytes earlier, having no fixed seal.
constexpr std::size_t kStabilityAt = 25;
constexpr std::size_t kDifficultyAt = 33;
constexpr std::size_t kRepsAt = 41;
constexpr std::size_t kLapsesAt = 45;
constexpr std::size_t kLastReviewAt = 49;
constexpr std::size_t kCountAt = 57;
// These tie the offsets above to the lengths the header publishes: the two-byte count at 57 ends
// the sealed header at 59. Moving a field without its neighbours stops the build.
static_assert(kCountAt + 2 == kReviewHeaderLength);
static_assert(kDueAt + 8 == kUnsealedFixedLength && kFixedSealAt == kUnsealedFixedLength);
static_assert(kFixedSealAt + kSealLength == kReviewFixedLength);
static_assert(kReviewHeaderLength - kUnsealedHeaderLength == kSealLength);
static_assert(log_capacity(kMaxLogEntries) == kMaxLogEntries);

// Writes the low `width` bytes of `v`, lowest first, whatever the host's byte order: 258 in 4
// bytes is 02 01 00 00.
void put_le(uint8_t* p, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get_le(const uint8_t* p, int width) {
  uint64_t v = 0;
  // Widening before the shift matters: a byte promoted only to int could not be shifted by 32 or
  // more.
  for (int i = 0; i < width; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// Needs kReviewKeyLength readable bytes and checks nothing; callers test the length first.
ReviewKey key_of(const uint8_t* bytes) {
  ReviewKey key;
  std::memcpy(key.class_code.data(), bytes, question::kClassCodeSize);
  key.number = static_cast<int32_t>(static_cast<uint32_t>(get_le(bytes + 8, 4)));
  return key;
}

}  // namespace

const char* review_decode_text(ReviewDecode result) {
  switch (result) {
    case ReviewDecode::kOk:
      return "the review record is sound";
    case ReviewDecode::kTooShort:
      return "the review record is shorter than its header";
    case ReviewDecode::kBadVersion:
      return "the review record has a layout version this program does not know";
    case ReviewDecode::kTooManyEntries:
      return "the review record's log count is past the bound";
    case ReviewDecode::kBadLength:
      return "the review record is shorter than its log count needs";
    case ReviewDecode::kBadVerdict:
      return "the review record's log holds an unknown verdict";
    case ReviewDecode::kBadSeal:
      return "the review record's seal does not match its bytes";
    case ReviewDecode::kBadFixedSeal:
      return "the seal of the review record's key and due time does not match them";
  }
  // Reached only by a value outside the cases above. The switch has no default, so a compiler can
  // warn when a new result lacks its text.
  return "unknown review record fault";
}

std::vector<uint8_t> encode_review(const ReviewRecord& r) {
  // Sized by log_capacity, not by the entry count, so bytes may be left over after the closing
  // seal. The vector starts zeroed and they stay zero.
  std::vector<uint8_t> b(kReviewHeaderLength + log_capacity(r.log.size()) * kLogEntryLength +
                         kSealLength);
  std::memcpy(b.data(), r.key.class_code.data(), question::kClassCodeSize);
  put_le(b.data() + 8, static_cast<uint32_t>(r.key.number), 4);
  b[kVersionAt] = kReviewRecordVersion;
  put_le(b.data() + kDueAt, static_cast<uint64_t>(r.state.due), 8);
  // Covers bytes 0 to 20, so the key, version and due time must all be in place before this line.
  put_le(b.data() + kFixedSealAt, store::crc32c(b.data(), kFixedSealAt), 4);
  // Doubles are stored by their bits, so they come back exactly as they were.
  put_le(b.data() + kStabilityAt, std::bit_cast<uint64_t>(r.state.stability), 8);
  put_le(b.data() + kDifficultyAt, std::bit_cast<uint64_t>(r.state.difficulty), 8);
  put_le(b.data() + kRepsAt, r.state.reps, 4);
  put_le(b.data() + kLapsesAt, r.state.lapses, 4);
  put_le(b.data() + kLastReviewAt, static_cast<uint64_t>(r.state.last_review), 8);
  // The log must stay within kMaxLogEntries, since decoding refuses a larger count.
  put_le(b.data() + kCountAt, r.log.size(), 2);
  uint8_t* p = b.data() + kReviewHeaderLength;
  for (const ReviewEntry& e : r.log) {
    put_le(p, static_cast<uint64_t>(e.time), 8);
    p[8] = static_cast<uint8_t>(e.verdict);
    p += kLogEntryLength;
  }
  // Comes last because it covers all the bytes before it, the fixed seal included. It sits right
  // after the last used entry, so with an empty log it starts at byte 59.
  put_le(p, store::crc32c(b.data(), static_cast<std::size_t>(p - b.data())), 4);
  return b;
}

namespace {

bool fixed_seal_holds(const uint8_t* bytes) {
  return get_le(bytes + kFixedSealAt, 4) == store::crc32c(bytes, kFixedSealAt);
}

// Whether a record that says version 2 is a sealed one whose version byte was damaged: its
// bytes 21 to 24 are the fixed seal its first 21 would have as version 3 (those of a true
// version 2 record, stability's low half, match by chance once in 2^32).
bool sealed_but_says_unsealed(const uint8_t* bytes) {
  // Works on a copy, since the caller's bytes are const. The caller must have checked that the
  // fixed seal's bytes are there to read.
  uint8_t fixed[kFixedSealAt];
  std::memcpy(fixed, bytes, kFixedSealAt);
  fixed[kVersionAt] = kReviewRecordVersion;
  return get_le(bytes + kFixedSealAt, 4) == store::crc32c(fixed, kFixedSealAt);
}

// The one decoder behind both public forms; `check_seal` decides whether a seal that fails is
// refused or only noted in the record. `*out` is written at the very end, so a failure leaves it
// untouched.
ReviewDecode decode(const uint8_t* bytes, std::size_t length, ReviewRecord* out, ReviewKey* key,
                    bool check_seal) {
  // Done before any check, so a caller can name the record even when it does not decode.
  if (length >= kReviewKeyLength && key) *key = key_of(bytes);
  // The version 2 header is the shorter, so this bound makes the version byte and the fixed seal's
  // place readable for either layout. The longer sealed header is checked once the layout is
  // known.
  if (length < kUnsealedHeaderLength) return ReviewDecode::kTooShort;
  const uint8_t version = bytes[kVersionAt];
  if (version != kReviewRecordVersion && version != kUnsealedReviewRecordVersion) {
    return ReviewDecode::kBadVersion;
  }
  const bool version_damaged =
      version == kUnsealedReviewRecordVersion && sealed_but_says_unsealed(bytes);
  if (version_damaged && check_seal) return ReviewDecode::kBadFixedSeal;
  // With seals ignored, a record with a damaged version byte is still read by the layout it was
  // written in, not by the one it claims.
  const bool sealed = version == kReviewRecordVersion || version_damaged;  // the layout
  if (sealed && length < kReviewHeaderLength) return ReviewDecode::kTooShort;
  // For example, the count is at 57 in a sealed record and at 53 in a version 2 one. The due time
  // lies before the fixed seal and needs no shift.
  const std::size_t shift = sealed ? 0 : kSealLength;  // fields of version 2 lie earlier
  const std::size_t header = sealed ? kReviewHeaderLength : kUnsealedHeaderLength;
  const std::size_t count = get_le(bytes + kCountAt - shift, 2);
  // Bounds the count before it is used for the length, the reserve and the loop.
  if (count > kMaxLogEntries) return ReviewDecode::kTooManyEntries;
  const std::size_t sealed_length = header + count * kLogEntryLength;
  // Only a shortage is an error: a record may be longer than its count needs, as the encoder
  // leaves spare room.
  if (length < sealed_length + (sealed ? kSealLength : 0)) return ReviewDecode::kBadLength;
  // False for a version 2 record and for one whose version byte was damaged, so both come out with
  // `sealed` false.
  const bool fixed_holds = version == kReviewRecordVersion && fixed_seal_holds(bytes);
  const bool seal_holds =
      fixed_holds && get_le(bytes + sealed_length, 4) == store::crc32c(bytes, sealed_length);
  // Tested before the closing seal, which covers the same bytes, so damage to the key or due time
  // gets the more exact result.
  if (sealed && check_seal && !fixed_holds) return ReviewDecode::kBadFixedSeal;
  if (sealed && check_seal && !seal_holds) return ReviewDecode::kBadSeal;
  ReviewRecord r;
  r.sealed = seal_holds;
  r.key = key_of(bytes);
  r.state.due = static_cast<int64_t>(get_le(bytes + kDueAt, 8));
  r.state.stability = std::bit_cast<double>(get_le(bytes + kStabilityAt - shift, 8));
  r.state.difficulty = std::bit_cast<double>(get_le(bytes + kDifficultyAt - shift, 8));
  r.state.reps = static_cast<uint32_t>(get_le(bytes + kRepsAt - shift, 4));
  r.state.lapses = static_cast<uint32_t>(get_le(bytes + kLapsesAt - shift, 4));
  r.state.last_review = static_cast<int64_t>(get_le(bytes + kLastReviewAt - shift, 8));
  r.log.reserve(count);
  const uint8_t* p = bytes + header;
  for (std::size_t i = 0; i < count; ++i, p += kLogEntryLength) {
    // Checked before the cast, so no Verdict is made from an unknown byte. This holds with seals
    // ignored too.
    const uint8_t v = p[8];
    if (v != static_cast<uint8_t>(Verdict::kFail) && v != static_cast<uint8_t>(Verdict::kPass)) {
      return ReviewDecode::kBadVerdict;
    }
    r.log.push_back({static_cast<int64_t>(get_le(p, 8)), static_cast<Verdict>(v)});
  }
  *out = std::move(r);
  return ReviewDecode::kOk;
}

}  // namespace

ReviewDecode decode_review(const uint8_t* bytes, std::size_t length, ReviewRecord* out,
                           ReviewKey* key) {
  return decode(bytes, length, out, key, true);
}

// Lengths, version, count and verdicts are still checked; only seal mismatches pass. The record's
// `sealed` field tells the caller whether both seals held.
ReviewDecode decode_review_ignoring_seal(const uint8_t* bytes, std::size_t length,
                                         ReviewRecord* out) {
  return decode(bytes, length, out, nullptr, false);
}

// An empty string means the record decodes with its seals.
std::string review_record_fault(const uint8_t* record, std::size_t length) {
  ReviewRecord r;
  const ReviewDecode d = decode_review(record, length, &r);
  return d == ReviewDecode::kOk ? std::string() : review_decode_text(d);
}

// Reads just the record's start, so it says nothing about the state or log behind it. `*due` is
// set only on kOk; `*key` is set whenever there are enough bytes for one, even on failure.
ReviewDecode decode_review_fixed(const uint8_t* fixed, std::size_t length, ReviewKey* key,
                                 int64_t* due) {
  if (length < kUnsealedFixedLength) {
    if (length >= kReviewKeyLength) *key = key_of(fixed);
    return ReviewDecode::kTooShort;
  }
  *key = key_of(fixed);
  // A version 2 start is accepted from 21 bytes on, but a damaged version byte can be noticed only
  // when the 4 bytes after them are present.
  if (fixed[kVersionAt] == kReviewRecordVersion) {
    if (length < kReviewFixedLength) return ReviewDecode::kTooShort;
    if (!fixed_seal_holds(fixed)) return ReviewDecode::kBadFixedSeal;
  } else if (fixed[kVersionAt] != kUnsealedReviewRecordVersion) {
    return ReviewDecode::kBadVersion;
  } else if (length >= kReviewFixedLength && sealed_but_says_unsealed(fixed)) {
    return ReviewDecode::kBadFixedSeal;
  }
  *due = static_cast<int64_t>(get_le(fixed + kDueAt, 8));
  return ReviewDecode::kOk;
}

std::vector<uint8_t> review_index_key(const ReviewKey& key) {
  std::vector<uint8_t> k(kReviewKeyLength);
  std::memcpy(k.data(), key.class_code.data(), question::kClassCodeSize);
  // The number goes highest byte first here, unlike in the record: 258 is 00 00 01 02. Bytewise
  // comparison then follows the number's order for numbers of zero or more.
  const auto n = static_cast<uint32_t>(key.number);
  for (int i = 0; i < 4; ++i)
    k[8 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(n >> (8 * (3 - i)));
  return k;
}

// The definitions point into this object: `file_` at the text of `base_name_` and at `index_`, and
// `index_` at `segments_`. They are valid only while the object lives at the same address, and
// `base_name_` must be initialised before `file_` takes its text. The segments cover the class
// code at byte 0 and the number at byte 8, and duplicates are off, so a question has one record.
// The fixed length ends after the fixed seal, which is the part `decode_review_fixed` needs.
ReviewFileDef::ReviewFileDef(std::string base_name)
    : base_name_(std::move(base_name)),
      segments_{{0, static_cast<int16_t>(question::kClassCodeSize), 0},
                {8, static_cast<int16_t>(sizeof(int32_t)), 1}},
      index_{.key_len = static_cast<int16_t>(kReviewKeyLength),
             .key_kind = 0,
             .allow_duplicates = 0,
             .skip_null_keys = 0,  // every record is indexed, whatever its key
             .pad_char = 0,
             .segment_count = 2,
             .segment_defs = segments_,
             .index_name = "review",
             .index_file_name = nullptr,
             .collating_table = nullptr,
             .pad_byte_source = nullptr},
      file_{.file_name = base_name_.c_str(),
            .requested_file_no = -1,
            .fixed_length = static_cast<uint16_t>(kReviewFixedLength),
            .data_extension = 0,
            .data_mode = store::kModeShared | store::kModeVariable,
            .index_count = 1,
            .index_extension = 0,
            .index_mode = store::kModeShared,
            .index_defs = &index_,
            .first_field = "rv_classno",
            .last_field = "rv_log",
            .data_file_no = -1} {}

}  // namespace study
