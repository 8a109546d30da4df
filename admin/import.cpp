/*
 * Moves questions between a question file set and table, flash-card text or package input and
 * output. run_import() reads and parses the whole input before it opens the question files;
 * WriteStep then hands the rows one by one to Importer, which adds, rewrites or finds each
 * question. The question files are closed before the schedules go to the review files, which need
 * the question numbers settled by then. Importer remembers the questions it has read or planned
 * per class for one run. Both exports open the files, then let export_each() walk and close them
 * while a callback formats each question.
 */
#include "admin/import.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "admin/file_hints.h"
#include "interchange/anki_package.h"
#include "interchange/anki_text.h"
#include "interchange/csv.h"
#include "interchange/html_text.h"
#include "interchange/package_cards.h"
#include "question/location.h"
#include "store/errors.h"
#include "store/signal_guard.h"
#include "study/review_bank.h"
#include "study/review_bank_open.h"

namespace admin {

// "-" reads standard input. The bytes are appended to `*bytes`, and on a read error the part
// already read stays there, so the caller must go by the result.
bool read_all(const std::string& input, std::string* bytes, std::string* why) {
  std::FILE* f = input == "-" ? stdin : std::fopen(input.c_str(), "rb");
  if (f == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->append(buf, n);
  // The error flag and errno are taken before fclose(), which frees the stream and may change
  // errno. Standard input is not this function's to close.
  const bool failed = std::ferror(f) != 0;
  if (failed) *why = std::strerror(errno);
  if (f != stdin) std::fclose(f);
  return !failed;
}

using interchange::AnkiText;
using interchange::CardSchedule;
using interchange::csv_field;
using interchange::HtmlCounts;
using interchange::ImportRow;
using interchange::looks_like_anki_text;
using interchange::not_text_reason;
using interchange::parse_anki_text;
using interchange::parse_import;
using interchange::Skip;
namespace {

constexpr size_t kProgressEvery = 250;
// Rows without a number retry this often when other copies keep taking the next number.
constexpr int kNumberAttempts = 100;

std::string describe(const ClassCode& cls, int32_t number) {
  return "question " + question::class_text(cls) + " " + std::to_string(number);
}

// The progress line on a terminal: redrawn in place, cleared before other output and at the end.
class Progress {
 public:
  Progress(std::FILE* to, size_t total) : to_(to), total_(total) {}
  void update(size_t done) {
    // A null stream switches the progress line off. Otherwise it is drawn at rows 250, 500 and so
    // on, so a short import shows none.
    if (to_ == nullptr || done % kProgressEvery != 0) return;
    std::fprintf(to_, "\rimport: %zu of %zu rows", done, total_);
    std::fflush(to_);
    shown_ = true;
  }
  void clear() {
    // Nothing is sent unless a line is showing, so output without a progress line gets no escape
    // codes. The next update() draws it again.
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

// --- the steps: read, parse, match and write, schedules, report ---

// What the parse step hands on: the rows, and for a package each row's schedule.
struct Parsed {
  std::vector<ImportRow> rows;
  std::vector<std::optional<CardSchedule>> schedules;  // empty, or one per row
  HtmlCounts media;                                    // what became of the media in HTML texts
};

// Image occlusion and empty rows are reported together as skipped and stay out of `rejected`, so
// they do not make run_import() return 1.
struct Counts {
  size_t added = 0, updated = 0, already = 0, rejected = 0;
  size_t image_occlusion = 0, empty = 0;
};

std::string where(const ImportRow& row) {
  return row.place.empty() ? "line " + std::to_string(row.line) : row.place;
}

// Returns the status 2 so that a parse step can end with it; the question files are not open yet
// at that point.
int refuse_input(std::FILE* err, const ImportOptions& o, const std::string& why) {
  std::fprintf(err, "drillpad-admin: import: %s: %s; nothing imported\n", o.input.c_str(),
               why.c_str());
  return 2;
}

// Step 1: the whole input.
int read_step(const ImportOptions& o, std::string* bytes, std::FILE* err) {
  std::string why;
  if (!read_all(o.input, bytes, &why)) {
    std::fprintf(err, "drillpad-admin: import: cannot read %s: %s\n", o.input.c_str(), why.c_str());
    return 2;
  }
  return 0;
}

// Step 2 for a package: read whole, then its cards rendered into rows.
int parse_package(const ImportOptions& o, std::string_view bytes, Parsed* p, std::FILE* err) {
#ifdef DRILLPAD_HAVE_PACKAGES
  interchange::Collection collection;
  const std::string why = interchange::read_package(bytes, &collection);
  if (!why.empty()) return refuse_input(err, o, "not a package this program reads: " + why);
  interchange::PackageRows cards = interchange::package_rows(collection, o.deck);
  // Only a named deck makes an empty result an error. A package without cards and without --deck
  // goes on with zero rows.
  if (cards.rows.empty() && !o.deck.empty())
    return refuse_input(
        err, o,
        "no cards in deck \"" + o.deck + "\" (drillpad-admin decks " + o.input + " lists them)");
  for (interchange::PackageRow& r : cards.rows) {
    // Rows and schedules grow together, one schedule slot per row even when it is empty, because
    // WriteStep::row() looks up both with the same index.
    p->rows.push_back(std::move(r.row));
    p->schedules.push_back(r.schedule);
  }
  p->media = cards.media;
  return 0;
#else
  (void)bytes;
  (void)p;
  // A build without package support still recognizes a package, so the user gets this reason and
  // not a complaint about binary text.
  return refuse_input(err, o, kNoPackages);
#endif
}

// Step 2: the rows of the input in its format.
int parse_step(const ImportOptions& o, std::string bytes, Parsed* p, std::FILE* err) {
  // A format given in the options wins over everything. After it the content decides before the
  // name: zip bytes in a file named as a table are still read as a package.
  std::optional<ImportFormat> format = o.format;
  if (!format && interchange::looks_like_zip(bytes)) format = ImportFormat::kPackage;
  if (!format && o.by_name == ImportFormat::kPackage) format = ImportFormat::kPackage;
  // Both options need package data, so they are refused here and not silently ignored. When both
  // are given the message names --deck.
  if (format != ImportFormat::kPackage && (!o.deck.empty() || o.with_schedule)) {
    std::fprintf(err, "drillpad-admin: import: %s is not a package: %s is for packages only\n",
                 o.input.c_str(), o.deck.empty() ? "--with-schedule" : "--deck");
    return 2;
  }
  if (format == ImportFormat::kPackage) {
    if (!o.cls) {
      std::fprintf(err,
                   "drillpad-admin: import: %s is a package, whose cards carry no class: "
                   "give --class CLASS\n",
                   o.input.c_str());
      return 2;
    }
    return parse_package(o, bytes, p, err);
  }
  // This test must follow the package branch, since a package is binary and would be refused as
  // not being text.
  const std::string not_text = not_text_reason(bytes);
  if (!not_text.empty()) {
    std::fprintf(err, "drillpad-admin: import: %s is not a text file: %s; nothing imported\n",
                 o.input.c_str(), not_text.c_str());
    return 2;
  }
  // The flash-card text look of the content goes before the format suggested by the file name,
  // which is only the last resort.
  if (!format && looks_like_anki_text(bytes)) format = ImportFormat::kAnki;
  if (!format) format = o.by_name;
  if (!format) {
    std::fprintf(err,
                 "drillpad-admin: import: cannot tell the format of \"%s\"; give --format "
                 "tsv|csv|anki\n",
                 o.input.c_str());
    return 2;
  }
  if (*format == ImportFormat::kAnki) {
    if (!o.cls) {
      std::fprintf(err,
                   "drillpad-admin: import: %s is a flash-card export, whose notes carry no "
                   "class: give --class CLASS\n",
                   o.input.c_str());
      return 2;
    }
    AnkiText anki = parse_anki_text(bytes);
    if (!anki.error.empty()) return refuse_input(err, o, anki.error);
    p->rows = std::move(anki.rows);
    p->media = anki.media;
    return 0;
  }
  // The last argument tells the parser whether the class is already given by --class, in which
  // case the rows need not carry one.
  p->rows =
      parse_import(bytes, *format == ImportFormat::kCsv ? TableFormat::kCsv : TableFormat::kTsv,
                   o.cls.has_value());
  return 0;
}

// Step 3: each row matched against what its class holds, and written.
class Importer {
 public:
  // Only references are kept, so the options and the files must outlive the Importer.
  Importer(const ImportOptions& o, QuestionFiles* files) : o_(o), files_(*files) {}

  // Adds, rewrites or finds the row; `*number` the question it now is. `refused` set when it
  // is not taken; a store error is returned.
  int16_t take(const ImportRow& row, int32_t* number, std::string* refused);
  Counts counts;

 private:
  int16_t present_in(const ClassCode& cls, PresentByText** out);
  int16_t take_unnumbered(const ClassCode& cls, const ImportRow& row, int32_t* number,
                          std::string* refused);
  int16_t add_numbered(const ClassCode& cls, const ImportRow& row, std::string* refused);
  int16_t add_next(const ClassCode& cls, const ImportRow& row, int32_t* number,
                   std::string* refused);
  // The dry run's stand-in for an add: kDuplicateKey when the number is taken.
  int16_t plan(const ClassCode& cls, int32_t number);

  const ImportOptions& o_;
  QuestionFiles& files_;
  // A dry run writes nothing, so it remembers what it would have added.
  std::set<std::pair<ClassCode, int32_t>> planned_;
  // The highest number planned per class. add_next() needs it because the files do not change
  // during a dry run.
  std::map<ClassCode, int32_t> planned_last_;
  // Read once per class, when its first row without a number comes.
  std::map<ClassCode, PresentByText> present_;
};

// A class is listed once and kept. The pointer handed out stays valid while other classes are
// added, since std::map does not move its elements. A failed listing stores nothing, so the next
// row of that class tries again.
int16_t Importer::present_in(const ClassCode& cls, PresentByText** out) {
  auto it = present_.find(cls);
  if (it == present_.end()) {
    std::vector<Question> all;
    if (const int16_t e = files_.list(cls, &all)) return e;
    it = present_.emplace(cls, PresentByText()).first;
    // emplace() keeps the first entry for a text: if questions 4 and 9 are listed in that order
    // with the same text, a matching row is taken as 4.
    for (Question& q : all) it->second.emplace(q.question, Present{q.number, q.answer});
  }
  *out = &it->second;
  return store::kOk;
}

// A number counts as taken when it is stored or was planned earlier in this run. Any store error
// other than kNotFound is passed on, so a dry run also shows unreadable questions.
int16_t Importer::plan(const ClassCode& cls, int32_t number) {
  Question q;
  const int16_t e = files_.show(cls, number, &q);
  if (e == store::kOk || planned_.count({cls, number}) != 0) return store::kDuplicateKey;
  if (e != store::kNotFound) return e;
  planned_.insert({cls, number});
  int32_t& last = planned_last_[cls];
  // Rows may come in any order: planning 7 and then 3 leaves the last number at 7.
  if (number > last) last = number;
  return store::kOk;
}

int16_t Importer::take(const ImportRow& row, int32_t* number, std::string* refused) {
  // A class given in the options overrides the one in the row.
  const ClassCode cls = o_.cls ? *o_.cls : row.cls;
  if (!row.has_number) return take_unnumbered(cls, row, number, refused);
  *number = row.number;
  return add_numbered(cls, row, refused);
}

// A numbered row whose number holds the same question is present (its answer rewritten with
// --update); another question there refuses it.
int16_t Importer::add_numbered(const ClassCode& cls, const ImportRow& row, std::string* refused) {
  // The add itself tests whether the number is free, so no separate look before it can go stale
  // when another copy adds the same number.
  int16_t e =
      o_.dry_run ? plan(cls, row.number) : files_.add(cls, row.number, row.question, row.answer);
  if (e == store::kOk) {
    ++counts.added;
    PresentByText* known = nullptr;
    // Only a class whose questions were already read gets the row added to its map, so a later
    // unnumbered row with the same text is found present. The count() test keeps present_in() from
    // reading a class just for this.
    if (present_.count(cls) != 0 && present_in(cls, &known) == store::kOk)
      known->emplace(row.question, Present{row.number, row.answer});
    return e;
  }
  if (e != store::kDuplicateKey) return e;
  Question q;
  e = files_.show(cls, row.number, &q);
  if (e == store::kNotFound) e = store::kOk;  // planned in this dry run, not stored
  if (e != store::kOk) return e;
  if (q.question != row.question) {
    *refused = describe(cls, row.number) + " exists already";
    return store::kOk;
  }
  // Without --update a differing answer is left alone and still counts as present; with it, an
  // equal answer saves a needless write.
  if (!o_.update || q.answer == row.answer) {
    ++counts.already;
    return store::kOk;
  }
  if (!o_.dry_run) e = files_.rewrite(cls, row.number, row.question, row.answer);
  if (e == store::kOk) ++counts.updated;
  return e;
}

int16_t Importer::take_unnumbered(const ClassCode& cls, const ImportRow& row, int32_t* number,
                                  std::string* refused) {
  PresentByText* same_class = nullptr;
  if (const int16_t e = present_in(cls, &same_class)) return e;
  // An unnumbered row is matched by its exact question text, which is why importing the same list
  // twice adds nothing the second time.
  const auto known = same_class->find(row.question);
  if (known == same_class->end()) {
    const int16_t e = add_next(cls, row, number, refused);
    // add_next() can return kOk with a refusal text, so both must be checked before the row counts
    // as added.
    if (e == store::kOk && refused->empty()) {
      ++counts.added;
      // Remembering the new question makes a repeated row in the same input count as already
      // present, in a dry run too.
      same_class->emplace(row.question, Present{*number, row.answer});
    }
    return e;
  }
  *number = known->second.number;
  if (!o_.update || known->second.answer == row.answer) {
    ++counts.already;
    return store::kOk;
  }
  int16_t e = store::kOk;
  if (!o_.dry_run) e = files_.rewrite(cls, *number, row.question, row.answer);
  if (e == store::kOk) {
    // The remembered answer follows the rewrite, so a further row with the same question and
    // answer is not counted as a second update.
    known->second.answer = row.answer;
    ++counts.updated;
  }
  return e;
}

// The class's last number + 1 at the moment of the add; when another copy takes that number
// first, the next one.
int16_t Importer::add_next(const ClassCode& cls, const ImportRow& row, int32_t* number,
                           std::string* refused) {
  for (int attempt = 0; attempt < kNumberAttempts; ++attempt) {
    // A refusal from next_number() comes as text beside kOk, and retrying would not help, so it
    // ends the loop like an error.
    int16_t e = files_.next_number(cls, number, refused);
    if (e != store::kOk || !refused->empty()) return e;
    if (o_.dry_run) {
      const auto last = planned_last_.find(cls);
      // If the files end at 40, the first planned row takes 41. For the second, next_number()
      // offers 41 again, and the planned last number 41 moves it to 42.
      if (last != planned_last_.end() && last->second >= *number) {
        // Adding 1 to INT32_MAX would overflow a signed integer, which is undefined, so the end of
        // the range is refused first.
        if (last->second == INT32_MAX) {
          *refused = "the class's last question number 2147483647 has no successor";
          return store::kOk;
        }
        *number = last->second + 1;
      }
    }
    e = o_.dry_run ? plan(cls, *number) : files_.add(cls, *number, row.question, row.answer);
    // Only a taken number is worth another attempt; success and every other error leave at once.
    if (e != store::kDuplicateKey) return e;
  }
  *refused = "no free number after the class's last question after " +
             std::to_string(kNumberAttempts) + " attempts";
  return store::kOk;
}

// A reviewed card's schedule as this user's review state of question `number`.
struct ScheduleToWrite {
  study::ReviewKey key;
  CardSchedule schedule;
};

// Step 4: the schedules, once every row is in.
int schedule_step(const ImportOptions& o, const std::vector<ScheduleToWrite>& schedules,
                  std::FILE* out, std::FILE* err) {
  if (!o.with_schedule) return 0;
  // A dry run counts the schedules without opening the review files, because opening them would
  // make them on first use. Its count therefore includes questions that may turn out to have
  // review state already.
  if (o.dry_run || schedules.empty()) {
    std::fprintf(out, "%s%s\n", count_of(schedules.size(), "schedule", "schedules").c_str(),
                 o.dry_run ? " to carry over" : " carried over");
    return 0;
  }
  std::unique_ptr<study::ReviewBank> reviews;
  study::ReviewStatus s = study::open_review_bank(o.base, &reviews, &store::store_signal_bracket());
  size_t written = 0;
  // The loop ends at the first failure with its status in `s`; schedules put before that are not
  // taken back.
  for (size_t i = 0; s.ok() && i < schedules.size(); ++i) {
    const CardSchedule& c = schedules[i].schedule;
    study::CardState state;
    state.due = c.due;
    state.stability = c.stability;
    state.difficulty = c.difficulty;
    state.reps = c.reps;
    state.lapses = c.lapses;
    state.last_review = c.last_review;
    // Only the last review is handed over as an entry, whatever the card's count says: a card with
    // 12 reps still brings one.
    const study::ReviewEntry entry{c.last_review,
                                   c.last_failed ? study::Verdict::kFail : study::Verdict::kPass};
    // A question with review state of its own keeps it: the user's reviews here win.
    std::optional<study::ReviewRecord> current;
    s = reviews->get(schedules[i].key, &current);
    if (s.ok() && !current) {
      s = reviews->put(schedules[i].key, state, entry);
      ++written;
    }
  }
  // The bank is let go before anything is reported; `s` already holds the outcome.
  reviews.reset();
  if (!s.ok()) {
    std::fprintf(err, "drillpad-admin: import: the review files: %s\n", s.text().c_str());
    return 1;
  }
  std::fprintf(out, "%s carried over", count_of(written, "schedule", "schedules").c_str());
  // With 10 schedules of which 7 were written, the line reads "7 schedules carried over, 3 kept"
  // and the reason.
  if (written != schedules.size())
    std::fprintf(out, ", %zu kept (the question has review state already)",
                 schedules.size() - written);
  std::fputs("\n", out);
  return 0;
}

// Step 5: what became of the media, then the counts.
void report_step(const ImportOptions& o, const Parsed& p, const Counts& c, std::FILE* out) {
  if (p.media.sounds != 0)
    std::fprintf(out, "%s dropped\n",
                 count_of(p.media.sounds, "sound reference", "sound references").c_str());
  if (p.media.images != 0)
    std::fprintf(out, "%s kept as text\n", count_of(p.media.images, "image", "images").c_str());
  // The added and rejected counts are printed even at zero, the others only when they are not, as
  // in "3 added, 1 already present, 2 skipped (1 image occlusion, 1 empty), 0 rejected".
  std::string summary = std::to_string(c.added) + (o.dry_run ? " to add" : " added");
  if (c.updated != 0)
    summary += ", " + std::to_string(c.updated) + (o.dry_run ? " to update" : " updated");
  if (c.already != 0) summary += ", " + std::to_string(c.already) + " already present";
  if (c.image_occlusion + c.empty != 0) {
    std::string kinds;
    if (c.image_occlusion != 0) kinds = std::to_string(c.image_occlusion) + " image occlusion";
    if (c.empty != 0) kinds += (kinds.empty() ? "" : ", ") + std::to_string(c.empty) + " empty";
    summary += ", " + std::to_string(c.image_occlusion + c.empty) + " skipped (" + kinds + ")";
  }
  summary += ", " + std::to_string(c.rejected) + " rejected";
  if (o.dry_run) summary += " (dry run: nothing written)";
  std::fprintf(out, "%s\n", summary.c_str());
}

// Step 3 for one row: matched and written, or counted as what it is; false when the files
// could not be opened again (said on `err`).
struct WriteStep {
  // These references point to run_import()'s arguments and locals, so a WriteStep is used only
  // inside that call. The members are filled in declaration order there.
  const ImportOptions& o;
  const Parsed& parsed;
  QuestionFiles& files;
  Importer importer;
  std::vector<ScheduleToWrite> schedules;
  Progress bar;
  std::FILE* out;
  std::FILE* err;

  bool row(size_t i);
};

bool WriteStep::row(size_t i) {
  Counts& counts = importer.counts;
  const ImportRow& row = parsed.rows[i];
  // Starts as the parser's own reason for not taking the row; while it is not empty the row never
  // reaches the Importer.
  std::string refused = row.rejected;
  int32_t number = 0;
  if (row.skipped == Skip::kImageOcclusion) {
    ++counts.image_occlusion;  // counted, not named one by one
    refused.clear();
  } else if (!refused.empty()) {
    // Each comparison adds 0 or 1. An empty row is counted as skipped, yet its reason is still
    // printed below with its place in the input.
    counts.empty += row.skipped == Skip::kEmpty;
    counts.rejected += row.skipped == Skip::kNone;
  } else {
    const int16_t e = importer.take(row, &number, &refused);
    // A store error is charged to this row alone and the import goes on with the next one; the
    // final status is then 1.
    if (e != store::kOk) refused = "store error " + std::to_string(e) + ": " + store::error_text(e);
    counts.rejected += !refused.empty();
    // Text formats leave the schedules empty, so the index is checked first. The number is known
    // only after take(), which may have chosen it or found an existing question.
    if (refused.empty() && i < parsed.schedules.size() && parsed.schedules[i])
      schedules.push_back({{o.cls ? *o.cls : row.cls, number}, *parsed.schedules[i]});
  }
  if (!refused.empty()) {
    // The progress line is wiped first, since `out` may be the same terminal.
    bar.clear();
    std::fprintf(out, "%s: %s\n", where(row).c_str(), refused.c_str());
    std::fflush(out);
  }
  bar.update(i + 1);
  return true;
}

}  // namespace

int run_import(const ImportOptions& o, std::FILE* out, std::FILE* err, std::FILE* progress) {
  std::string bytes;
  if (const int status = read_step(o, &bytes, err)) return status;
  Parsed parsed;
  if (const int status = parse_step(o, std::move(bytes), &parsed, err)) return status;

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
  WriteStep write{
      o, parsed, files, Importer(o, &files), {}, Progress(progress, parsed.rows.size()), out, err};
  for (size_t i = 0; i < parsed.rows.size(); ++i) {
    if (!write.row(i)) return 1;
  }
  write.bar.clear();
  // The counts are reported even when closing fails, but then no schedules are written, as the
  // questions they belong to may not be stored.
  const int16_t closed = files.close();
  report_step(o, parsed, write.importer.counts, out);
  if (closed != store::kOk) {
    std::fprintf(err, "drillpad-admin: import: close: error %d: %s\n", closed,
                 store::error_text(closed));
    return 1;
  }
  // Rejected rows do not hold back the schedules of the accepted ones; they only make the status 1
  // afterwards.
  const int scheduled = schedule_step(o, write.schedules, out, err);
  return write.importer.counts.rejected == 0 ? scheduled : 1;
}

// A problem text kept by the files themselves goes before the message built from the store error
// and errno.
void say_export_open_failure(const std::string& base, int16_t e, const QuestionFiles& files,
                             std::FILE* err) {
  if (!files.problem().empty()) {
    std::fprintf(err, "drillpad-admin: export: %s\n", files.problem().c_str());
    return;
  }
  std::fprintf(err, "drillpad-admin: export: %s%s\n",
               question::open_failure_text(base, e, files.system_error()).c_str(),
               file_hint(e, files.system_error() == ENOENT).c_str());
}

bool export_each(QuestionFiles& files, const std::optional<ClassCode>& cls, std::FILE* err,
                 const std::function<void(const Question&)>& visit) {
  const int16_t e = files.each(cls ? &*cls : nullptr, visit);
  // The files are closed even after a failed walk. When both fail, the walk's error is reported
  // because it came first.
  const int16_t closed = files.close();
  if (e != store::kOk || closed != store::kOk) {
    const int16_t r = e != store::kOk ? e : closed;
    std::fprintf(err, "drillpad-admin: export: error %d: %s\n", r, store::error_text(r));
    return false;
  }
  return true;
}

int run_export(const std::string& base, const std::optional<ClassCode>& cls, TableFormat format,
               std::FILE* out, std::FILE* err) {
  QuestionFiles files(base);
  if (const int16_t e = files.open()) {
    say_export_open_failure(base, e, files, err);
    return 1;
  }
  const bool walked = export_each(files, cls, err, [&](const Question& q) {
    std::vector<std::string> fields;
    // The class column is written only when all classes are exported. With one class the lines
    // start at the number, so reading them back needs --class.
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
  if (!walked) return 1;
  return std::fflush(out) == 0 ? 0 : 1;
}

namespace {

// A field of the flash-card tool's text, separated by tabs: quoted as CSV when it holds a tab,
// a quote or a line break, or starts with '#' (a line starting with it would be a comment).
std::string anki_text_field(const std::string& text) {
  // Plain text goes out unchanged. Otherwise it is quoted with its quotes doubled: a"b becomes
  // "a""b".
  if (text.find_first_of("\t\"\r\n") == std::string::npos && (text.empty() || text[0] != '#'))
    return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int run_export_anki_text(const std::string& base, const std::optional<ClassCode>& cls,
                         std::FILE* out, std::FILE* err) {
  QuestionFiles files(base);
  if (const int16_t e = files.open()) {
    say_export_open_failure(base, e, files, err);
    return 1;
  }
  // These header lines must come before the first question. They name the third column as the
  // deck, and it is filled with the class code even when a single class is exported, unlike in
  // run_export().
  std::fputs("#separator:tab\n#html:false\n#columns:Front\tBack\tDeck\n#deck column:3\n", out);
  const bool walked = export_each(files, cls, err, [&](const Question& q) {
    const std::string line = anki_text_field(q.question) + "\t" + anki_text_field(q.answer) + "\t" +
                             anki_text_field(question::class_code_text(q.class_code)) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
  });
  if (!walked) return 1;
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace admin
