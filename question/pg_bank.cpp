/*
 * Reads and changes questions with parameterised SQL on the table drillpad_questions, sent over
 * the one PgConnection the bank owns. A bank comes only from open, which connects and runs
 * ensure_schema before handing it out. The reads of one question differ only in their SQL and
 * share read_one, add and rewrite pass check before anything is sent, and a refused or lost
 * statement goes through failed, which fills problem_. Reading, adding or rewriting one question
 * records it in last_seen_, from which editor_expected later takes the version a change must still
 * find. Each operation clears problem_ first, so its words belong to the latest call.
 */
#include "question/pg_bank.h"

#include <cstring>
#include <string>
#include <string_view>

#include "question/pg_schema.h"
#include "question/rules.h"

namespace question {
namespace {

// Rows asked for by one statement of scan. It also marks the end: a batch with fewer rows is the
// last.
constexpr int kScanBatch = 500;

// Puts the lowest byte first: 258 is 0x0102 and gives the bytes 02 01 followed by six zeros.
// row_version_of is the inverse, so the two must change together.
Version version_of(int64_t row_version) {
  Version v;
  v.bytes.resize(8);
  for (int i = 0; i < 8; ++i) v.bytes[i] = static_cast<uint8_t>(uint64_t(row_version) >> (8 * i));
  return v;
}

// The row version a Version holds; false when it is none of ours.
bool row_version_of(const Version& v, int64_t* out) {
  // The length is the one test made here. On false *out is left alone, and the callers then send
  // SQL NULL instead of a number.
  if (v.bytes.size() != 8) return false;
  uint64_t value = 0;
  // Goes from the last byte to the first so that byte 0 ends up lowest: 02 01 and six zeros give
  // 258 again.
  for (int i = 7; i >= 0; --i) value = (value << 8) | v.bytes[i];
  *out = static_cast<int64_t>(value);
  return true;
}

// A class code the rules make: only such a class can hold questions here.
bool class_allowed(const ClassCode& cls) {
  // Reads and remove take a false answer as "no such question" without asking the server, while
  // check turns it into a refusal with words.
  return cls[0] != '\0' && class_code_text(cls).find("\\x") == std::string::npos;
}

std::string number_text(int32_t n) {
  return std::to_string(n);
}

// Relies on the column order number, question, answer, version, which each SELECT that feeds it
// must keep. The class is passed in because the statements of read_one do not return it.
void read_row(const PgResult& r, int row, const ClassCode& cls, StoredQuestion* out) {
  out->question.class_code = cls;
  out->question.number = static_cast<int32_t>(r.integer(row, 0));
  out->question.question = std::string(r.text(row, 1));
  out->question.answer = std::string(r.text(row, 2));
  out->version = version_of(r.integer(row, 3));
}

}  // namespace

PgBank::PgBank(std::unique_ptr<PgConnection> connection) : connection_(std::move(connection)) {}

store::Error PgBank::open(const std::string& location, std::chrono::seconds timeout,
                          std::unique_ptr<PgBank>* out, std::string* why) {
  std::unique_ptr<PgConnection> connection;
  PgStatus status = PgConnection::connect(location, timeout, &connection);
  if (status.ok()) {
    // The bank takes the connection before the schema check because ensure_schema writes its
    // finding into read_only_. When the check fails, the bank goes out of scope and the connection
    // closes with it.
    std::unique_ptr<PgBank> bank(new PgBank(std::move(connection)));
    status = ensure_schema(*bank->connection_, &bank->read_only_);
    if (status.ok()) {
      *out = std::move(bank);
      return store::kOk;
    }
  }
  if (why != nullptr) *why = status.message;
  return store::kOpenFailed;
}

// Sorts a failed statement by its SQLSTATE and keeps the server's words for problem(). It leaves
// read_only_ as open found it, so a later change is still sent and judged by the server anew.
store::Error PgBank::failed(const PgStatus& status) {
  problem_ = status.message;
  // 42501 is PostgreSQL's code for insufficient privilege.
  if (status.sqlstate == "42501") {
    problem_ = "the question bank is read-only for this role: " + status.message;
    return store::kReadOnly;
  }
  return store::kOpenFailed;
}

// Reports the first rule broken, in the order class, number, texts. A question numbered 0 with an
// overlong answer is thus refused for its number.
store::Error PgBank::check(const Question& q) {
  if (!class_allowed(q.class_code)) {
    problem_ = "the class code " + class_code_text(q.class_code) + " breaks the class rules";
  } else if (q.number < 1) {
    problem_ = "the question number " + number_text(q.number) + " is below 1";
  } else if (check_text(q.question) != Refusal::kNone || check_text(q.answer) != Refusal::kNone) {
    problem_ = "a text is longer than 998 bytes, not UTF-8, or holds a NUL byte";
  } else {
    return store::kOk;
  }
  return store::kRecordTooBig;
}

// The result may point into last_seen_, so it holds only until the next seen() or reset; rewrite
// and remove copy it for that reason. Null means the change goes ahead whatever version is stored.
const Version* PgBank::editor_expected(const ClassCode& cls, int32_t number,
                                       const Version* expected) {
  if (expected != nullptr || !editor_mode_ || !last_seen_) return expected;
  // A version seen on one question says nothing about another. After reading number 7, a change to
  // number 8 without a version is therefore unconditional even in editor mode.
  if (last_seen_->cls != cls || last_seen_->number != number) return nullptr;
  return &last_seen_->version;
}

void PgBank::seen(const ClassCode& cls, int32_t number, const Version& version) {
  last_seen_ = Seen{cls, number, version};
}

// Runs a statement that yields at most one row and remembers that row in last_seen_. When nothing
// is found or the statement fails, *out and last_seen_ keep what they had.
store::Error PgBank::read_one(const char* sql, const ClassCode& cls, const int32_t* number,
                              StoredQuestion* out) {
  problem_.clear();
  if (!class_allowed(cls)) return store::kNotFound;
  const std::string c = class_text(cls);
  PgResult r;
  // The parameter count must match the statement: first and last use $1 alone, and PostgreSQL
  // refuses a value for which there is no placeholder.
  PgStatus status = number != nullptr ? connection_->exec(sql, {c, number_text(*number)}, &r)
                                      : connection_->exec(sql, {c}, &r);
  if (!status.ok()) return failed(status);
  if (r.rows() == 0) return store::kNotFound;
  read_row(r, 0, cls, out);
  // The number is taken from the row, since first, last, next and previous learn only from the
  // answer which question they found.
  seen(cls, out->question.number, out->version);
  return store::kOk;
}

store::Error PgBank::first(const ClassCode& cls, StoredQuestion* out) {
  return read_one(
      "SELECT number, question, answer, version FROM drillpad_questions WHERE class = $1"
      " ORDER BY number LIMIT 1",
      cls, nullptr, out);
}

store::Error PgBank::last(const ClassCode& cls, StoredQuestion* out) {
  return read_one(
      "SELECT number, question, answer, version FROM drillpad_questions WHERE class = $1"
      " ORDER BY number DESC LIMIT 1",
      cls, nullptr, out);
}

store::Error PgBank::next(const ClassCode& cls, int32_t after, StoredQuestion* out) {
  // `after` need not be a stored number: with 3 and 7 stored, both 3 and 5 lead to 7.
  return read_one(
      "SELECT number, question, answer, version FROM drillpad_questions"
      " WHERE class = $1 AND number > $2 ORDER BY number LIMIT 1",
      cls, &after, out);
}

store::Error PgBank::previous(const ClassCode& cls, int32_t before, StoredQuestion* out) {
  // Numbers below 1 are never stored, so none comes before 1 or any number below it.
  return read_one(
      "SELECT number, question, answer, version FROM drillpad_questions"
      " WHERE class = $1 AND number < $2 ORDER BY number DESC LIMIT 1",
      cls, &before, out);
}

store::Error PgBank::get(const ClassCode& cls, int32_t number, StoredQuestion* out) {
  return read_one(
      "SELECT number, question, answer, version FROM drillpad_questions"
      " WHERE class = $1 AND number = $2",
      cls, &number, out);
}

store::Error PgBank::add(const Question& q, Version* version) {
  problem_.clear();
  if (read_only_) return store::kReadOnly;
  if (store::Error e = check(q)) return e;
  PgResult r;
  // The conflict clause turns a taken number into an empty answer instead of a server error, so
  // one statement both tests and inserts, and no other copy can slip in between.
  PgStatus status = connection_->exec(
      "INSERT INTO drillpad_questions (class, number, question, answer)"
      " VALUES ($1, $2, $3, $4) ON CONFLICT (class, number) DO NOTHING RETURNING version",
      {class_text(q.class_code), number_text(q.number), q.question, q.answer}, &r);
  if (!status.ok()) return failed(status);
  if (r.rows() == 0) return store::kDuplicateKey;
  const Version stored = version_of(r.integer(0, 0));
  seen(q.class_code, q.number, stored);
  if (version != nullptr) *version = stored;
  return store::kOk;
}

store::Error PgBank::rewrite(const Question& q, const Version* given, Version* version) {
  problem_.clear();
  if (read_only_) return store::kReadOnly;
  if (store::Error e = check(q)) return e;
  // A copy is held because the pointer may lead into last_seen_, which seen() replaces further
  // down.
  const std::optional<Version> held =
      editor_expected(q.class_code, q.number, given) != nullptr
          ? std::optional<Version>(*editor_expected(q.class_code, q.number, given))
          : std::nullopt;
  const Version* expected = held ? &*held : nullptr;
  const std::string c = class_text(q.class_code);
  const std::string n = number_text(q.number);
  PgResult r;
  PgStatus status;
  // Stays 0 when the version has another length. It is not sent then: the parameter becomes NULL,
  // and a comparison with NULL matches no row.
  int64_t row_version = 0;
  // Without a version to hold to, the row is overwritten as it stands, and an empty answer can
  // only mean that it is not there.
  if (expected == nullptr) {
    status = connection_->exec(
        "UPDATE drillpad_questions SET question = $3, answer = $4,"
        " version = nextval('drillpad_versions') WHERE class = $1 AND number = $2"
        " RETURNING version",
        {c, n, q.question, q.answer}, &r);
    if (!status.ok()) return failed(status);
    if (r.rows() == 0) return store::kNotFound;
  } else {
    // The version a caller holds need not be one of ours (a file set's): it then matches none.
    const bool ours = row_version_of(*expected, &row_version);
    // One statement: the change when the row still has the version, and what the row was.
    status = connection_->exec(
        "WITH changed AS (UPDATE drillpad_questions SET question = $3, answer = $4,"
        " version = nextval('drillpad_versions')"
        " WHERE class = $1 AND number = $2 AND version = $5 RETURNING version)"
        " SELECT (SELECT version FROM changed),"
        " EXISTS (SELECT 1 FROM drillpad_questions WHERE class = $1 AND number = $2)",
        {c, n, q.question, q.answer, ours ? PgParam(std::to_string(row_version)) : std::nullopt},
        &r);
    if (!status.ok()) return failed(status);
    // A NULL in the first column means the UPDATE matched nothing, and the second tells why. With
    // version 12 stored and 9 expected, the row exists and the answer is kChangedSince; with no
    // such row it is kDeletedSince. last_seen_ is not touched, so an editor is refused again until
    // it reads the question anew.
    if (r.is_null(0, 0)) return r.text(0, 1) == "t" ? kChangedSince : kDeletedSince;
  }
  const Version stored = version_of(r.integer(0, 0));
  seen(q.class_code, q.number, stored);
  if (version != nullptr) *version = stored;
  return store::kOk;
}

store::Error PgBank::remove(const ClassCode& cls, int32_t number, const Version* given) {
  problem_.clear();
  if (read_only_) return store::kReadOnly;
  if (!class_allowed(cls)) return store::kNotFound;
  const std::optional<Version> held =
      editor_expected(cls, number, given) != nullptr
          ? std::optional<Version>(*editor_expected(cls, number, given))
          : std::nullopt;
  const Version* expected = held ? &*held : nullptr;
  // Forgets the question just removed, but only if it is the one last seen. Removing another
  // question leaves the editor's version in place.
  auto gone = [&] {
    if (last_seen_ && last_seen_->cls == cls && last_seen_->number == number) last_seen_.reset();
    return store::kOk;
  };
  const std::string c = class_text(cls);
  const std::string n = number_text(number);
  PgResult r;
  if (expected == nullptr) {
    PgStatus status = connection_->exec(
        "DELETE FROM drillpad_questions WHERE class = $1 AND number = $2 RETURNING 1", {c, n}, &r);
    if (!status.ok()) return failed(status);
    return r.rows() == 0 ? store::kNotFound : gone();
  }
  int64_t row_version = 0;
  const bool ours = row_version_of(*expected, &row_version);
  PgStatus status = connection_->exec(
      "WITH gone AS (DELETE FROM drillpad_questions"
      " WHERE class = $1 AND number = $2 AND version = $3 RETURNING 1)"
      " SELECT EXISTS (SELECT 1 FROM gone),"
      " EXISTS (SELECT 1 FROM drillpad_questions WHERE class = $1 AND number = $2)",
      {c, n, ours ? PgParam(std::to_string(row_version)) : std::nullopt}, &r);
  if (!status.ok()) return failed(status);
  // The first column has to be tested first. Both parts of the statement see the table as it was
  // before the DELETE, so the second column is true after a successful removal as well.
  if (r.text(0, 0) == "t") return gone();
  return r.text(0, 1) == "t" ? kChangedSince : kDeletedSince;
}

store::Error PgBank::classes(std::vector<ClassSummary>* out) {
  problem_.clear();
  PgResult r;
  PgStatus status = connection_->exec(
      "SELECT class, count(*), min(number), max(number) FROM drillpad_questions"
      " GROUP BY class ORDER BY class",
      {}, &r);
  if (!status.ok()) return failed(status);
  // Emptied only after the statement succeeded, so a failed call leaves the caller's list as it
  // was.
  out->clear();
  // The classes come from the rows themselves, so a class without questions does not appear, and
  // count is at least 1.
  for (int i = 0; i < r.rows(); ++i) {
    ClassSummary s;
    s.code = class_code_of(r.text(i, 0));
    s.count = r.integer(i, 1);
    s.first = static_cast<int32_t>(r.integer(i, 2));
    s.last = static_cast<int32_t>(r.integer(i, 3));
    out->push_back(s);
  }
  return store::kOk;
}

store::Error PgBank::scan(const ClassCode* cls, const QuestionVisitor& visit) {
  problem_.clear();
  if (cls != nullptr && !class_allowed(*cls)) return store::kOk;
  // In batches from where the last one ended, so a large bank never sits in memory whole.
  std::string after_class = cls != nullptr ? class_text(*cls) : "";
  // Starts below 1, the lowest number that is stored, so that the first batch begins with the
  // first question.
  int32_t after_number = 0;
  const std::string batch = std::to_string(kScanBatch);
  // Each round is a statement of its own, so a change made by another copy between two batches can
  // show up in the later one. With 1200 questions the rounds bring 500, 500 and 200 rows; with
  // exactly 1000 a third, empty round ends the scan.
  for (;;) {
    PgResult r;
    PgStatus status =
        cls != nullptr
            ? connection_->exec(
                  "SELECT number, question, answer, version, class FROM drillpad_questions"
                  " WHERE class = $1 AND number > $2 ORDER BY number LIMIT $3",
                  {after_class, number_text(after_number), batch}, &r)
            : connection_->exec(
                  "SELECT number, question, answer, version, class FROM drillpad_questions"
                  " WHERE (class, number) > ($1, $2) ORDER BY class, number LIMIT $3",
                  {after_class, number_text(after_number), batch}, &r);
    if (!status.ok()) return failed(status);
    for (int i = 0; i < r.rows(); ++i) {
      StoredQuestion q;
      read_row(r, i, class_code_of(r.text(i, 4)), &q);
      // A visitor that returns false ends the scan early, which counts as success. scan does not
      // call seen(), so it leaves the editor's last question alone.
      if (!visit(q.question)) return store::kOk;
      // Keeps the class as the server wrote it, because the next round compares with it in SQL.
      // For a single class it is the same text each time.
      after_class = std::string(r.text(i, 4));
      after_number = q.question.number;
    }
    if (r.rows() < kScanBatch) return store::kOk;
  }
}

store::Error PgBank::next_free_number(const ClassCode& cls, int32_t* out) {
  problem_.clear();
  if (!class_allowed(cls)) {
    *out = 1;
    return store::kOk;
  }
  PgResult r;
  PgStatus status = connection_->exec("SELECT max(number) FROM drillpad_questions WHERE class = $1",
                                      {class_text(cls)}, &r);
  if (!status.ok()) return failed(status);
  // max over no rows is NULL, which counts as 0 and gives 1. A highest number of 41 gives 42, gaps
  // below it are not filled, and 2147483647 gives 0 because no higher number fits. The sum is made
  // in 64 bits so that it cannot overflow.
  const int64_t last = r.is_null(0, 0) ? 0 : r.integer(0, 0);
  *out = last >= 2147483647 ? 0 : static_cast<int32_t>(last + 1);
  return store::kOk;
}

}  // namespace question
