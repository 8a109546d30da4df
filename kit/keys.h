// PC keyboard codes.
//
// A key code is 16 bits: the PC scan code in the high byte, the character in the low byte (0 for
// function and cursor keys). The terminal backends translate what the terminal sends into these
// codes; everything above the backends speaks only these codes. The kit's pseudo-keys (0x460C to
// 0x4611) are never produced by a keyboard: they are exit codes and pushed-back moves.
#pragma once

#include <cstdint>

namespace kit {

using KeyCode = uint16_t;

inline constexpr KeyCode kKeyEsc = 0x011B;
inline constexpr KeyCode kKeyEnter = 0x1C0D;
inline constexpr KeyCode kKeyBackspace = 0x0E08;
inline constexpr KeyCode kKeyTab = 0x0F09;
inline constexpr KeyCode kKeyShiftTab = 0x0F00;

inline constexpr KeyCode kKeyF1 = 0x3B00;
inline constexpr KeyCode kKeyF2 = 0x3C00;
inline constexpr KeyCode kKeyF3 = 0x3D00;
inline constexpr KeyCode kKeyF4 = 0x3E00;
inline constexpr KeyCode kKeyF5 = 0x3F00;
inline constexpr KeyCode kKeyF6 = 0x4000;
inline constexpr KeyCode kKeyF7 = 0x4100;
inline constexpr KeyCode kKeyF8 = 0x4200;
inline constexpr KeyCode kKeyF9 = 0x4300;
inline constexpr KeyCode kKeyF10 = 0x4400;

inline constexpr KeyCode kKeyHome = 0x4700;
inline constexpr KeyCode kKeyUp = 0x4800;
inline constexpr KeyCode kKeyPgUp = 0x4900;
inline constexpr KeyCode kKeyLeft = 0x4B00;
inline constexpr KeyCode kKeyRight = 0x4D00;
inline constexpr KeyCode kKeyEnd = 0x4F00;
inline constexpr KeyCode kKeyDown = 0x5000;
inline constexpr KeyCode kKeyPgDn = 0x5100;
inline constexpr KeyCode kKeyIns = 0x5200;
inline constexpr KeyCode kKeyDel = 0x5300;

inline constexpr KeyCode kKeyCtrlLeft = 0x7300;
inline constexpr KeyCode kKeyCtrlRight = 0x7400;
inline constexpr KeyCode kKeyCtrlEnd = 0x7500;
inline constexpr KeyCode kKeyCtrlPgDn = 0x7600;
inline constexpr KeyCode kKeyCtrlHome = 0x7700;
inline constexpr KeyCode kKeyCtrlPgUp = 0x8400;

inline constexpr KeyCode kKeyPadMinus = 0x4A2D;
inline constexpr KeyCode kKeyPadPlus = 0x4E2B;

// Alt-letters carry the letter key's scan code and character 0.
inline constexpr KeyCode kKeyAltQ = 0x1000;
inline constexpr KeyCode kKeyAltW = 0x1100;
inline constexpr KeyCode kKeyAltE = 0x1200;
inline constexpr KeyCode kKeyAltR = 0x1300;
inline constexpr KeyCode kKeyAltT = 0x1400;
inline constexpr KeyCode kKeyAltY = 0x1500;
inline constexpr KeyCode kKeyAltU = 0x1600;
inline constexpr KeyCode kKeyAltI = 0x1700;
inline constexpr KeyCode kKeyAltO = 0x1800;
inline constexpr KeyCode kKeyAltP = 0x1900;
inline constexpr KeyCode kKeyAltA = 0x1E00;
inline constexpr KeyCode kKeyAltS = 0x1F00;
inline constexpr KeyCode kKeyAltD = 0x2000;
inline constexpr KeyCode kKeyAltF = 0x2100;
inline constexpr KeyCode kKeyAltG = 0x2200;
inline constexpr KeyCode kKeyAltH = 0x2300;
inline constexpr KeyCode kKeyAltJ = 0x2400;
inline constexpr KeyCode kKeyAltK = 0x2500;
inline constexpr KeyCode kKeyAltL = 0x2600;
inline constexpr KeyCode kKeyAltZ = 0x2C00;
inline constexpr KeyCode kKeyAltX = 0x2D00;
inline constexpr KeyCode kKeyAltC = 0x2E00;
inline constexpr KeyCode kKeyAltV = 0x2F00;
inline constexpr KeyCode kKeyAltB = 0x3000;
inline constexpr KeyCode kKeyAltN = 0x3100;
inline constexpr KeyCode kKeyAltM = 0x3200;

// The kit's pseudo-keys: exit codes of embedded forms and pushed-back moves.
inline constexpr KeyCode kKeyEscapeCode = 0x460C;
inline constexpr KeyCode key_up_out = 0x460D;
inline constexpr KeyCode kKeyDownOut = 0x460E;
inline constexpr KeyCode kKeyRightOut = 0x460F;
inline constexpr KeyCode kKeyLeftOut = 0x4610;
inline constexpr KeyCode key_next_field = 0x4611;

// A printable character key: a non-zero low byte that is not a control character. Bytes of
// 0x80 and above are parts of UTF-8 characters the terminal backend passes on one at a time.
inline constexpr bool is_printable_key(KeyCode key) {
  const unsigned ch = key & 0xFFu;
  return ch >= 0x20 && ch != 0x7F;
}

}  // namespace kit
