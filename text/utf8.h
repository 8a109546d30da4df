// UTF-8 at the ground: what "well-formed UTF-8" means for every library of the program, said
// once by one decoder (and its encoder).
//
// A well-formed character is the shortest encoding of a code point from U+0000 to U+10FFFF
// other than the surrogates U+D800-U+DFFF: a lead byte (00-7F, C2-DF, E0-EF or F0-F4) and the
// continuation bytes (80-BF) it announces. Overlong forms, surrogates, values past U+10FFFF, a
// stray continuation byte and a sequence cut short are not. What a caller makes of bytes that
// are not -- glyphs of their own, escapes, a refusal -- is the caller's. Every function accepts
// any byte string and any position; none reads outside the view it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

struct Utf8Char {
  char32_t cp;   // the code point; 0 when `bytes` is 0
  size_t bytes;  // 1-4; 0 when no well-formed character starts there, or at or past the end
};

// The well-formed character that starts at `at`.
Utf8Char decode_utf8(std::string_view s, size_t at);

// True when all of `s` is well-formed UTF-8 (the empty string is).
bool valid_utf8(std::string_view s);

// Length of the sequence a lead byte announces: 1-4, or 0 for a continuation or invalid byte.
int utf8_sequence_length(uint8_t lead);

// True for the bytes 80-BF, which only continue a sequence.
inline bool is_utf8_continuation(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// UTF-8 bytes of a code point; an invalid code point (surrogate, above 0x10FFFF) gives U+FFFD.
std::string encode_utf8(char32_t cp);

}  // namespace text
