/*
 * Builds question records that can be recomputed from four values written at the start of their
 * own text, and checks records read back by doing exactly that. make_record and verify_record
 * share one builder, so any change to the layout or the filler makes records written earlier fail
 * the check. The random numbers depend on the seed alone.
 */
#include "tools/stress/stress_records.h"

#include <cstdio>
#include <cstring>

namespace stress {
namespace {

constexpr int kReservedStrings = 11;

std::string stamp(const Version& v) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "w=%d n=%d v=%u l=%u|", v.writer, static_cast<int>(v.number),
                static_cast<unsigned>(v.version), static_cast<unsigned>(v.length));
  return buf;
}

// Writer 1, number 12, version 3 and length 60 give the 18 characters "w=1 n=12 v=3 l=60|" and 42
// filler letters. A length below the stamp's adds no filler and does not cut the stamp.
std::string question_text(const Version& v) {
  std::string s = stamp(v);
  uint64_t h = (uint64_t{static_cast<uint32_t>(v.writer)} << 48) ^
               (uint64_t{static_cast<uint32_t>(v.number)} << 16) ^ (uint64_t{v.version} << 8) ^
               v.length;
  while (s.size() < v.length) {
    h = h * 6364136223846793005ULL + 1442695040888963407ULL;
    // Uses the top five bits because the low bits of such a generator repeat after short periods.
    s += static_cast<char>('a' + (h >> 59) % 26);
  }
  return s;
}

}  // namespace

ClassCode class_code(int index) {
  ClassCode c{};
  std::snprintf(c.data(), c.size(), "S%d", index);
  return c;
}

std::string class_name(const ClassCode& c) { return std::string(c.data(), strnlen(c.data(), c.size())); }

std::vector<uint8_t> make_record(const ClassCode& c, const Version& v) {
  std::vector<uint8_t> r(kFixedPart, 0);
  std::memcpy(r.data(), c.data(), c.size());
  const auto n = static_cast<uint32_t>(v.number);
  // Low byte first, whatever the host's byte order: 300 is stored as 2C 01 00 00, while
  // question_key gives 00 00 01 2C.
  for (int i = 0; i < 4; ++i) r[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
  const std::string q = question_text(v);
  r.insert(r.end(), q.begin(), q.end());
  r.push_back(0);
  const std::string a = "answer " + std::to_string(v.number) + "/" + std::to_string(v.version);
  r.insert(r.end(), a.begin(), a.end());
  r.push_back(0);
  r.insert(r.end(), kReservedStrings, 0);
  return r;
}

std::array<uint8_t, kFixedPart> question_key(const ClassCode& c, int32_t number) {
  std::array<uint8_t, kFixedPart> k{};
  std::memcpy(k.data(), c.data(), c.size());
  const auto n = static_cast<uint32_t>(number);
  for (int i = 0; i < 4; ++i) k[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (24 - 8 * i));
  return k;
}

// The cheap comparisons come first so that the message names the kind of mismatch. With length 0
// the search for the text's end may run up to kRecordBuffer, so the caller must supply a buffer of
// that size. `*out` is written only when everything agrees.
std::string verify_record(const ClassCode& c, int32_t number, const uint8_t* record, size_t length,
                          Version* out) {
  if (length != 0 && length < kFixedPart) return "record shorter than its fixed part";
  if (std::memcmp(record, c.data(), c.size()) != 0) return "class code is not the key's";
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= uint32_t{record[8 + static_cast<size_t>(i)]} << (8 * i);
  if (static_cast<int32_t>(n) != number) return "number is not the key's";
  const size_t limit = length != 0 ? length : kRecordBuffer;
  const char* q = reinterpret_cast<const char*>(record + kFixedPart);
  const size_t qlen = strnlen(q, limit - kFixedPart);
  const std::string text(q, qlen);
  int w = 0;
  int qn = 0;
  unsigned ver = 0;
  unsigned len = 0;
  if (std::sscanf(text.c_str(), "w=%d n=%d v=%u l=%u|", &w, &qn, &ver, &len) != 4)
    return "question text carries no stamp";
  Version v{w, qn, ver, len};
  if (qn != number) return "stamp names another question";
  const std::vector<uint8_t> expected = make_record(c, v);
  if (length != 0 && length != expected.size()) return "record length differs from its stamp's";
  // The size is tested first, so the comparison does not read past the bytes given.
  if (expected.size() > limit || std::memcmp(expected.data(), record, expected.size()) != 0)
    return "record bytes differ from those its stamp gives (torn or mixed record)";
  *out = v;
  return {};
}

uint64_t Rng::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

uint32_t random_length(Rng& rng) {
  constexpr uint32_t kStampRoom = 48;  // the stamp itself is never longer
  switch (rng.below(3)) {
    // The three ranges are 48 to 87, 148 to 347 and 448 to 997, each chosen about equally often.
    case 0: return kStampRoom + rng.below(40);
    case 1: return kStampRoom + 100 + rng.below(200);
    default: return kStampRoom + 400 + rng.below(static_cast<uint32_t>(kMaxText) - kStampRoom - 400);
  }
}

}  // namespace stress
