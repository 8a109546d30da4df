// The import file read into rows: a pure function over the file's bytes, with no store and no
// I/O, so that any input can be fed to it (tests, a fuzzer).
//
// Formats: TSV, one row per line, fields separated by tabs, texts with newline, tab and
// backslash written as \n, \t and \\ (and \r for a carriage return); CSV as in interchange/csv.h.
// A UTF-8 byte-order mark at the start is skipped; lines end in LF or CRLF; empty lines are
// skipped. Without a fixed class a row is CLASS, NUMBER, QUESTION, ANSWER; with one it is
// NUMBER, QUESTION, ANSWER, or QUESTION, ANSWER[, TAGS] when the first field is not a number
// (numbered later, after the class's last question; the tags are not kept). With a fixed class
// a first row that names its columns (front and back, or question and answer, in any case,
// with or without a third) is a header: it comes back skipped. A line ends in LF, CRLF or a
// lone CR. TSV knows no quoting: a quote is text.
//
// Every row comes back in file order, either ready to add or with the reason it is refused:
// bytes that are not UTF-8, broken quoting or escapes, a wrong field count, a class code that
// the class rule refuses (question/rules.h), a number that is not a positive 32-bit
// integer, a text over 998 bytes (or holding a NUL byte). A row whose question or answer is
// empty is skipped with the reason, never stored. Whether a number is already present is for
// the caller to find out.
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

// Why a row is left out without being an error of the input: each kind is counted apart.
enum class Skip { kNone, kHeader, kEmpty, kImageOcclusion };

struct ImportRow {
  size_t line = 0;             // the line the row starts on, from 1
  std::string place;           // where the row is when it is not a line ("note 123 card 2")
  std::string rejected;        // empty for a row to add, else why it is refused or skipped
  Skip skipped = Skip::kNone;  // with `rejected` saying why
  ClassCode cls{};             // the row's class code; unset when the class is fixed
  bool has_number = false;     // false: the row takes the number after the class's last question
  int32_t number = 0;
  std::string question;
  std::string answer;
};

// Rows of `bytes` in `format`; `fixed_class`: the rows carry no class code.
std::vector<ImportRow> parse_import(std::string_view bytes, TableFormat format, bool fixed_class);

// Sets the row's question and answer, or refuses it: a text the rules refuse (rejected, the
// reason naming which), or an empty one (skipped as kEmpty).
void take_texts(std::string question, std::string answer, ImportRow* row);

// A class code for import and export, by the rule of every command (question/rules.h): 1 to 7
// bytes of UTF-8 without control characters once trailing blanks are cut, or its \xHH text
// form. Empty on success, else why it is refused, in parse_class's words.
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
