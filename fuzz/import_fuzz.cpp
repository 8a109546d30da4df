// Fuzz harness: the import parsers (CSV records, TSV and CSV rows, the flash-card export with
// its HTML texts) and the checks each imported row goes through.
//
// The input is a CSV text, and the same bytes go through the other readers. Checks: a record
// read without a quoting error gives the same fields again when written back with csv_field
// and split a second time; every row accepted by either parser passes the text checks and,
// from the flash-card export, carries no number; plain text made from valid UTF-8 HTML is
// valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/harness.h"
#include "tools/anki_text.h"
#include "tools/csv.h"
#include "tools/import_parse.h"
#include "tools/questions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const admin::CsvRecord& rec : admin::split_csv(bytes)) {
    if (rec.line == 0) std::abort();
    const std::vector<std::string>& f = rec.fields;
    if (f.size() >= 1) {
      admin::ClassCode cls{};
      admin::parse_class(f[0], &cls);
    }
    if (f.size() >= 2) {
      int32_t number = 0;
      admin::parse_number(f[1], &number);
    }
    for (size_t i = 2; i < f.size() && i < 4; ++i) {
      std::string text;
      if (admin::unescape(f[i], &text).empty()) admin::check_text(text);
    }
    if (!rec.error.empty() || (f.size() == 1 && f[0].empty())) continue;
    std::string line;
    for (size_t i = 0; i < f.size(); ++i) line += (i == 0 ? "" : ",") + admin::csv_field(f[i]);
    line += "\n";
    // A CR that csv_field puts in quotes comes back as the LF the reader keeps line breaks as.
    std::vector<std::string> want = f;
    for (std::string& field : want) {
      std::string lf;
      for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\r')
          lf += field[i];
        else if (i + 1 >= field.size() || field[i + 1] != '\n')
          lf += '\n';
      }
      field = std::move(lf);
    }
    const std::vector<admin::CsvRecord> again = admin::split_csv(line);
    if (again.size() != 1 || !again[0].error.empty() || again[0].fields != want) std::abort();
  }
  admin::not_text_reason(bytes);
  const auto accepted = [](const admin::ImportRow& row) {
    if (!row.rejected.empty()) return;
    if (!admin::check_text(row.question).empty() || !admin::check_text(row.answer).empty())
      std::abort();
  };
  for (const admin::TableFormat format : {admin::TableFormat::kTsv, admin::TableFormat::kCsv}) {
    for (const bool fixed : {false, true}) {
      for (const admin::ImportRow& row : admin::parse_import(bytes, format, fixed)) accepted(row);
    }
  }
  admin::looks_like_anki_text(bytes);
  const admin::AnkiText anki = admin::parse_anki_text(bytes);
  for (const admin::ImportRow& row : anki.rows) {
    if (row.has_number) std::abort();
    accepted(row);
  }
  size_t media = 0;
  const std::string text = admin::html_to_text(bytes, &media);
  if (admin::valid_utf8(bytes) && !admin::valid_utf8(text)) std::abort();
  if (media > size) std::abort();
  return 0;
}
