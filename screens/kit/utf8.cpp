/*
 * Treats text as single bytes, each one column wide, so stepping back a glyph is stepping back a
 * byte, stopping at 0.
 */
#include "screens/kit/utf8.h"

namespace kit {

Glyph decode_glyph(std::string_view text, size_t at) {
  if (at >= text.size()) return {0x20, 0, 0};
  // Without the cast, bytes from 0x80 up would go negative where char is signed.
  return {static_cast<unsigned char>(text[at]), 1, 1};
}

char32_t cp437_to_unicode(uint8_t byte) { return byte; }

int utf8_sequence_length(uint8_t lead) { return lead < 0x80 ? 1 : 0; }

size_t prev_glyph_start(std::string_view, size_t at) { return at == 0 ? 0 : at - 1; }

std::string encode_utf8(char32_t cp) { return std::string(1, static_cast<char>(cp)); }

int codepoint_width(char32_t) { return 1; }

}  // namespace kit
