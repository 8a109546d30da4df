// Question records whose contents prove themselves, for the stress and crash drivers.
//
// Every record written by a driver says which question it is and which version of it: the
// question text starts with "w=<writer> n=<number> v=<version> l=<length>|" and is filled up to
// its length with letters drawn from those four values. A record read back can therefore be
// checked on its own, without knowing who wrote it: a torn or misplaced record, or one that is
// not the question its key names, fails `verify_record`.
//
// The records themselves are packed and read through question/packed_question.h.
//
// Plain values and free functions; nothing here touches a file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "question/packed_question.h"

namespace stress {

inline constexpr size_t kFixedPart = question::kFixedPartSize;
inline constexpr size_t kRecordBuffer = question::kPackedBufferSize;
inline constexpr size_t kMaxText = question::kMaxTextLength;

using question::ClassCode;
using question::number_of;     // the question number in a fixed part
using question::question_key;  // class code, then the number most significant byte first

// "S0", "S1", ...: the classes the drivers share, NUL-padded.
ClassCode class_code(int index);
std::string class_name(const ClassCode& c);

// One version of one question, as a driver wrote it.
struct Version {
  int writer = 0;        // the process that wrote it
  int32_t number = 0;    // question number
  uint32_t version = 0;  // counts the rewrites of the question
  uint32_t length = 0;   // length of the question text, at least the stamp's length
};

// The packed record of `v` in class `c`: fixed part, question, answer, eleven empty strings.
std::vector<uint8_t> make_record(const ClassCode& c, const Version& v);

// Checks a record read back (its first `length` bytes, or up to its last NUL when the length
// is not known, pass length 0): class and number agree with `c`/`number`, the stamp parses and
// the whole record equals make_record of the stamp. Fills `*out` with the stamp. Returns an
// empty string when sound, else what is wrong.
std::string verify_record(const ClassCode& c, int32_t number, const uint8_t* record, size_t length,
                          Version* out);

// A small deterministic generator (splitmix64), so a run can be repeated from its seed.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // Uniform in [0, n); n > 0.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }

 private:
  uint64_t state_;
};

// A text length for a new version: short, middling or long, so that rewrites grow and shrink
// across the block split limit and across reuse of freed blocks.
uint32_t random_length(Rng& rng);

}  // namespace stress
