// The flash-card tool's plain-text export ("Notes in Plain Text" and "Cards in Plain Text",
// a .txt file) read into import rows: a pure function over the file's bytes, as parse_import()
// in interchange/import_parse.h, with no store and no I/O.
//
// The file starts with header lines "#key:value":
//   #separator:  tab, comma, semicolon, space, pipe or colon as a word, or one character;
//                tab without this line
//   #html:       true or false; with true the texts are HTML (see html_to_text)
//   #tags column:, #deck column:, #notetype column:, #guid column:  a 1-based column that
//                holds no text of the card and is dropped
//   #columns:, #tags:  column names and tags for every note; read past
// Other "#key:" lines are skipped. A bad value for a known key refuses the whole file. After
// the header come the notes, one per record, with CSV quoting (double quotes, "" inside) and
// the separator; later lines that start with '#' are comments. Of the columns not dropped the
// first is the question and the second the answer; more are dropped. Rows carry neither class
// nor number: the caller gives the class, and numbers follow the class's last question.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/import_parse.h"

namespace interchange {

struct AnkiText {
  std::string error;  // empty, or why the whole file is refused
  std::vector<ImportRow> rows;
  size_t media_dropped = 0;  // [sound:...] and <img> references taken out of the texts
};

// True when the bytes (a byte-order mark skipped) start with a header line of that export.
bool looks_like_anki_text(std::string_view bytes);

AnkiText parse_anki_text(std::string_view bytes);

// An HTML text of the export as plain text: <br> is a line break; <div>, </div>, <p> and </p>
// start a new line unless one has just begun; line breaks at the very end are dropped; other
// tags are dropped; &amp; &lt; &gt; &quot; &apos; &#39; &nbsp; (a plain blank), &#NN; and
// &#xHH; are decoded, unknown or invalid ones kept as written. [sound:...] and <img ...> are
// dropped and counted in `*media`.
std::string html_to_text(std::string_view html, size_t* media);

}  // namespace interchange
