#include "interchange/csv.h"

namespace interchange {

std::vector<CsvRecord> split_csv(std::string_view s, const CsvDialect& dialect) {
  const char sep = dialect.separator;
  std::vector<CsvRecord> records;
  const size_t n = s.size();
  size_t pos = 0;
  size_t line = 1;
  // True at pos when a record or a field ends there: LF, CRLF, a lone CR or the end.
  auto at_line_end = [&](size_t p) { return p >= n || s[p] == '\n' || s[p] == '\r'; };
  // The length of the line break at pos.
  auto break_length = [&](size_t p) {
    return s[p] == '\r' && p + 1 < n && s[p + 1] == '\n' ? 2 : 1;
  };
  while (pos < n) {
    if (at_line_end(pos)) {  // an empty line
      pos += break_length(pos);
      ++line;
      continue;
    }
    if (dialect.comment_lines && s[pos] == '#') {
      while (!at_line_end(pos)) ++pos;
      if (pos < n) pos += break_length(pos);
      ++line;
      continue;
    }
    CsvRecord rec;
    rec.line = line;
    for (;;) {
      std::string field;
      if (pos < n && s[pos] == '"' && dialect.quotes) {
        ++pos;
        bool closed = false;
        while (pos < n) {
          const char c = s[pos];
          if (c == '"') {
            if (pos + 1 < n && s[pos + 1] == '"') {
              field += '"';
              pos += 2;
              continue;
            }
            ++pos;
            closed = true;
            break;
          }
          if (c == '\r' || c == '\n') {
            // CRLF, LF and a lone CR are all one LF and one line, as at_line_end.
            ++line;
            field += '\n';
            pos += break_length(pos);
            continue;
          }
          field += c;
          ++pos;
        }
        if (!closed && rec.error.empty())
          rec.error = "a quoted field is not closed before the end of the input";
        if (closed && pos < n && s[pos] != sep && !at_line_end(pos)) {
          if (rec.error.empty()) rec.error = "text follows a closing quote inside a field";
          // Read the rest of the field as plain text, so the next record starts in the right place.
          while (pos < n && s[pos] != sep && !at_line_end(pos)) field += s[pos++];
        }
      } else {
        while (pos < n && s[pos] != sep && !at_line_end(pos)) {
          if (s[pos] == '"' && dialect.quotes && rec.error.empty())
            rec.error = "a quote inside a field that does not start with one";
          field += s[pos++];
        }
      }
      rec.fields.push_back(std::move(field));
      if (pos < n && s[pos] == sep) {
        ++pos;
        continue;
      }
      if (pos < n) {  // the line break that ends the record
        pos += break_length(pos);
        ++line;
      }
      break;
    }
    records.push_back(std::move(rec));
  }
  return records;
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace interchange
