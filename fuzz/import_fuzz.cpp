// Fuzz harness: the import parsers (CSV records, TSV and CSV rows, the flash-card export with
// its HTML texts) and the checks each imported row goes through.
//
// The input is a CSV text, and the same bytes go through the other readers. Checks: a record
// read without a quoting error gives the same fields again when written back with csv_field
// and split a second time; every row accepted by either parser passes the text checks and,
// from the flash-card export, carries no number; plain text made from valid UTF-8 HTML is
// valid UTF-8; card templates and cloze deletions rendered from valid UTF-8 (the bytes as
// template and as field) are valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "admin/questions.h"
#include "fuzz/harness.h"
#include "interchange/anki_text.h"
#include "interchange/card_template.h"
#include "interchange/csv.h"
#include "interchange/import_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const interchange::CsvRecord& rec : interchange::split_csv(bytes)) {
    if (rec.line == 0) std::abort();
    const std::vector<std::string>& f = rec.fields;
    if (f.size() >= 1) {
      interchange::ClassCode cls{};
      interchange::parse_class(f[0], &cls);
    }
    if (f.size() >= 2) {
      int32_t number = 0;
      interchange::parse_number(f[1], &number);
    }
    for (size_t i = 2; i < f.size() && i < 4; ++i) {
      std::string text;
      if (interchange::unescape(f[i], &text).empty()) interchange::check_text(text);
    }
    if (!rec.error.empty() || (f.size() == 1 && f[0].empty())) continue;
    std::string line;
    for (size_t i = 0; i < f.size(); ++i)
      line += (i == 0 ? "" : ",") + interchange::csv_field(f[i]);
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
    const std::vector<interchange::CsvRecord> again = interchange::split_csv(line);
    if (again.size() != 1 || !again[0].error.empty() || again[0].fields != want) std::abort();
  }
  interchange::not_text_reason(bytes);
  const auto accepted = [](const interchange::ImportRow& row) {
    if (!row.rejected.empty()) return;
    if (row.question.empty() || row.answer.empty()) std::abort();
    if (!interchange::check_text(row.question).empty() ||
        !interchange::check_text(row.answer).empty())
      std::abort();
  };
  for (const interchange::TableFormat format :
       {interchange::TableFormat::kTsv, interchange::TableFormat::kCsv}) {
    for (const bool fixed : {false, true}) {
      for (const interchange::ImportRow& row : interchange::parse_import(bytes, format, fixed))
        accepted(row);
    }
  }
  interchange::looks_like_anki_text(bytes);
  const interchange::AnkiText anki = interchange::parse_anki_text(bytes);
  for (const interchange::ImportRow& row : anki.rows) {
    if (row.has_number) std::abort();
    accepted(row);
  }
  interchange::HtmlCounts media;
  const std::string text = interchange::html_to_text(bytes, &media);
  if (interchange::valid_utf8(bytes) && !interchange::valid_utf8(text)) std::abort();
  if (media.sounds + media.images > size) std::abort();

  const bool utf8 = interchange::valid_utf8(bytes);
  interchange::CardFields fields;
  fields.values = {{"Front", std::string(bytes)}, {"Back", "b"}};
  fields.cloze = 1;
  for (const interchange::Side side : {interchange::Side::kQuestion, interchange::Side::kAnswer}) {
    fields.side = side;
    bool found = false;
    const std::string shown[] = {interchange::render_template(bytes, fields),
                                 interchange::render_template("{{cloze:Front}}", fields),
                                 interchange::render_cloze(bytes, 2, side, &found),
                                 interchange::render_answer(bytes, fields, "q")};
    for (const std::string& s : shown) {
      if (utf8 && !interchange::valid_utf8(s)) std::abort();
    }
  }
  return 0;
}
