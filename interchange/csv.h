// CSV records as RFC 4180 has them: fields separated by commas, records ending in CRLF or LF,
// a field in double quotes may hold commas, line breaks and doubled quotes ("").
//
// split_csv() is pure: it takes the bytes as given (a byte-order mark already removed) and
// never fails as a whole; a record with broken quoting carries the reason in `error` and the
// reader goes on with the next record. Records are returned in file order, each with the line
// it starts on; empty lines give no record. A line break inside a quoted field (CRLF, LF or a
// lone CR) comes back as one LF, as the program keeps line breaks. csv_field() quotes a field
// for writing when it needs quotes. Bytes are not checked for UTF-8 here.
//
// A CsvDialect changes the separator (the flash-card export uses tab, semicolon and others)
// and may skip comment lines: a record that starts with '#' is skipped to its line end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace interchange {

struct CsvRecord {
  size_t line = 0;  // line the record starts on, from 1
  std::vector<std::string> fields;
  std::string error;  // empty, or why the record's quoting is broken
};

struct CsvDialect {
  char separator = ',';  // not '"', CR or LF
  bool comment_lines = false;
  bool quotes = true;  // false: a quote is text like any other byte
};

std::vector<CsvRecord> split_csv(std::string_view bytes, const CsvDialect& dialect = {});

// `text` as one CSV field: in double quotes, with quotes doubled, when it holds a comma, a
// quote, a CR or an LF; else as it is.
std::string csv_field(const std::string& text);

}  // namespace interchange
