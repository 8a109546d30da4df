// drillpad-admin's import and export: questions from a TSV or CSV file, the flash-card tool's
// plain-text export (interchange/anki_text.h) or its packages (interchange/anki_package.h,
// when built in) into the question file set, and out of it as TSV, CSV, that plain text or a
// package.
//
// Both open the file set once, in its shared modes, through QuestionFiles, so they run while
// copies of the program use the same files; the store's own locks serialise the changes. An
// import goes in named steps: read the input whole; parse it whole (a package is read whole
// and refused whole when anything in it is bad; a text is refused whole when it is not text,
// not_text_reason) into rows; then each row, in file order (a package's in note, then
// template order), is matched against its class and written; then the schedules; then the
// report.
//
// run_import() reports every refused or skipped row on `out` as "line N: REASON" (for a
// package "note ID card N: REASON"), then the media ("S sound references dropped", "I images
// kept as text") and a summary "A added, R rejected" (with ", U updated", ", P already
// present" and ", S skipped (I image occlusion, E empty)" when not 0). A numbered row whose
// number holds the same question is already present (with `update` its answer is rewritten
// when it differs); one whose number holds another question is refused. A row without a number
// whose question equals, byte for byte, one already in the class (or added before it) is
// already present, or with `update` rewrites that question's answer when it differs; else it
// takes the class's last number + 1 at the moment it is added, and when another copy takes
// that number first, the next one. Rows with an empty question or answer are skipped, with
// their reason; image occlusion cards are skipped and counted. With `with_schedule` each
// reviewed card's schedule becomes this user's review state of its question, unless that
// question has review state already. With `progress` set, a progress line is redrawn on
// `progress` every few hundred rows and cleared at the end.
//
// Exit statuses: 0 every row added, present or skipped, 1 some row refused or a store error,
// 2 input unreadable, not text, of unknown format, a flash-card export with a bad header, a
// bad package, or either without a class.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "admin/questions.h"
#include "interchange/import_parse.h"

namespace admin {

using interchange::TableFormat;

enum class ImportFormat { kTsv, kCsv, kAnki, kPackage };

// What import and decks say of a package when drillpad-admin was built without the libraries.
inline constexpr const char kNoPackages[] =
    "packages were not built into this drillpad-admin (build it with Debian's libzip-dev, "
    "libzstd-dev and libsqlite3-dev installed)";

struct ImportOptions {
  std::string base;   // the file set
  std::string input;  // file name, "-" for standard input
  // --format; unset: the flash-card export when the input starts with its header lines, else
  // `by_name`, else the input is refused as of unknown format.
  std::optional<ImportFormat> format;
  std::optional<ImportFormat> by_name;  // what the file name's extension tells
  std::optional<ClassCode> cls;         // --class: rows carry no class code
  bool dry_run = false;
  bool update = false;         // a question present whose answer differs gets the row's answer
  std::string deck;            // --deck: a package's cards of this deck and its subdecks only
  bool with_schedule = false;  // a package's reviewed cards' schedules become this user's
};

// The whole of `input` ("-": standard input) into `*bytes`; false with the system's reason.
bool read_all(const std::string& input, std::string* bytes, std::string* why);

int run_import(const ImportOptions& options, std::FILE* out, std::FILE* err, std::FILE* progress);

// The two ends of an export from `files` at `base`: the message when they do not open with
// error `e`, and the walk of every question (of `cls` when given) in key order, the files then
// closed; false, the walk's or the close's error said on `err`, when either failed.
void say_export_open_failure(const std::string& base, int16_t e, const QuestionFiles& files,
                             std::FILE* err);
bool export_each(QuestionFiles& files, const std::optional<ClassCode>& cls, std::FILE* err,
                 const std::function<void(const Question&)>& visit);

// CARDS<TAB>DECK for every deck of the package at `input` that holds cards, by name. 0, or 2
// for a file that is not a package this program reads.
int run_decks(const std::string& input, std::FILE* out, std::FILE* err);

// Every question (of `cls` when given) as a package of the flash-card tool at `path`, one deck
// per class (interchange/package_writer.h).
int run_export_package(const std::string& base, const std::optional<ClassCode>& cls,
                       const std::string& path, std::FILE* err);

// Every question (of `cls` when given) as the flash-card tool's plain text with its header
// lines: QUESTION, ANSWER and a deck column holding the class.
int run_export_anki_text(const std::string& base, const std::optional<ClassCode>& cls,
                         std::FILE* out, std::FILE* err);

// Every question (of `cls` when given) in key order on `out`: CLASS, NUMBER, QUESTION, ANSWER,
// or without the class when `cls` is given, so that the output imports back unchanged.
int run_export(const std::string& base, const std::optional<ClassCode>& cls, TableFormat format,
               std::FILE* out, std::FILE* err);

}  // namespace admin
