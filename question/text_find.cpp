#include "question/text_find.h"

#include <algorithm>
#include <cstdint>
#include <vector>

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

// The length of the valid UTF-8 sequence at `s[i]` with its code point in `*cp`; 0 when the
// byte there starts none (overlong forms, surrogates and values past U+10FFFF included).
size_t decode(std::string_view s, size_t i, uint32_t* cp) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  uint32_t c;
  uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3Fu);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return len;
}

std::vector<uint32_t> folded(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t len = decode(s, i, &cp);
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
