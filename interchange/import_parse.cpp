/*
 * Turns the bytes of a table into import rows in two stages. A splitter for the format cuts them
 * into raw rows of fields, each with its line and perhaps an error; one conversion shared by both
 * formats then tests for a header, the field count, the class, the number and the texts, in that
 * order. The first reason found ends a row's conversion, and the rows behind it go on.
 */
#include "interchange/import_parse.h"

#include <cstdint>

#include "interchange/csv.h"
#include "question/rules.h"
#include "text/utf8.h"

namespace interchange {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The fields of one row after splitting and unescaping, or why the row is refused.
struct RawRow {
  size_t line = 0;
  std::vector<std::string> fields;
  std::string error;
};

// A TSV class field: its text form (question/rules.h) as it is, \xHH escapes and all; a doubled
// backslash, as files written before the form was printed bare have it, is one.
std::string tsv_class_field(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    out += raw[i];
    // The first backslash of a pair is already copied, so stepping over the second leaves one.
    // Three in a row give two: the pair shrinks to one and the third stands alone.
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') ++i;
  }
  return out;
}

// One TSV line: split at tabs, then each field unescaped, the class field (`class_field`, or
// none when past the fields) by its own form.
RawRow tsv_row(size_t line, std::string_view text, size_t class_field) {
  RawRow row;
  row.line = line;
  // Checked on the whole line before the split, so a refused row comes back without fields;
  // to_import_row looks at the error before it touches them.
  if (!valid_utf8(text)) {
    row.error = "the row is not valid UTF-8";
    return row;
  }
  size_t start = 0;
  for (;;) {
    const size_t tab = text.find('\t', start);
    const std::string_view raw =
        text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    std::string field;
    // The number of fields stored so far is the index of this one, which is why a field is pushed
    // below even when its escapes are broken.
    if (row.fields.size() == class_field) {
      field = tsv_class_field(raw);
    } else if (const std::string why = unescape(std::string(raw), &field);
               !why.empty() && row.error.empty()) {
      row.error = why;
    }
    row.fields.push_back(std::move(field));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return row;
}

std::vector<RawRow> tsv_rows(std::string_view s, size_t class_field) {
  std::vector<RawRow> rows;
  size_t line = 1;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view text = s.substr(start, end - start);
    if (!text.empty()) rows.push_back(tsv_row(line, text, class_field));
    ++line;
    start = end + (s.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  return rows;
}

std::vector<RawRow> csv_rows(std::string_view s) {
  std::vector<RawRow> rows;
  for (CsvRecord& rec : split_csv(s)) {
    RawRow row;
    row.line = rec.line;
    row.error = std::move(rec.error);
    for (const std::string& f : rec.fields) {
      if (row.error.empty() && !valid_utf8(f)) row.error = "the row is not valid UTF-8";
    }
    row.fields = std::move(rec.fields);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string field_count_error(size_t got, bool fixed_class) {
  return std::to_string(got) + (got == 1 ? " field" : " fields") +
         (fixed_class ? ", expected 2 (question, answer) or 3 (number, question, answer)"
                      : ", expected 4 (class, number, question, answer)");
}

// Whether the first row of a file with a fixed class names its columns.
bool is_header(const std::vector<std::string>& f) {
  const auto lower_trimmed = [](const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && s[a] == ' ') ++a;
    while (b > a && s[b - 1] == ' ') --b;
    std::string out = s.substr(a, b - a);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
    return out;
  };
  if (f.size() != 2 && f.size() != 3) return false;
  const std::string first = lower_trimmed(f[0]), second = lower_trimmed(f[1]);
  return (first == "front" && second == "back") || (first == "question" && second == "answer");
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

ImportRow to_import_row(RawRow raw, bool fixed_class, bool first) {
  ImportRow row;
  row.line = raw.line;
  if (!raw.error.empty()) {
    row.rejected = std::move(raw.error);
    return row;
  }
  std::vector<std::string>& f = raw.fields;
  const size_t n = f.size();
  if (fixed_class && first && is_header(f)) {
    row.skipped = Skip::kHeader;
    row.rejected = "a header naming the columns, skipped";
    return row;
  }
  if (fixed_class ? (n != 2 && n != 3) : n != 4) {
    row.rejected = field_count_error(n, fixed_class);
    return row;
  }
  // Index of the next field to use. Once the class is taken, 4 fields leave 3, so the test for a
  // number below serves both layouts.
  size_t at = 0;
  if (!fixed_class) {
    row.rejected = parse_import_class(f[at++], &row.cls);
    if (!row.rejected.empty()) return row;
  }
  // With a fixed class, three fields are NUMBER, QUESTION, ANSWER when the first is a number
  // and QUESTION, ANSWER, TAGS when it is not.
  if (n - at == 3 && (!fixed_class || all_digits(f[at]) || f[at].find_first_of("-+") == 0)) {
    // A leading sign sends the field here too, so "-3" is judged as a number and does not become a
    // question.
    row.rejected = parse_number(f[at++], &row.number);
    if (!row.rejected.empty()) return row;
    row.has_number = true;
  }
  take_texts(std::move(f[at]), std::move(f[at + 1]), &row);
  return row;
}

}  // namespace

std::string not_text_reason(std::string_view bytes) {
  constexpr size_t kSample = 64 * 1024;
  const size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos)
    return "it holds a NUL byte (at byte " + std::to_string(nul) + ")";
  const std::string_view sample = bytes.substr(0, kSample);
  size_t bad = 0;
  for (size_t i = 0; i < sample.size();) {
    // A length of 0 marks a malformed place; the scan then moves on by one byte, so a broken
    // sequence is weighed by its bytes.
    const size_t len = text::decode_utf8(sample, i).bytes;
    bad += len == 0;
    i += len == 0 ? 1 : len;
  }
  // Of 100 bytes, 25 bad ones pass and 26 refuse the input; an empty input passes.
  if (bad * 4 > sample.size())
    return std::to_string(bad) + " of its first " + std::to_string(sample.size()) +
           " bytes are not UTF-8";
  return {};
}

void take_texts(std::string question, std::string answer, ImportRow* row) {
  const char* const names[] = {"question ", "answer "};
  const std::string* texts[] = {&question, &answer};
  // Both texts are checked before either is tested for being empty, so an empty question with a
  // refused answer is rejected and not skipped.
  for (int i = 0; i < 2; ++i) {
    const std::string why = check_text(*texts[i]);
    if (!why.empty()) {
      row->rejected = names[i] + why;
      return;
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (texts[i]->empty()) {
      row->skipped = Skip::kEmpty;
      row->rejected = std::string(i == 0 ? "the question" : "the answer") + " is empty";
      return;
    }
  }
  row->question = std::move(question);
  row->answer = std::move(answer);
}

std::string parse_import_class(const std::string& text, ClassCode* out) {
  // The rule of every command: the same words for the same refusal.
  return parse_class(text, out);
}

std::vector<ImportRow> parse_import(std::string_view bytes, TableFormat format, bool fixed_class) {
  // The mark has to go before the split, or it would stick to the first field and hide a header, a
  // class or a number there.
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    bytes.remove_prefix(kByteOrderMark.size());
  const size_t class_field = fixed_class ? SIZE_MAX : 0;
  std::vector<RawRow> raw =
      format == TableFormat::kCsv ? csv_rows(bytes) : tsv_rows(bytes, class_field);
  std::vector<ImportRow> rows;
  rows.reserve(raw.size());
  for (RawRow& r : raw) rows.push_back(to_import_row(std::move(r), fixed_class, rows.empty()));
  return rows;
}

}  // namespace interchange
