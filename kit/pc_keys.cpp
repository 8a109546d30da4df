/*
 * Builds key codes with the scan code in the high byte and the character in the low byte.
 * key_for_byte settles the named keys first, then finds the scan code through scan_of's search of
 * the keyboard rows; keys_for_text applies it byte by byte.
 */
#include "kit/pc_keys.h"

#include <cstring>

namespace kit {
namespace {

// The keys of one keyboard row: unshifted and shifted characters, scan codes counting up from
// the row's first key.
struct KeyRow {
  const char* plain;
  const char* shifted;
  uint8_t first_scan;
};

constexpr KeyRow kRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 0x02},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
};

// "A" is at index 0 of the third row's shifted characters, giving 0x1E. Characters in no row give
// 0.
uint8_t scan_of(char ch) {
  if (ch == ' ') return 0x39;
  for (const KeyRow& row : kRows) {
    // strchr also finds the terminating null, hence the test of ch.
    if (const char* at = std::strchr(row.plain, ch); at != nullptr && ch != '\0') {
      return static_cast<uint8_t>(row.first_scan + (at - row.plain));
    }
    if (const char* at = std::strchr(row.shifted, ch); at != nullptr && ch != '\0') {
      return static_cast<uint8_t>(row.first_scan + (at - row.shifted));
    }
  }
  return 0;
}

KeyCode make_key(uint8_t scan, uint8_t ch) {
  return static_cast<KeyCode>(scan << 8 | ch);
}

}  // namespace

KeyCode key_for_byte(uint8_t byte) {
  switch (byte) {
    case '\r':
    case '\n':
      return kKeyEnter;
    case '\t':
      return kKeyTab;
    case 0x08:
    case 0x7F:
      return kKeyBackspace;
    case 0x1B:
      return kKeyEsc;
    default:
      break;
  }
  if (byte >= 0x80) return byte;
  // Enter, Tab and Backspace bytes also lie in this range, so the switch must come first. Byte 3
  // becomes "c", scan code 0x2E, and the key 0x2E03.
  if (byte >= 1 && byte <= 26) {
    // Ctrl-letter: the letter's scan code with the control character.
    return make_key(scan_of(static_cast<char>('a' + byte - 1)), byte);
  }
  return make_key(scan_of(static_cast<char>(byte)), byte);
}

KeyCode alt_key_for(char letter) {
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  if (letter < 'a' || letter > 'z') return 0;
  return make_key(scan_of(letter), 0);
}

std::vector<KeyCode> keys_for_text(std::string_view text) {
  std::vector<KeyCode> keys;
  keys.reserve(text.size());
  for (char ch : text) keys.push_back(key_for_byte(static_cast<uint8_t>(ch)));
  return keys;
}

}  // namespace kit
