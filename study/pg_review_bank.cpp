/*
 * Keeps one learner's reviews and settings as rows of two PostgreSQL tables, where each query on
 * them binds the learner's name as $1. A bank comes from `open`, which connects, ensures the
 * schema and settles that name. Reading and removing take plain statements, while recording a
 * review reads the row, asks a callback for the new state and writes it back in one transaction,
 * which is repeated when two first reviews of the same key collide. A review log is stored as two
 * parallel arrays, times and verdicts, converted here to and from PostgreSQL's array text.
 */
#include "study/pg_review_bank.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "question/packed_question.h"
#include "question/pg_schema.h"

namespace study {
namespace {

using question::PgOutcome;
using question::PgParam;
using question::PgResult;
using question::PgStatus;

// Rows fetched by each query of `walk`, which also takes a batch shorter than this as the last.
constexpr int kWalkBatch = 500;
// How often `update` runs its transaction before it gives up on colliding inserts.
constexpr int kUpdateTries = 5;

// The shortest text that reads back as the same double, with a decimal point whatever the locale,
// so stability and difficulty come through the text parameters unchanged.
std::string real_text(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : "0";
}

// The numbers of an array's text form, "{1,2,3}", "{0.2,1.5}" or "{}".
template <typename T>
std::vector<T> numbers_of(std::string_view array) {
  std::vector<T> values;
  if (array.size() < 2) return values;
  // Drops the braces, so "{}" leaves nothing to read and gives an empty vector.
  array = array.substr(1, array.size() - 2);
  while (!array.empty()) {
    T v = 0;
    const auto [end, ec] = std::from_chars(array.data(), array.data() + array.size(), v);
    // An element that is no number, such as NULL, ends the reading, and the values before it are
    // kept. Callers notice this only by the count.
    if (ec != std::errc()) break;
    values.push_back(v);
    const std::size_t used = static_cast<std::size_t>(end - array.data());
    // Skips the number and the comma after it; the last number has no comma. For "0.2,1.5" the
    // first round uses 3 characters and removes 4, leaving "1.5"; the second uses and removes 3,
    // which ends the loop.
    array.remove_prefix(used < array.size() ? used + 1 : used);
  }
  return values;
}

// Meant for integers: std::to_string would cut a double to 6 decimals, which is why weights and
// other reals are formatted elsewhere.
template <typename T>
std::string array_text(const std::vector<T>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(values[i]);
  }
  return out += '}';
}

// The record in row `row` of a result whose first columns are due, stability, difficulty,
// reps, lapses, last_review, log_times and log_verdicts.
ReviewRecord record_of(const PgResult& r, int row, const ReviewKey& key) {
  ReviewRecord record;
  record.key = key;
  record.state.due = r.integer(row, 0);
  record.state.stability = r.real(row, 1);
  record.state.difficulty = r.real(row, 2);
  record.state.reps = static_cast<uint32_t>(r.integer(row, 3));
  record.state.lapses = static_cast<uint32_t>(r.integer(row, 4));
  record.state.last_review = r.integer(row, 5);
  const std::vector<int64_t> times = numbers_of<int64_t>(r.text(row, 6));
  const std::vector<int64_t> verdicts = numbers_of<int64_t>(r.text(row, 7));
  // Entry i pairs time i with verdict i. Should the arrays differ in length, the surplus of the
  // longer one is dropped.
  for (std::size_t i = 0; i < times.size() && i < verdicts.size(); ++i) {
    record.log.push_back({times[i], static_cast<Verdict>(verdicts[i])});
  }
  return record;
}

std::string number_text(int32_t n) {
  return std::to_string(n);
}

}  // namespace

PgReviewBank::PgReviewBank(std::unique_ptr<question::PgConnection> connection, std::string learner)
    : connection_(std::move(connection)), learner_(std::move(learner)) {}

// `*out` is set only once every step has succeeded; on a failure the connection is released with
// the local pointer.
ReviewStatus PgReviewBank::open(const std::string& location, const std::string& learner,
                                std::chrono::seconds timeout, std::unique_ptr<PgReviewBank>* out) {
  std::unique_ptr<question::PgConnection> connection;
  PgStatus status = question::PgConnection::connect(location, timeout, &connection);
  if (!status.ok()) return ReviewStatus::location(status.message);
  if (status = question::ensure_schema(*connection, nullptr); !status.ok()) {
    return ReviewStatus::location(status.message);
  }
  std::string name = learner;
  // Without a given name the learner is the database role of the session.
  if (name.empty()) {
    PgResult r;
    if (status = connection->exec("SELECT current_user", {}, &r); !status.ok()) {
      return ReviewStatus::location(status.message);
    }
    // Copied into a string of its own, since the result it is read from ends with this block.
    name = std::string(r.text(0, 0));
  }
  out->reset(new PgReviewBank(std::move(connection), std::move(name)));
  return ReviewStatus::success();
}

// An unreachable server is reported in its own words, while any other failure is prefixed with
// what was being done and where. Both become a location status.
ReviewStatus PgReviewBank::failed(const PgStatus& status, const std::string& what) const {
  if (status.outcome == PgOutcome::kUnreachable) return ReviewStatus::location(status.message);
  return ReviewStatus::location(what + " in " + where() + ": " + status.message);
}

ReviewStatus PgReviewBank::get(const ReviewKey& key, std::optional<ReviewRecord>* out) {
  PgResult r;
  PgStatus status = connection_->exec(
      "SELECT due, stability, difficulty, reps, lapses, last_review, log_times, log_verdicts"
      " FROM drillpad_reviews WHERE learner = $1 AND class = $2 AND number = $3",
      {learner_, question::class_text(key.class_code), number_text(key.number)}, &r);
  if (!status.ok()) return failed(status, "reading a review");
  // No row means the key was never reviewed or was removed, which is a success with an empty
  // `*out`.
  if (r.rows() == 0) {
    out->reset();
  } else {
    *out = record_of(r, 0, key);
  }
  return ReviewStatus::success();
}

// Goes through `update` with a maker that ignores the stored record. The state is thus replaced
// outright, but the review is still appended to the stored log.
ReviewStatus PgReviewBank::put(const ReviewKey& key, const CardState& state,
                               const ReviewEntry& review) {
  return update(key, [&](const std::optional<ReviewRecord>&, CardState* s, ReviewEntry* e) {
    *s = state;
    *e = review;
    return ReviewStatus::success();
  });
}

// Only a collision of first reviews is tried again; other failures, and a refusal by the maker,
// return at once. `make` is called anew in each attempt with the record then stored, so it must
// bear being called up to kUpdateTries times. When the last attempt collides too, its failure is
// returned.
ReviewStatus PgReviewBank::update(const ReviewKey& key, const Maker& make) {
  ReviewStatus status;
  for (int attempt = 0; attempt < kUpdateTries; ++attempt) {
    bool again = false;
    status = update_once(key, make, &again);
    if (!again) return status;
  }
  return status;
}

// One attempt at the read, make and write. `*again` is set only when the insert met a row that
// another session had added in the meantime.
ReviewStatus PgReviewBank::update_once(const ReviewKey& key, const Maker& make, bool* again) {
  *again = false;
  const std::string cls = question::class_text(key.class_code);
  const std::string number = number_text(key.number);
  question::PgTransaction transaction(*connection_);
  if (PgStatus s = transaction.begin(); !s.ok()) return failed(s, "recording a review");
  PgResult r;
  // FOR UPDATE locks the row until the transaction ends, so a second session updating the same key
  // waits and then builds on this review instead of overwriting it. Where no row exists there is
  // nothing to lock, and the unique key catches the race at the insert.
  PgStatus s = connection_->exec(
      "SELECT due, stability, difficulty, reps, lapses, last_review, log_times, log_verdicts"
      " FROM drillpad_reviews WHERE learner = $1 AND class = $2 AND number = $3 FOR UPDATE",
      {learner_, cls, number}, &r);
  if (!s.ok()) return failed(s, "recording a review");
  std::optional<ReviewRecord> current;
  if (r.rows() > 0) current = record_of(r, 0, key);
  CardState state;
  ReviewEntry entry;
  // A review the maker refuses writes nothing: the transaction is rolled back.
  if (ReviewStatus made = make(current, &state, &entry); !made.ok()) return made;
  std::vector<ReviewEntry> log = current ? current->log : std::vector<ReviewEntry>{};
  log.push_back(entry);
  // Keeps the newest kMaxLogEntries: with one entry too many, the oldest goes. The counts in
  // `state` come from the maker and are not recomputed from the shortened log.
  if (log.size() > kMaxLogEntries) log.erase(log.begin(), log.end() - kMaxLogEntries);
  std::vector<int64_t> times;
  std::vector<int> verdicts;
  for (const ReviewEntry& e : log) {
    times.push_back(e.time);
    verdicts.push_back(static_cast<int>(e.verdict));
  }
  // In the order of the columns from `due` on: values[0] to values[7] are bound as $4 to $11 in
  // both statements below, so a change here must be made in both.
  const std::string values[] = {
      std::to_string(state.due),  real_text(state.stability),   real_text(state.difficulty),
      std::to_string(state.reps), std::to_string(state.lapses), std::to_string(state.last_review),
      array_text(times),          array_text(verdicts)};
  if (current) {
    s = connection_->exec(
        "UPDATE drillpad_reviews SET due = $4, stability = $5, difficulty = $6, reps = $7,"
        " lapses = $8, last_review = $9, log_times = $10, log_verdicts = $11"
        " WHERE learner = $1 AND class = $2 AND number = $3",
        {learner_, cls, number, values[0], values[1], values[2], values[3], values[4], values[5],
         values[6], values[7]});
  } else {
    s = connection_->exec(
        "INSERT INTO drillpad_reviews (learner, class, number, due, stability, difficulty, reps,"
        " lapses, last_review, log_times, log_verdicts)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
        {learner_, cls, number, values[0], values[1], values[2], values[3], values[4], values[5],
         values[6], values[7]});
    // PostgreSQL refuses further statements in a transaction after an error, so the insert cannot
    // simply be turned into an update here. The retry starts a new transaction, whose select then
    // finds the other session's row and locks it.
    if (!s.ok() && s.sqlstate == question::kUniqueViolation) {
      *again = true;  // another copy's first review came first: build on it
    }
  }
  if (!s.ok()) return failed(s, "recording a review");
  // `*again` is still false here, so a failed commit is reported and not tried again.
  if (s = transaction.commit(); !s.ok()) return failed(s, "recording a review");
  return ReviewStatus::success();
}

// Deleting a key that has no row is a success too.
ReviewStatus PgReviewBank::remove(const ReviewKey& key) {
  PgStatus s = connection_->exec(
      "DELETE FROM drillpad_reviews WHERE learner = $1 AND class = $2 AND number = $3",
      {learner_, question::class_text(key.class_code), number_text(key.number)});
  if (!s.ok()) return failed(s, "removing a review");
  return ReviewStatus::success();
}

// Reads in batches, each query starting after the last key visited rather than at a row offset, so
// rows added or removed between batches do not make it skip or repeat others.
ReviewStatus PgReviewBank::walk(const question::ClassCode* only_class, const Visitor& visit,
                                std::vector<ReviewKey>* /*undecodable: every row decodes*/) {
  std::string after_class = only_class != nullptr ? question::class_text(*only_class) : "";
  int32_t after_number = 0;
  const std::string batch = std::to_string(kWalkBatch);
  for (;;) {
    PgResult r;
    // The row comparison goes by class first and by number within a class: after (X, 7) come (X,
    // 8) and then the classes that sort after X. ORDER BY must use the same columns in the same
    // order, or the last key of a batch would not mark where the next begins.
    PgStatus s =
        only_class != nullptr
            ? connection_->exec(
                  "SELECT due, stability, difficulty, reps, lapses, last_review, log_times,"
                  " log_verdicts, class, number FROM drillpad_reviews"
                  " WHERE learner = $1 AND class = $2 AND number > $3 ORDER BY number LIMIT $4",
                  {learner_, after_class, number_text(after_number), batch}, &r)
            : connection_->exec(
                  "SELECT due, stability, difficulty, reps, lapses, last_review, log_times,"
                  " log_verdicts, class, number FROM drillpad_reviews"
                  " WHERE learner = $1 AND (class, number) > ($2, $3)"
                  " ORDER BY class, number LIMIT $4",
                  {learner_, after_class, number_text(after_number), batch}, &r);
    if (!s.ok()) return failed(s, "reading the reviews");
    for (int i = 0; i < r.rows(); ++i) {
      // Class and number come after the eight columns that record_of reads by position.
      ReviewKey key{question::class_code_of(r.text(i, 8)), static_cast<int32_t>(r.integer(i, 9))};
      // A visitor that returns false ends the walk early, which still counts as success.
      if (!visit(record_of(r, i, key))) return ReviewStatus::success();
      after_class = std::string(r.text(i, 8));
      after_number = key.number;
    }
    // A short batch is the last. With exactly 500 rows the first batch is full, and a second query
    // that returns none ends the loop.
    if (r.rows() < kWalkBatch) return ReviewStatus::success();
  }
}

// Visits the keys due at `at` or earlier, the longest due first, with class and number settling
// ties. The result comes from a single query without a limit, and the visitor has no way to stop
// it.
ReviewStatus PgReviewBank::visit_due(const question::ClassCode* only_class, int64_t at,
                                     const DueVisitor& visit, std::vector<ReviewKey>*) {
  PgResult r;
  const std::string when = std::to_string(at);
  PgStatus s = only_class != nullptr
                   ? connection_->exec(
                         "SELECT class, number, due FROM drillpad_reviews"
                         " WHERE learner = $1 AND class = $2 AND due <= $3"
                         " ORDER BY due, class, number",
                         {learner_, question::class_text(*only_class), when}, &r)
                   : connection_->exec(
                         "SELECT class, number, due FROM drillpad_reviews"
                         " WHERE learner = $1 AND due <= $2 ORDER BY due, class, number",
                         {learner_, when}, &r);
  if (!s.ok()) return failed(s, "reading the due reviews");
  for (int i = 0; i < r.rows(); ++i) {
    visit({question::class_code_of(r.text(i, 0)), static_cast<int32_t>(r.integer(i, 1))},
          r.integer(i, 2));
  }
  return ReviewStatus::success();
}

ReviewStatus PgReviewBank::load_settings(LearnerSettings* out) {
  PgResult r;
  PgStatus s = connection_->exec(
      "SELECT retention, weights FROM drillpad_settings WHERE learner = $1", {learner_}, &r);
  if (!s.ok()) return failed(s, "reading the settings");
  // Filled locally and assigned at the end, so a failure leaves `*out` as it was. A learner
  // without a row gets the defaults.
  LearnerSettings settings;
  if (r.rows() > 0) {
    settings.retention = r.real(0, 0);
    if (!r.is_null(0, 1)) {
      const std::vector<double> values = numbers_of<double>(r.text(0, 1));
      FsrsWeights w{};
      // Also catches an array with an unreadable element, as numbers_of stops there and returns
      // too few values.
      if (values.size() != w.size()) {
        return ReviewStatus::undecodable("the settings of " + learner_ + " in " + where() +
                                         " hold " + std::to_string(values.size()) + " weights");
      }
      std::copy(values.begin(), values.end(), w.begin());
      settings.weights = w;
    }
  }
  *out = settings;
  return ReviewStatus::success();
}

ReviewStatus PgReviewBank::save_settings(const LearnerSettings& settings) {
  // NULL weights: the defaults. Each weight to 4 decimals, as the file set keeps them.
  std::optional<std::string> weights;
  if (settings.weights) {
    weights = "{";
    for (std::size_t i = 0; i < settings.weights->size(); ++i) {
      // to_chars: a decimal point whatever the locale, where the array's commas separate.
      char buffer[32];
      const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, (*settings.weights)[i],
                                           std::chars_format::fixed, 4);
      if (i > 0) *weights += ',';
      weights->append(buffer, ec == std::errc() ? end : buffer);
    }
    *weights += "}";
  }
  // Inserts or replaces in one statement, so a first save and a later one need no separate paths.
  // An empty `weights` clears those stored before.
  PgStatus s = connection_->exec(
      "INSERT INTO drillpad_settings (learner, retention, weights) VALUES ($1, $2, $3)"
      " ON CONFLICT (learner) DO UPDATE SET retention = EXCLUDED.retention,"
      " weights = EXCLUDED.weights",
      {learner_, real_text(settings.retention), weights});
  if (!s.ok()) return failed(s, "storing the settings");
  return ReviewStatus::success();
}

// Removes the row rather than storing default values, since load_settings reads a missing row as
// the defaults.
ReviewStatus PgReviewBank::reset_settings() {
  PgStatus s = connection_->exec("DELETE FROM drillpad_settings WHERE learner = $1", {learner_});
  if (!s.ok()) return failed(s, "resetting the settings");
  return ReviewStatus::success();
}

}  // namespace study
