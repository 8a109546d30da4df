// Key translation of the ncursesw backend, apart from curses itself so that it can be tested.
//
// The backend reads the terminal with wgetch, which returns single bytes (a UTF-8 character
// comes one byte at a time) and KEY_* codes for the keys whose sequences the terminal database
// knows. translate_curses_key maps such a code to a PC key code; 0 means "no key" (ignore it).
#pragma once

#include <map>

#include "kit/keys.h"

namespace kit {

// `extra` maps codes the backend bound itself (define_key) to PC codes.
struct CursesKeyCodes {
  int up, down, left, right, home, end, page_up, page_down, insert, remove, shift_tab, enter,
      backspace, f0;
  std::map<int, KeyCode> extra;
};

KeyCode translate_curses_key(int code, const CursesKeyCodes& codes);

}  // namespace kit
