/*
 * Checks how text that may mix UTF-8 with code-page-437 bytes is split into characters. A
 * well-formed sequence decodes as a whole, and anything else falls back to its first byte alone,
 * shown as that byte's CP437 glyph. The backward step is compared with a forward walk over the
 * same bytes, and the encoder with the decoder.
 */
#include "kit/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kit {
namespace {

// The byte count moves a walk forward and the width counts screen columns, and neither follows
// from the other: the combining acute has 2 bytes and width 0, the CJK case 3 bytes and width 2.
struct DecodeCase {
  const char* name;
  std::string text;
  char32_t cp;
  int bytes;
  int width;
};

TEST(DecodeGlyph, ValidInvalidAndWidths) {
  const DecodeCase cases[] = {
      {"ascii", "A", U'A', 1, 1},
      {"two-byte e acute", "\xC3\xA9", 0xE9, 2, 1},
      {"sharp s", "\xC3\x9F", 0xDF, 2, 1},
      {"CJK wide", "\xE6\x97\xA5", 0x65E5, 3, 2},
      {"Hangul wide", "\xEA\xB0\x80", 0xAC00, 3, 2},
      {"fullwidth A", "\xEF\xBC\xA1", 0xFF21, 3, 2},
      {"emoji wide", "\xF0\x9F\x98\x80", 0x1F600, 4, 2},
      {"combining acute", "\xCC\x81", 0x0301, 2, 0},
      {"euro sign narrow", "\xE2\x82\xAC", 0x20AC, 3, 1},
      {"highest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 1},
      // Not UTF-8: the first byte alone, as its code-page-437 glyph.
      {"cp437 e acute", "\x82", 0xE9, 1, 1},
      {"cp437 box corner", "\xDA", 0x250C, 1, 1},
      {"lone continuation", "\xA9x", 0x2310, 1, 1},
      {"lead without continuation", "\xC3x", 0x251C, 1, 1},
      {"truncated at end", "\xE6\x97", 0x00B5, 1, 1},
      {"overlong slash", "\xC0\xAF", 0x2514, 1, 1},
      {"overlong three-byte", "\xE0\x80\xAF", 0x03B1, 1, 1},
      {"surrogate", "\xED\xA0\x80", 0x03C6, 1, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0x2320, 1, 1},
      {"C1 control", "\xC2\x85", 0x252C, 1, 1},
      {"control byte", "\x01", 0x263A, 1, 1},
      {"delete byte", "\x7F", 0x2302, 1, 1},
  };
  for (const auto& c : cases) {
    const Glyph g = decode_glyph(c.text, 0);
    EXPECT_EQ(g.cp, c.cp) << c.name;
    EXPECT_EQ(g.bytes, c.bytes) << c.name;
    EXPECT_EQ(g.width, c.width) << c.name;
  }
  // At or past the end the glyph has zero bytes, so a walk that advances by this count must test
  // for the end itself or it would never finish.
  EXPECT_EQ(decode_glyph("ab", 2).bytes, 0);
  EXPECT_EQ(decode_glyph("", 7).bytes, 0);
}

TEST(Cp437, SampledTableEntries) {
  const std::pair<uint8_t, char32_t> cases[] = {
      {0x00, 0x20},   {0x03, 0x2665}, {0x1F, 0x25BC}, {0x20, 0x20},   {0x7E, U'~'},
      {0x80, 0x00C7}, {0x9B, 0x00A2}, {0xB1, 0x2592}, {0xBF, 0x2510}, {0xC4, 0x2500},
      {0xD9, 0x2518}, {0xE1, 0x00DF}, {0xFB, 0x221A}, {0xFF, 0x00A0},
  };
  for (const auto& [byte, cp] : cases) EXPECT_EQ(cp437_to_unicode(byte), cp) << int{byte};
}

TEST(Utf8SequenceLength, LeadBytes) {
  // Length 0 marks a byte that cannot start a sequence: continuations 0x80 to 0xBF, 0xC0 and 0xC1,
  // which could only begin overlong forms, and 0xF5 upwards, which would exceed U+10FFFF.
  const std::pair<uint8_t, int> cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 0},
                                           {0xC1, 0}, {0xC2, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3},
                                           {0xF0, 4}, {0xF4, 4}, {0xF5, 0}, {0xFF, 0}};
  for (const auto& [lead, length] : cases)
    EXPECT_EQ(utf8_sequence_length(lead), length) << int{lead};
}

// Walking backwards with prev_glyph_start must visit exactly the boundaries a forward walk finds,
// whatever mixture of valid and invalid bytes the text holds.
TEST(PrevGlyphStart, MirrorsForwardWalk) {
  // In "\xC3\xC3\xA9" the forward walk finds starts 0 and 1, so stepping back from 3 must give 1
  // and then 0.
  const std::string texts[] = {
      "plain",
      "a\xC3\xA9"
      "b\xE6\x97\xA5\xF0\x9F\x98\x80",
      "\xC3\xC3\xA9",      // stray lead before a valid pair
      "\xA9\xA9\xE6\x97",  // continuations, then a truncated sequence
      "x\xE2\x82\xAC\xC0\xAF\xED\xA0\x80",
  };
  for (const auto& text : texts) {
    std::vector<size_t> forward;
    for (size_t at = 0; at < text.size(); at += static_cast<size_t>(decode_glyph(text, at).bytes)) {
      forward.push_back(at);
    }
    std::vector<size_t> backward;
    // Ends only if each step lands before the previous position.
    for (size_t at = text.size(); at > 0;) {
      at = prev_glyph_start(text, at);
      backward.insert(backward.begin(), at);
    }
    EXPECT_EQ(backward, forward) << text;
  }
  EXPECT_EQ(prev_glyph_start("abc", 0), 0u);
  // An offset beyond the text counts as its end, so 99 gives the start of "c".
  EXPECT_EQ(prev_glyph_start("abc", 99), 2u);
}

TEST(EncodeUtf8, RoundTripsThroughDecode) {
  // Includes both sides of a length change: 0x7FF is the last two-byte value, 0x800 the first of
  // three bytes. Control characters cannot take part, as byte 0x01 decodes to U+263A.
  for (char32_t cp :
       {char32_t{0x41}, char32_t{0xE9}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0x65E5},
        char32_t{0xFFFD}, char32_t{0x10000}, char32_t{0x1F600}, char32_t{0x10FFFF}}) {
    const std::string bytes = encode_utf8(cp);
    const Glyph g = decode_glyph(bytes, 0);
    EXPECT_EQ(g.cp, cp);
    EXPECT_EQ(static_cast<size_t>(g.bytes), bytes.size());
  }
  // Surrogates and values above U+10FFFF have no encoding and become U+FFFD.
  EXPECT_EQ(encode_utf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(encode_utf8(0x110000), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kit
