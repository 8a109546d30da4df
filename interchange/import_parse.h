// The import file read into rows: a pure function over the file's bytes, with no store and no
// I/O, so that any input can be fed to it (tests, a fuzzer).
//
// Formats: TSV, one row per line, fields separated by tabs, texts with newline, tab and
// backslash written as \n, \t and \\ (and \r for a carriage return); CSV as in interchange/csv.h.
// A UTF-8 byte-order mark at the start is skipped; lines end in LF or CRLF; empty lines are
// skipped. Without a fixed class a row is CLASS, NUMBER, QUESTION, ANSWER; with one it is
// NUMBER, QUESTION, ANSWER or QUESTION, ANSWER (numbered later, after the class's last
// question).
//
// Every row comes back in file order, either ready to add or with the reason it is refused:
// bytes that are not UTF-8, broken quoting or escapes, a wrong field count, a class code that
// is not 1 to 7 characters of the class alphabet, a number that is not a positive 32-bit
// integer, a text over 998 bytes (or holding a NUL byte). Whether a number is already present
// is for the caller to find out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/escape.h"
#include "text/utf8.h"

namespace interchange {

enum class TableFormat { kTsv, kCsv };

struct ImportRow {
  size_t line = 0;          // the line the row starts on, from 1
  std::string rejected;     // empty for a row to add, else why it is refused
  ClassCode cls{};          // the row's class code; unset when the class is fixed
  bool has_number = false;  // false: the row takes the number after the class's last question
  int32_t number = 0;
  std::string question;
  std::string answer;
};

// Rows of `bytes` in `format`; `fixed_class`: the rows carry no class code.
std::vector<ImportRow> parse_import(std::string_view bytes, TableFormat format, bool fixed_class);

// A class code for import and export: what the program's normalising (trailing blanks cut, a-z
// upper-cased) turns into 1 to 7 printable ASCII characters other than the blank. Empty on
// success, else why it is refused.
std::string parse_import_class(const std::string& text, ClassCode* out);

// True when `s` is well-formed UTF-8 (text/utf8.h: no overlong forms, no surrogates, nothing
// above U+10FFFF).
using text::valid_utf8;

// Empty when `bytes` may be a text to import, else why the whole input is refused before any
// row is read: it holds a NUL byte (no text format has one; program files, images and UTF-16
// texts all do), or more than one byte in four of its first 64 KiB is outside well-formed
// UTF-8 (a text in another 8-bit encoding has far fewer, and its rows are refused one by one).
std::string not_text_reason(std::string_view bytes);

}  // namespace interchange
