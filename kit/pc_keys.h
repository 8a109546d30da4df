// Translation of typed characters into PC key codes (US keyboard layout).
//
// Used by both terminal backends so that the same character always arrives as the same code:
// an ASCII character gets its key's scan code in the high byte, a control character the code of
// its Ctrl-key, and every byte of a UTF-8 character above 0x7F arrives on its own with scan code
// 0 (the receivers gather the bytes of one character again).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kit/keys.h"

namespace kit {

// The key code for one typed byte. Enter (CR or LF), Tab, Backspace (BS or DEL) and Esc give
// their keys' codes.
KeyCode key_for_byte(uint8_t byte);

// Alt with a letter (either case): the letter key's scan code and character 0; 0 for any other
// character.
KeyCode alt_key_for(char letter);

// Every byte of a text as key codes, in order.
std::vector<KeyCode> keys_for_text(std::string_view text);

}  // namespace kit
