// Questions written out as a package of the flash-card tool in the schema 11 layout, the one
// every version of the tool imports: a zip archive holding collection.anki2 (SQLite) and an
// empty media list. One note of the stock "Basic" note type (fields Front and Back, one
// template) per question, with one new card, in a deck named after the question's class; texts
// become HTML as text_to_html() writes it (interchange/html_text.h), so they read back through
// html_to_text to the same text (blanks at the ends of lines aside).
//
// Only built when libzip, libzstd and SQLite were found (DRILLPAD_HAVE_PACKAGES).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace interchange {

struct ExportNote {
  std::string deck;  // levels joined by "::"
  std::string question;
  std::string answer;
  std::string guid;  // unique per question and stable across exports
};

// The collection database (its bytes) holding `notes`, made at `now` (seconds).
std::string package_collection(const std::vector<ExportNote>& notes, int64_t now, std::string* db);

// Writes the package to `path`. Empty, or why it failed.
std::string write_package(const std::string& path, const std::vector<ExportNote>& notes,
                          int64_t now);

// The checksum the tool keeps per note: the first 8 hex digits of the SHA-1 of the text of its
// first field, as a number.
int64_t field_checksum(const std::string& text);

}  // namespace interchange
