// UTF-8 decoding for display, with code-page-437 fallback.
//
// Text buffers are kept as bytes, exactly as typed or loaded; only drawing decodes them. A valid
// UTF-8 sequence (text/utf8.h says which are) is one character with its code point and display
// width (0 for combining marks, 2 for wide East Asian characters and emoji, else 1). Any byte that
// does not start a valid sequence -- text written on a code-page-437 system, a stray continuation
// byte, a control byte -- is one character of one byte shown as its code-page-437 glyph, width 1.
// Every function accepts any byte string and any position; none reads outside the view it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace kit {

struct Glyph {
  char32_t cp;  // what to draw
  int bytes;    // bytes the character occupies in the text (1-4); 0 only at or past the end
  int width;    // display columns: 0, 1 or 2
};

// The character starting at `at`. At or past the end: {0x20, 0, 0}. Overlong forms, surrogates,
// truncated sequences and the C1 controls U+0080-U+009F (which a terminal would act on) count as
// not UTF-8: their first byte is one character, drawn as its code-page-437 glyph.
Glyph decode_glyph(std::string_view text, size_t at);

// The code-page-437 glyph of a byte: 0x01-0x1F the smileys, arrows and card suits, 0x20-0x7E
// unchanged, 0x7F the house, 0x80-0xFF accented letters, box drawing and symbols. 0x00 is blank.
char32_t cp437_to_unicode(uint8_t byte);

// Length of the sequence a lead byte announces: 1-4, or 0 for a continuation or invalid byte.
using text::utf8_sequence_length;

// Start of the character that ends at `at` (0 when `at` is 0). Consistent with decode_glyph:
// walking forward from the returned position by decode_glyph lands exactly on `at` whenever
// `at` is itself a character boundary.
size_t prev_glyph_start(std::string_view text, size_t at);

// UTF-8 bytes of a code point; an invalid code point (surrogate, above 0x10FFFF) gives U+FFFD.
using text::encode_utf8;

// Display columns of a code point: 0 for combining marks, 2 for wide characters, else 1.
int codepoint_width(char32_t cp);

}  // namespace kit
