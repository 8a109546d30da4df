#include "question/text_find.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "text/utf8.h"

namespace question {

namespace {

// Marks a byte that is no valid UTF-8: outside the code point range, so it equals no character.
constexpr uint32_t kRawByte = 0x8000'0000u;

// The small form of `c` among the pairs this search knows; `c` itself otherwise.
uint32_t fold(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;  // U+00D7 is the multiplication sign
  if (c < 0x100) return c;
  if (c < 0x180) {
    // Latin Extended-A: pairs of capital and small letter side by side, capital first, except
    // for the dotted and dotless i (no pair of their own) and a few unpaired letters.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;  // Y with diaeresis, whose small form is in Latin-1
    const bool odd_capitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    const bool capital = odd_capitals ? (c & 1) != 0 : (c & 1) == 0;
    return capital ? c + 1 : c;
  }
  if (c >= 0x386 && c <= 0x3AB) {
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    if (c >= 0x391 && c != 0x3A2) return c + 0x20;
    return c;
  }
  if (c == 0x3C2) return 0x3C3;  // final sigma
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  return c;
}

std::vector<uint32_t> folded(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto [cp, len] = text::decode_utf8(s, i);
    if (len == 0) {
      out.push_back(kRawByte | static_cast<uint8_t>(s[i]));
      ++i;
    } else {
      out.push_back(fold(cp));
      i += len;
    }
  }
  return out;
}

}  // namespace

bool text_contains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return false;
  const std::vector<uint32_t> t = folded(text);
  const std::vector<uint32_t> n = folded(needle);
  return std::search(t.begin(), t.end(), n.begin(), n.end()) != t.end();
}

}  // namespace question
