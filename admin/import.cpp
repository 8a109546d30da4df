#include "admin/import.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "admin/file_hints.h"
#include "interchange/anki_text.h"
#include "interchange/csv.h"
#include "question/location.h"
#include "store/errors.h"

namespace admin {

using interchange::AnkiText;
using interchange::csv_field;
using interchange::ImportRow;
using interchange::looks_like_anki_text;
using interchange::not_text_reason;
using interchange::parse_anki_text;
using interchange::parse_import;
using interchange::parse_import_class;
namespace {

constexpr size_t kProgressEvery = 250;
// Rows without a number retry this often when other copies keep taking the next number.
constexpr int kNumberAttempts = 100;
// Rows added between a close and a new open of the files (see below).
constexpr size_t kRowsPerOpen = 1000;

bool read_all(const std::string& input, std::string* bytes, std::string* why) {
  std::FILE* f = input == "-" ? stdin : std::fopen(input.c_str(), "rb");
  if (f == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->append(buf, n);
  const bool failed = std::ferror(f) != 0;
  if (failed) *why = std::strerror(errno);
  if (f != stdin) std::fclose(f);
  return !failed;
}

std::string describe(const ClassCode& cls, int32_t number) {
  return "question " + question::class_text(cls) + " " + std::to_string(number);
}

// The progress line on a terminal: redrawn in place, cleared before other output and at the end.
class Progress {
 public:
  Progress(std::FILE* to, size_t total) : to_(to), total_(total) {}
  void update(size_t done) {
    if (to_ == nullptr || done % kProgressEvery != 0) return;
    std::fprintf(to_, "\rimport: %zu of %zu rows", done, total_);
    std::fflush(to_);
    shown_ = true;
  }
  void clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", to_);
    std::fflush(to_);
    shown_ = false;
  }

 private:
  std::FILE* to_;
  size_t total_;
  bool shown_ = false;
};

// The questions of a class already in the files (or added by this import), by their text.
struct Present {
  int32_t number = 0;
  std::string answer;
};
using PresentByText = std::map<std::string, Present>;

std::string count_of(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int run_import(const ImportOptions& o, std::FILE* out, std::FILE* err, std::FILE* progress) {
  std::string bytes, why;
  if (!read_all(o.input, &bytes, &why)) {
    std::fprintf(err, "drillpad-admin: import: cannot read %s: %s\n", o.input.c_str(), why.c_str());
    return 2;
  }
  const std::string not_text = not_text_reason(bytes);
  if (!not_text.empty()) {
    std::fprintf(err, "drillpad-admin: import: %s is not a text file: %s; nothing imported\n",
                 o.input.c_str(), not_text.c_str());
    return 2;
  }
  std::optional<ImportFormat> format = o.format;
  if (!format && looks_like_anki_text(bytes)) format = ImportFormat::kAnki;
  if (!format) format = o.by_name;
  if (!format) {
    std::fprintf(err,
                 "drillpad-admin: import: cannot tell the format of \"%s\"; give --format "
                 "tsv|csv|anki\n",
                 o.input.c_str());
    return 2;
  }
  std::vector<ImportRow> rows;
  size_t media_dropped = 0;
  if (*format == ImportFormat::kAnki) {
    if (!o.cls) {
      std::fprintf(err,
                   "drillpad-admin: import: %s is a flash-card export, whose notes carry no "
                   "class: give --class CLASS\n",
                   o.input.c_str());
      return 2;
    }
    AnkiText anki = parse_anki_text(bytes);
    if (!anki.error.empty()) {
      std::fprintf(err, "drillpad-admin: import: %s: %s; nothing imported\n", o.input.c_str(),
                   anki.error.c_str());
      return 2;
    }
    rows = std::move(anki.rows);
    media_dropped = anki.media_dropped;
  } else {
    rows =
        parse_import(bytes, *format == ImportFormat::kCsv ? TableFormat::kCsv : TableFormat::kTsv,
                     o.cls.has_value());
  }
  bytes.clear();

  QuestionFiles files(o.base);
  if (const int16_t e = files.open()) {
    if (!files.problem().empty()) {
      std::fprintf(err, "drillpad-admin: import: %s\n", files.problem().c_str());
    } else {
      std::fprintf(err, "drillpad-admin: import: %s%s\n",
                   question::open_failure_text(o.base, e, files.system_error()).c_str(),
                   file_hint(e, files.system_error() == ENOENT).c_str());
    }
    return 1;
  }
  // A dry run writes nothing, so it remembers what it would have added.
  std::set<std::pair<ClassCode, int32_t>> planned;
  std::map<ClassCode, int32_t> planned_last;
  // Read once per class, when its first row without a number comes.
  std::map<ClassCode, PresentByText> present;
  size_t added = 0, updated = 0, already = 0, rejected = 0;
  Progress bar(progress, rows.size());

  for (size_t i = 0; i < rows.size(); ++i) {
    ImportRow& row = rows[i];
    const ClassCode cls = o.cls ? *o.cls : row.cls;
    std::string& refused = row.rejected;
    int16_t error = store::kOk;
    bool changed = false;  // added or updated
    bool found = false;    // a row without a number whose question is present

    PresentByText* same_class = nullptr;
    if (refused.empty() && !row.has_number) {
      auto it = present.find(cls);
      if (it == present.end()) {
        std::vector<Question> all;
        error = files.list(cls, &all);
        if (error == store::kOk) {
          it = present.emplace(cls, PresentByText()).first;
          for (Question& q : all) it->second.emplace(q.question, Present{q.number, q.answer});
        }
      }
      if (it != present.end()) {
        same_class = &it->second;
        const auto known = same_class->find(row.question);
        found = known != same_class->end();
        if (found && (!o.update || known->second.answer == row.answer)) {
          ++already;
        } else if (found) {
          if (!o.dry_run)
            error = files.rewrite(cls, known->second.number, row.question, row.answer);
          if (error == store::kOk) {
            known->second.answer = row.answer;
            ++updated;
            changed = true;
          }
        }
      }
    }

    const bool to_add = refused.empty() && error == store::kOk && !found;
    for (int attempt = 0; to_add && refused.empty() && attempt < kNumberAttempts; ++attempt) {
      int32_t number = row.number;
      if (!row.has_number) {
        error = files.next_number(cls, &number, &refused);
        if (error != store::kOk || !refused.empty()) break;
        if (o.dry_run) {
          const auto last = planned_last.find(cls);
          if (last != planned_last.end() && last->second >= number) {
            if (last->second == INT32_MAX) {
              refused = "the class's last question number 2147483647 has no successor";
              break;
            }
            number = last->second + 1;
          }
        }
      }
      if (o.dry_run) {
        Question q;
        error = files.show(cls, number, &q);
        if (error == store::kOk || planned.count({cls, number}) != 0) {
          error = store::kDuplicateKey;
        } else if (error == store::kNotFound) {
          error = store::kOk;
          planned.insert({cls, number});
          int32_t& last = planned_last[cls];
          if (number > last) last = number;
        }
      } else {
        error = files.add(cls, number, row.question, row.answer);
      }
      if (error == store::kDuplicateKey) {
        if (row.has_number) {
          refused = describe(cls, number) + " exists already";
          error = store::kOk;
          break;
        }
        continue;  // another copy took the number meanwhile: take the next one
      }
      if (error == store::kOk) {
        ++added;
        changed = true;
        const auto known = present.find(cls);
        if (known != present.end())
          known->second.emplace(row.question, Present{number, row.answer});
      }
      break;
    }
    if (refused.empty() && error == store::kDuplicateKey)
      refused = "no free number after the class's last question after " +
                std::to_string(kNumberAttempts) + " attempts";
    else if (refused.empty() && error != store::kOk)
      refused = "store error " + std::to_string(error) + ": " + store::error_text(error);
    if (refused.empty()) {
      // Every question added or rewritten keeps one byte lock until the files close, and each
      // lock request on the data file scans all locks held on it: a long import would slow
      // down with every row. Closing and opening again now and then releases them.
      if (changed && !o.dry_run && (added + updated) % kRowsPerOpen == 0) {
        int16_t e = files.close();
        if (e == store::kOk) e = files.open();
        if (e != store::kOk) {
          bar.clear();
          std::fprintf(out, "%zu added, %zu rejected\n", added, rejected);
          std::fprintf(err, "drillpad-admin: import: reopen after line %zu: error %d: %s\n",
                       row.line, e, store::error_text(e));
          return 1;
        }
      }
    } else {
      ++rejected;
      bar.clear();
      std::fprintf(out, "line %zu: %s\n", row.line, refused.c_str());
      std::fflush(out);
    }
    bar.update(i + 1);
  }
  bar.clear();
  const int16_t closed = files.close();
  if (media_dropped != 0)
    std::fprintf(out, "%s dropped\n",
                 count_of(media_dropped, "media reference", "media references").c_str());
  std::string summary = std::to_string(added) + (o.dry_run ? " to add" : " added");
  if (updated != 0)
    summary += ", " + std::to_string(updated) + (o.dry_run ? " to update" : " updated");
  if (already != 0) summary += ", " + std::to_string(already) + " already present";
  summary += ", " + std::to_string(rejected) + " rejected";
  if (o.dry_run) summary += " (dry run: nothing written)";
  std::fprintf(out, "%s\n", summary.c_str());
  if (closed != store::kOk) {
    std::fprintf(err, "drillpad-admin: import: close: error %d: %s\n", closed,
                 store::error_text(closed));
    return 1;
  }
  return rejected == 0 ? 0 : 1;
}

int run_export(const std::string& base, const std::optional<ClassCode>& cls, TableFormat format,
               std::FILE* out, std::FILE* err) {
  QuestionFiles files(base);
  if (const int16_t e = files.open()) {
    if (!files.problem().empty()) {
      std::fprintf(err, "drillpad-admin: export: %s\n", files.problem().c_str());
    } else {
      std::fprintf(err, "drillpad-admin: export: %s%s\n",
                   question::open_failure_text(base, e, files.system_error()).c_str(),
                   file_hint(e, files.system_error() == ENOENT).c_str());
    }
    return 1;
  }
  const int16_t e = files.each(cls ? &*cls : nullptr, [&](const Question& q) {
    std::vector<std::string> fields;
    if (!cls) fields.push_back(question::class_code_text(q.class_code));
    fields.push_back(std::to_string(q.number));
    fields.push_back(q.question);
    fields.push_back(q.answer);
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (format == TableFormat::kCsv) {
        if (i > 0) line += ',';
        line += csv_field(fields[i]);
      } else {
        if (i > 0) line += '\t';
        // A class code's text form is written as it is: it holds no tab or line break, and a
        // backslash in it only begins a \xHH escape (question/rules.h).
        line += !cls && i == 0 ? fields[i] : escape(fields[i]);
      }
    }
    line += format == TableFormat::kCsv ? "\r\n" : "\n";
    std::fwrite(line.data(), 1, line.size(), out);
  });
  const int16_t closed = files.close();
  if (e != store::kOk || closed != store::kOk) {
    const int16_t r = e != store::kOk ? e : closed;
    std::fprintf(err, "drillpad-admin: export: error %d: %s\n", r, store::error_text(r));
    return 1;
  }
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace admin
