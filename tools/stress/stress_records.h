// Question records whose contents prove themselves, for the stress and crash drivers.
//
// Every record written by a driver says which question it is and which version of it: the
// question text starts with "w=<writer> n=<number> v=<version> l=<length>|" and is filled up to
// its length with letters drawn from those four values. A record read back can therefore be
// checked on its own, without knowing who wrote it: a torn or misplaced record, or one that is
// not the question its key names, fails `verify_record`.
//
// Plain values and free functions; nothing here touches a file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace stress {

inline constexpr size_t kFixedPart = 12;
inline constexpr size_t kRecordBuffer = 2036;  // the program's packed record buffer
inline constexpr size_t kMaxText = 998;

using ClassCode = std::array<char, 8>;

// "S0", "S1", ...: the classes the drivers share, NUL-padded.
ClassCode class_code(int index);
std::string class_name(const ClassCode& c);

// One version of one question, as a driver wrote it.
struct Version {
  int writer = 0;       // the process that wrote it
  int32_t number = 0;   // question number
  uint32_t version = 0; // counts the rewrites of the question
  uint32_t length = 0;  // length of the question text, at least the stamp's length
};

// The packed record of `v` in class `c`: fixed part, question, answer, eleven empty strings.
std::vector<uint8_t> make_record(const ClassCode& c, const Version& v);

// The 12-byte key of a question: class code, then the number most significant byte first.
std::array<uint8_t, kFixedPart> question_key(const ClassCode& c, int32_t number);

// Checks a record read back (its first `length` bytes, or up to its last NUL when the length
// is not known, pass length 0): class and number agree with `c`/`number`, the stamp parses and
// the whole record equals make_record of the stamp. Fills `*out` with the stamp. Returns an
// empty string when sound, else what is wrong.
std::string verify_record(const ClassCode& c, int32_t number, const uint8_t* record,
                          size_t length, Version* out);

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
