// drillpad-admin's import and export: questions from a TSV or CSV file or the flash-card
// tool's plain-text export (interchange/anki_text.h) into the question file set, and out of it as
// TSV or CSV.
//
// Both open the file set once, in its shared modes, through QuestionFiles, so they run while
// copies of the program use the same files; the store's own locks serialise the changes. The
// input is read whole, refused whole when it is not text (not_text_reason), and parsed by
// parse_import() (interchange/import_parse.h) or parse_anki_text() before the first question is
// added; rows then go to the store one by one in file order.
//
// run_import() reports every refused row on `out` as "line N: REASON", then a summary
// "A added, R rejected" (with ", U updated" and ", P already present" when not 0, and a line
// "M media references dropped" before it for the flash-card export). A number already present
// is found by the store's add (error 2), in a dry run by a look-up (and among the rows the dry
// run has passed). A row without a number whose question equals, byte for byte, one already in
// the class (or added before it) is skipped as already present, or with `update` rewrites that
// question's answer when it differs; else it takes the class's last number + 1 at the moment
// it is added, and when another copy takes that number first, the next one. With `progress`
// set, a progress line is redrawn on `progress` every few hundred rows and cleared at the end.
//
// Exit statuses: 0 every row added (or present), 1 some row refused or a store error, 2 input
// unreadable, not text, of unknown format, or a flash-card export with a bad header or without
// a class.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "admin/questions.h"
#include "interchange/import_parse.h"

namespace admin {

using interchange::TableFormat;

enum class ImportFormat { kTsv, kCsv, kAnki };

struct ImportOptions {
  std::string base;   // the file set
  std::string input;  // file name, "-" for standard input
  // --format; unset: the flash-card export when the input starts with its header lines, else
  // `by_name`, else the input is refused as of unknown format.
  std::optional<ImportFormat> format;
  std::optional<ImportFormat> by_name;  // what the file name's extension tells
  std::optional<ClassCode> cls;         // --class: rows carry no class code
  bool dry_run = false;
  bool update = false;  // a row without a number whose question is present rewrites the answer
};

int run_import(const ImportOptions& options, std::FILE* out, std::FILE* err, std::FILE* progress);

// Every question (of `cls` when given) in key order on `out`: CLASS, NUMBER, QUESTION, ANSWER,
// or without the class when `cls` is given, so that the output imports back unchanged.
int run_export(const std::string& base, const std::optional<ClassCode>& cls, TableFormat format,
               std::FILE* out, std::FILE* err);

}  // namespace admin
