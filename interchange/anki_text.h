// The flash-card tool's plain-text export ("Notes in Plain Text" and "Cards in Plain Text",
// a .txt file) read into import rows: a pure function over the file's bytes, as parse_import()
// in interchange/import_parse.h, with no store and no I/O.
//
// The file starts with header lines "#key:value":
//   #separator:  tab, comma, semicolon, space, pipe or colon as a word, or one character;
//                tab without this line
//   #html:       true or false; with true the texts are HTML (interchange/html_text.h)
//   #tags column:, #deck column:, #notetype column:, #guid column:  a 1-based column that
//                holds no text of the card and is dropped
//   #columns:, #tags:  column names and tags for every note; read past
// Other "#key:" lines are skipped. A bad value for a known key refuses the whole file. After
// the header come the notes, one per record, with CSV quoting (double quotes, "" inside) and
// the separator (a file without header lines has no quoting: a quote is text); later lines
// that start with '#' are comments. Of the columns not dropped the
// first is the question and the second the answer; more are dropped. Rows carry neither class
// nor number: the caller gives the class, and numbers follow the class's last question.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/html_text.h"
#include "interchange/import_parse.h"

namespace interchange {

struct AnkiText {
  std::string error;  // empty, or why the whole file is refused
  std::vector<ImportRow> rows;
  HtmlCounts media;  // sounds dropped and images kept as text, with #html:true
};

// True when the bytes (a byte-order mark skipped) start with a header line of that export.
bool looks_like_anki_text(std::string_view bytes);

AnkiText parse_anki_text(std::string_view bytes);

}  // namespace interchange
