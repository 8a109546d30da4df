/*
 * Converts between UTF-8 bytes and code points without shared state. The validator steps through a
 * string with the decoder, which takes each sequence's length from the lead byte; the encoder
 * works alone.
 */
#include "text/utf8.h"

namespace text {

int utf8_sequence_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

Utf8Char decode_utf8(std::string_view s, size_t at) {
  if (at >= s.size()) return {0, 0};
  const auto lead = static_cast<uint8_t>(s[at]);
  const auto length = static_cast<size_t>(utf8_sequence_length(lead));
  // The check above keeps this subtraction from wrapping.
  if (length == 0 || s.size() - at < length) return {0, 0};
  // Length 3 masks with 0x0F, so E2 gives 2; ASCII is taken whole because the shifted mask would
  // drop bit 6.
  char32_t cp = length == 1 ? lead : lead & (0x7Fu >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<uint8_t>(s[at + i]);
    if (!is_utf8_continuation(byte)) return {0, 0};
    cp = (cp << 6) | (byte & 0x3Fu);
  }
  // The lead bytes C0 and C1 are refused above; E0 and F0 may still begin an overlong form.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  // Indexed by length: E0 9F BF decodes to 0x7FF, below 0x800, and is refused.
  if (cp < kMinimum[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {0, 0};
  return {cp, length};
}

bool valid_utf8(std::string_view s) {
  for (size_t at = 0; at < s.size();) {
    const size_t length = decode_utf8(s, at).bytes;
    // Tests the length, not the code point, since NUL is valid; a zero step would loop forever.
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string encode_utf8(char32_t cp) {
  // Replaced before the size is chosen, so a surrogate comes out as EF BF BD.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace text
