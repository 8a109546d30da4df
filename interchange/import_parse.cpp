#include "interchange/import_parse.h"

#include "interchange/csv.h"
#include "question/rules.h"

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

// The length of the well-formed UTF-8 sequence at s[i], or 0 when there is none.
size_t utf8_length_at(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  size_t len = 0;
  uint32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07u;
  } else {
    return 0;  // a continuation byte first, an overlong lead (C0, C1), or F5 and above
  }
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t len = utf8_length_at(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string not_text_reason(std::string_view bytes) {
  constexpr size_t kSample = 64 * 1024;
  const size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos)
    return "it holds a NUL byte (at byte " + std::to_string(nul) + ")";
  const std::string_view sample = bytes.substr(0, kSample);
  size_t bad = 0;
  for (size_t i = 0; i < sample.size();) {
    const size_t len = utf8_length_at(sample, i);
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
