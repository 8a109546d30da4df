#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace text {
namespace {

// The decoder's edges: each lead length at its lowest and highest code point, and every way a
// sequence fails to be one character. C1 controls and NUL are well-formed here: what a caller
// shows or allows is its own rule.
TEST(DecodeUtf8, GivesTheCharacterOrNothing) {
  struct Case {
    std::string_view bytes;
    size_t at;
    char32_t cp;
    size_t length;  // 0: no well-formed character there
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"A", 0, 'A', 1},
      {"\0"sv, 0, 0, 1},
      {"\xC2\x80", 0, 0x80, 2},  // the lowest two-byte character, a C1 control
      {"\xDF\xBF", 0, 0x7FF, 2},
      {"\xE0\xA0\x80", 0, 0x800, 3},
      {"\xEF\xBF\xBF", 0, 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0, 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
      {"x\xE2\x82\xAC", 1, 0x20AC, 3},  // from inside the view
      {"x\xE2\x82\xAC", 2, 0, 0},       // a continuation byte first
      {"\xC0\x80", 0, 0, 0},            // overlong, two bytes
      {"\xE0\x9F\xBF", 0, 0, 0},        // overlong, three bytes
      {"\xF0\x8F\xBF\xBF", 0, 0, 0},    // overlong, four bytes
      {"\xED\xA0\x80", 0, 0, 0},        // a surrogate
      {"\xF4\x90\x80\x80", 0, 0, 0},    // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0, 0},
      {"\xE2\x82", 0, 0, 0},      // cut short by the end of the view
      {"\xE2\x28\xAC", 0, 0, 0},  // a byte that does not continue it
      {"ab", 2, 0, 0},            // at the end
      {"ab", 9, 0, 0},            // past it
  };
  for (const Case& c : cases) {
    const Utf8Char got = decode_utf8(c.bytes, c.at);
    EXPECT_EQ(got.bytes, c.length) << "at " << c.at << " of \"" << c.bytes << "\"";
    EXPECT_EQ(got.cp, c.cp) << "at " << c.at << " of \"" << c.bytes << "\"";
  }
}

}  // namespace
}  // namespace text
