/*
 * Parses a flash-card text export into rows of question and answer. Leading # lines are consumed
 * as a header that sets the separator, the HTML flag and the columns to leave out; the remaining
 * text goes to the CSV splitter, and each record becomes one row. A bad header value ends the
 * parse with an error for the file, while a bad record only marks its own row as rejected.
 */
#include "interchange/anki_text.h"

#include <cstdint>
#include <set>

#include "interchange/csv.h"
#include "interchange/html_text.h"

namespace interchange {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Header keys the export writes; the first line holding one of them tells the format.
constexpr std::string_view kKeys[] = {
    "separator",   "html",    "tags column", "deck column", "notetype column",
    "guid column", "columns", "tags",        "notetype",    "deck"};

std::string_view strip_bom(std::string_view s) {
  if (s.substr(0, kByteOrderMark.size()) == kByteOrderMark) s.remove_prefix(kByteOrderMark.size());
  return s;
}

// Changes ASCII letters only, so the bytes of UTF-8 characters pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
  return out;
}

// The key of a header line "#key:value" when it is one the export writes, else empty.
std::string_view known_key(std::string_view line) {
  if (line.empty() || line[0] != '#') return {};
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  // For "#Tags Column:3" the colon is at 12, so the 11 characters after the # are compared, in
  // lower case.
  const std::string key = lower(line.substr(1, colon - 1));
  for (std::string_view k : kKeys) {
    // Returns the table's own text, not a view of the line, so it stays valid however long the
    // caller keeps it.
    if (key == k) return k;
  }
  return {};
}

std::string parse_separator(std::string_view v, char* out) {
  const struct {
    const char* word;
    char c;
  } words[] = {{"tab", '\t'},  {"comma", ','}, {"semicolon", ';'},
               {"space", ' '}, {"pipe", '|'},  {"colon", ':'}};
  const std::string w = lower(v);
  for (const auto& e : words) {
    if (w == e.word) {
      *out = e.c;
      return {};
    }
  }
  // A double quote is refused because it is the CSV quote character.
  if (v.size() == 1 && v[0] != '"') {
    *out = v[0];
    return {};
  }
  return "#separator: \"" + escape(std::string(v)) +
         "\" is not tab, comma, semicolon, space, pipe, colon or one character";
}

std::string parse_column(std::string_view key, std::string_view v, size_t* out) {
  size_t n = 0;
  // Six digits at most keep the number far from overflow. The sum is meaningless once a non-digit
  // is seen, but `ok` is then false and it is never used.
  bool ok = !v.empty() && v.size() <= 6;
  for (char c : v) {
    ok = ok && c >= '0' && c <= '9';
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  // Zero is refused because the result is 0-based: "3" gives 2, while 0 would wrap.
  if (!ok || n == 0)
    return "#" + std::string(key) + ": \"" + escape(std::string(v)) +
           "\" is not a column number from 1";
  *out = n - 1;
  return {};
}

}  // namespace

bool looks_like_anki_text(std::string_view bytes) {
  const std::string_view s = strip_bom(bytes);
  std::string_view line = s.substr(0, s.find('\n'));
  return !known_key(line).empty();
}

AnkiText parse_anki_text(std::string_view bytes) {
  AnkiText file;
  std::string_view s = strip_bom(bytes);
  char separator = '\t';
  bool html = false;
  std::set<size_t> dropped;  // 0-based columns that hold no text of the card
  size_t header_lines = 0;
  // A # line without a known key is skipped but still counted.
  while (!s.empty() && s[0] == '#') {
    const size_t lf = s.find('\n');
    std::string_view line = s.substr(0, lf);
    s.remove_prefix(lf == std::string_view::npos ? s.size() : lf + 1);
    ++header_lines;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view key = known_key(line);
    // Without a colon, npos + 1 is 0 and the value is the whole line; the key is then empty, so it
    // goes unused.
    const std::string_view value = line.substr(line.find(':') + 1);
    std::string why;
    if (key == "separator") {
      why = parse_separator(value, &separator);
    } else if (key == "html") {
      const std::string v = lower(value);
      if (v == "true" || v == "false")
        html = v == "true";
      else
        why = "#html: \"" + escape(std::string(value)) + "\" is not true or false";
    } else if (key.size() > 7 && key.substr(key.size() - 7) == " column") {
      // Reached by the tags, deck, notetype and guid column keys; "columns" is only seven
      // characters long and does not match. "#tags column:3" drops index 2.
      size_t column = 0;
      why = parse_column(key, value, &column);
      dropped.insert(column);
    }
    if (!why.empty()) {
      file.error = "line " + std::to_string(header_lines) + ": " + why;
      return file;
    }
  }

  // Quotes are the export's own only when its header says it is one; a bare tab-separated deck
  // keeps them as text.
  const CsvDialect dialect{separator, true, header_lines > 0};
  for (CsvRecord& rec : split_csv(s, dialect)) {
    ImportRow row;
    // The splitter never saw the header, so its lines are added back to give the line in the file.
    row.line = rec.line + header_lines;
    row.rejected = std::move(rec.error);
    std::vector<std::string> texts;
    for (size_t i = 0; i < rec.fields.size(); ++i) {
      // Checked on dropped columns too, so a bad byte there also rejects the row. The first reason
      // found is kept.
      if (row.rejected.empty() && !valid_utf8(rec.fields[i]))
        row.rejected = "the row is not valid UTF-8";
      if (dropped.count(i) == 0) texts.push_back(std::move(rec.fields[i]));
    }
    if (row.rejected.empty() && texts.size() < 2)
      row.rejected = std::to_string(texts.size()) + " text " +
                     (texts.size() == 1 ? "field" : "fields") +
                     ", expected a question and an answer";
    if (row.rejected.empty() && html) {
      // Only the first two texts are used, so later ones are not converted. Media collects across
      // the whole file.
      for (size_t i = 0; i < 2; ++i) texts[i] = html_to_text(texts[i], &file.media);
    }
    if (row.rejected.empty()) take_texts(std::move(texts[0]), std::move(texts[1]), &row);
    // Rejected rows are kept as well, with their line and reason.
    file.rows.push_back(std::move(row));
  }
  return file;
}

}  // namespace interchange
