// drillpad-admin's import and export: questions from a TSV or CSV file into the question file
// set, and out of it in the same formats.
//
// Both open the file set once, in its shared modes, through QuestionFiles, so they run while
// copies of the program use the same files; the store's own locks serialise the changes. The
// input is read whole and parsed by parse_import() (tools/import_parse.h) before the first
// question is added; rows then go to the store one by one in file order.
//
// run_import() reports every refused row on `out` as "line N: REASON", then a summary
// "A added, R rejected". A number already present is found by the store's add (error 2), in a
// dry run by a look-up (and among the rows the dry run has passed). Rows without a number take
// the class's last number + 1 at the moment they are added; when another copy takes that
// number first, the row takes the next one. With `progress` set, a progress line is redrawn
// on `progress` every few hundred rows and cleared at the end.
//
// Exit statuses: 0 every row added, 1 some row refused or a store error, 2 input unreadable.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "tools/import_parse.h"
#include "tools/questions.h"

namespace admin {

struct ImportOptions {
  std::string base;              // the file set
  std::string input;             // file name, "-" for standard input
  TableFormat format = TableFormat::kTsv;
  std::optional<ClassCode> cls;  // --class: rows carry no class code
  bool dry_run = false;
};

int run_import(const ImportOptions& options, std::FILE* out, std::FILE* err,
               std::FILE* progress);

// Every question (of `cls` when given) in key order on `out`: CLASS, NUMBER, QUESTION, ANSWER,
// or without the class when `cls` is given, so that the output imports back unchanged.
int run_export(const std::string& base, const std::optional<ClassCode>& cls, TableFormat format,
               std::FILE* out, std::FILE* err);

}  // namespace admin
