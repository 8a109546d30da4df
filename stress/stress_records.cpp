/*
 * Builds question records whose bytes all follow from a class code and four numbers, and checks
 * them by building them again. make_record packs a text that opens with its own stamp;
 * verify_record parses that stamp, hands it back to make_record and compares the bytes. Both sides
 * thus depend on question_text, and changing its output makes records written earlier fail the
 * check. Rng and random_length supply repeatable, varied lengths.
 */
#include "stress/stress_records.h"

#include <cstdio>
#include <cstring>

namespace stress {
namespace {

std::string stamp(const Version& v) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "w=%d n=%d v=%u l=%u|", v.writer, static_cast<int>(v.number),
                static_cast<unsigned>(v.version), static_cast<unsigned>(v.length));
  return buf;
}

std::string question_text(const Version& v) {
  std::string s = stamp(v);
  // The casts to uint32_t keep a negative number from sign-extending over the writer's bits, which
  // start at 48.
  uint64_t h = (uint64_t{static_cast<uint32_t>(v.writer)} << 48) ^
               (uint64_t{static_cast<uint32_t>(v.number)} << 16) ^ (uint64_t{v.version} << 8) ^
               v.length;
  // A length below the stamp's adds no letters, and the text is then longer than v.length.
  while (s.size() < v.length) {
    h = h * 6364136223846793005ULL + 1442695040888963407ULL;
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

std::string class_name(const ClassCode& c) {
  return question::class_text(c);
}

std::vector<uint8_t> make_record(const ClassCode& c, const Version& v) {
  return question::pack({c, v.number, question_text(v),
                         "answer " + std::to_string(v.number) + "/" + std::to_string(v.version)});
}

std::string verify_record(const ClassCode& c, int32_t number, const uint8_t* record, size_t length,
                          Version* out) {
  if (length != 0 && length < kFixedPart) return "record shorter than its fixed part";
  if (std::memcmp(record, c.data(), c.size()) != 0) return "class code is not the key's";
  if (number_of(record) != number) return "number is not the key's";
  const size_t limit = length != 0 ? length : kRecordBuffer;
  const std::string text = question::unpack(record, limit).question;
  int w = 0;
  int qn = 0;
  unsigned ver = 0;
  unsigned len = 0;
  // A missing closing bar still counts as 4 here; the byte comparison below catches it.
  if (std::sscanf(text.c_str(), "w=%d n=%d v=%u l=%u|", &w, &qn, &ver, &len) != 4)
    return "question text carries no stamp";
  Version v{w, qn, ver, len};
  if (qn != number) return "stamp names another question";
  const std::vector<uint8_t> expected = make_record(c, v);
  if (length != 0 && length != expected.size()) return "record length differs from its stamp's";
  // The size test must come first, so that memcmp does not read past limit.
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
    case 0:
      return kStampRoom + rng.below(40);
    case 1:
      return kStampRoom + 100 + rng.below(200);
    default:
      // Gives 448 up to kMaxText - 1, so kMaxText must stay above 448 or the argument becomes zero
      // or wraps.
      return kStampRoom + 400 + rng.below(static_cast<uint32_t>(kMaxText) - kStampRoom - 400);
  }
}

}  // namespace stress
