// What a class code, a question number and a question or answer text may be: one rule for
// drillpad and drillpad-admin alike.
//
// A class code is 1 to 7 bytes of UTF-8 without control characters, kept NUL-padded in 8, with
// trailing blanks cut and a-z made upper case (no other character changes; blanks inside and
// in front stay). A question number is a 32-bit signed integer from 1; a text is at most 998
// bytes of UTF-8 without NUL bytes.
//
// Older copies of the program stored whatever bytes they were given, so a file may hold a code
// this rule would not make: not UTF-8, a control character, lower case, trailing blanks, or the
// empty code. Such a code is still named, and round-trips, through its text form: every byte
// that the rule would refuse or change is written `\xHH` (two hex digits, read as the byte as it
// is: no upper-casing, no cutting), and the empty code is `\x00`. A backslash in a code is written
// `\x5C` too, so the text form holds a backslash only to begin an escape, never a tab, newline
// or carriage return, and is written as it is on every line (drillpad-admin prints it without
// the texts' escaping). parse_class still reads any other backslash as itself. `class_code_text`
// writes that form and `parse_class` reads it back to the same 8 bytes.
//
// - drillpad cuts the class it is given to fit (`copy_class_argument`, then `normalise_class`):
//   a longer code is cut to 7 bytes, stepping back so that no character is cut in two.
// - drillpad-admin's commands, import and export refuse what the rule refuses (`parse_class`,
//   `parse_table_class`, `parse_number`, `check_text`).
//
// The refusing rules say what they refuse as a `Refusal`; the words are the caller's, which
// shows the input in its own notation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "question/record.h"
#include "text/utf8.h"

namespace question {

enum class Refusal {
  kNone,               // accepted
  kClassEmpty,         // nothing left once trailing blanks are cut
  kClassTooLong,       // more than 7 bytes once trailing blanks are cut and escapes read
  kClassNotUtf8,       // bytes that are not UTF-8 (write them as \xHH)
  kClassHoldsControl,  // a control character (U+0000 to U+001F, U+007F to U+009F)
  kNumberNotPositive,  // not a decimal whole number from 1 to 2147483647
  kTextTooLong,        // more than kMaxTextLength bytes
  kTextHoldsNul,       // a NUL byte, which would end the text in the record
  kTextNotUtf8,        // bytes that are not UTF-8
};

// True when `text` is well-formed UTF-8 (text/utf8.h): no overlong forms, no surrogates,
// nothing above U+10FFFF.
using text::valid_utf8;

// --- drillpad ---

// Copies `argument` into `class_code`, cut to at most seven bytes; when the cut would split a
// UTF-8 character, the whole character goes. The rest of the buffer is zero. A null argument
// leaves the empty class.
void copy_class_argument(char (&class_code)[kClassCodeSize], const char* argument);

// Removes trailing blanks, turns a-z into A-Z (no other byte changes) and zeroes every byte
// behind the terminating NUL. The buffer need not hold a NUL: the eighth byte is then dropped.
void normalise_class(char (&class_code)[kClassCodeSize]);

// --- drillpad-admin ---

// The class code in its text form (see the top): the code itself when the rule would make it,
// else with `\xHH` escapes. parse_class gives the same code back.
std::string class_code_text(const ClassCode& code);

// The class code `text` names: trailing blanks removed, `\xHH` escapes read, a-z made upper
// case, NUL-padded to 8 bytes. `*out` is written only when the code is accepted.
[[nodiscard]] Refusal parse_class(std::string_view text, ClassCode* out);

// A class code in a field of an import or export table: the same rule as parse_class.
[[nodiscard]] Refusal parse_table_class(std::string_view text, ClassCode* out);

// A question number in decimal, from 1 to 2147483647, nothing before or after it.
[[nodiscard]] Refusal parse_number(std::string_view text, int32_t* out);

// A question or answer text of at most kMaxTextLength bytes of UTF-8 without NUL bytes.
[[nodiscard]] Refusal check_text(std::string_view text);

}  // namespace question
