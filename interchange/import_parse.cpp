#include "interchange/import_parse.h"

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

// One TSV line: split at tabs, then each field unescaped.
RawRow tsv_row(size_t line, std::string_view text) {
  RawRow row;
  row.line = line;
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
    const std::string why = unescape(std::string(raw), &field);
    if (!why.empty() && row.error.empty()) row.error = why;
    row.fields.push_back(std::move(field));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return row;
}

std::vector<RawRow> tsv_rows(std::string_view s) {
  std::vector<RawRow> rows;
  size_t line = 1;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view text = s.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (!text.empty()) rows.push_back(tsv_row(line, text));
    ++line;
    start = end + 1;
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

ImportRow to_import_row(RawRow raw, bool fixed_class) {
  ImportRow row;
  row.line = raw.line;
  if (!raw.error.empty()) {
    row.rejected = std::move(raw.error);
    return row;
  }
  std::vector<std::string>& f = raw.fields;
  const size_t n = f.size();
  if (fixed_class ? (n != 2 && n != 3) : n != 4) {
    row.rejected = field_count_error(n, fixed_class);
    return row;
  }
  size_t at = 0;
  if (!fixed_class) {
    row.rejected = parse_import_class(f[at++], &row.cls);
    if (!row.rejected.empty()) return row;
  }
  if (n - at == 3) {
    row.rejected = parse_number(f[at++], &row.number);
    if (!row.rejected.empty()) return row;
    row.has_number = true;
  }
  const char* const names[] = {"question ", "answer "};
  for (int i = 0; i < 2; ++i) {
    const std::string why = check_text(f[at + static_cast<size_t>(i)]);
    if (!why.empty()) {
      row.rejected = names[i] + why;
      return row;
    }
  }
  row.question = std::move(f[at]);
  row.answer = std::move(f[at + 1]);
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
    const size_t len = text::decode_utf8(sample, i).bytes;
    bad += len == 0;
    i += len == 0 ? 1 : len;
  }
  if (bad * 4 > sample.size())
    return std::to_string(bad) + " of its first " + std::to_string(sample.size()) +
           " bytes are not UTF-8";
  return {};
}

std::string parse_import_class(const std::string& text, ClassCode* out) {
  if (question::parse_table_class(text, out) == question::Refusal::kNone) return {};
  return "class code \"" + escape(text) + "\" is not 1 to " +
         std::to_string(question::kMaxClassLength) + " printable ASCII characters without blanks";
}

std::vector<ImportRow> parse_import(std::string_view bytes, TableFormat format, bool fixed_class) {
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    bytes.remove_prefix(kByteOrderMark.size());
  std::vector<RawRow> raw = format == TableFormat::kCsv ? csv_rows(bytes) : tsv_rows(bytes);
  std::vector<ImportRow> rows;
  rows.reserve(raw.size());
  for (RawRow& r : raw) rows.push_back(to_import_row(std::move(r), fixed_class));
  return rows;
}

}  // namespace interchange
