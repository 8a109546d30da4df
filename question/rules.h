// What a class code, a question number and a question or answer text may be.
//
// A class code is at most 7 bytes, kept NUL-padded in 8, with a-z made upper case and trailing
// blanks cut; a question number is a 32-bit signed integer; a text is at most 998 bytes. Each
// caller applies these rules its own way today, and each way is kept here as it is:
//
// - drillpad takes whatever class it is given and makes it fit (`copy_class_argument`, then
//   `normalise_class`): a longer code is cut to 7 bytes, any byte is kept.
// - drillpad-admin's commands refuse what the program could not have stored (`parse_class`,
//   `parse_number`, `check_text`): a class code longer than 7 characters or holding a byte
//   outside printable ASCII, a number that is not a whole number from 1, a text over 998 bytes
//   or holding a NUL byte. Blanks inside a class code and the empty class are accepted.
// - drillpad-admin's import and export take only 1 to 7 printable characters other than the
//   blank (`parse_table_class`).
//
// The refusing rules say what they refuse as a `Refusal`; the words are the caller's, which
// shows the input in its own notation.
#pragma once

#include <cstdint>
#include <string_view>

#include "question/record.h"

namespace question {

enum class Refusal {
  kNone,               // accepted
  kClassTooLong,       // more than 7 characters once trailing blanks are cut
  kClassNotPrintable,  // a byte outside printable ASCII (0x20 to 0x7E)
  kClassNotForTables,  // import and export: empty, or holding a blank, or one of the above
  kNumberNotPositive,  // not a decimal whole number from 1 to 2147483647
  kTextTooLong,        // more than kMaxTextLength bytes
  kTextHoldsNul,       // a NUL byte, which would end the text in the record
};

// --- drillpad ---

// Copies `argument` into `class_code`, cut to its first seven bytes; the rest of the buffer is
// zero. A null argument leaves the empty class.
void copy_class_argument(char (&class_code)[kClassCodeSize], const char* argument);

// Removes trailing blanks, turns a-z into A-Z (no other byte changes) and zeroes every byte
// behind the terminating NUL. The buffer need not hold a NUL: the eighth byte is then dropped.
void normalise_class(char (&class_code)[kClassCodeSize]);

// --- drillpad-admin ---

// The class code as the program normalises it: trailing blanks removed, a-z made upper case,
// NUL-padded to 8 bytes. `*out` is written only when the code is accepted.
[[nodiscard]] Refusal parse_class(std::string_view text, ClassCode* out);

// As parse_class, and the code is 1 to 7 characters none of which is a blank.
[[nodiscard]] Refusal parse_table_class(std::string_view text, ClassCode* out);

// A question number in decimal, from 1 to 2147483647, nothing before or after it.
[[nodiscard]] Refusal parse_number(std::string_view text, int32_t* out);

// A question or answer text of at most kMaxTextLength bytes without NUL bytes.
[[nodiscard]] Refusal check_text(std::string_view text);

}  // namespace question
