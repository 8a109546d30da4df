// The question bank in a PostgreSQL database: the table drillpad_questions (question/pg_schema.h)
// as a Bank, over one connection (question/pg_connection.h).
//
// `open` connects to the location, makes the tables on first use or checks their version, and
// finds out whether the role may change the questions (when not, the bank is read-only and every
// change answers store::kReadOnly, as files this user may not write do).
//
// Every call is one statement, so what another copy changed is seen by the next call, as on
// files. A question's Version is its row version (8 bytes, little-endian), which every add and
// rewrite takes anew from one sequence: a question deleted and added again never has the version
// it had. A rewrite or remove given a version changes the row only when it still has that
// version, in the same statement, and otherwise says whether the row changed (kChangedSince)
// or is gone (kDeletedSince). An add of a number the class holds answers kDuplicateKey.
//
// The rules of question/rules.h hold here too: a question whose class code the rules would not
// make, whose number is below 1 or whose texts are longer than 998 bytes, not UTF-8 or hold NUL
// is refused with store::kRecordTooBig before anything is sent (and the table's constraints
// would refuse it besides); reads of such a class find nothing.
//
// Failures of the server are in words in `problem()`: one that cannot be reached or stops
// answering within the connection's timeout answers store::kOpenFailed ("the question bank's
// server does not answer: ..."), and the next call connects again. A statement the server
// refuses for lack of privilege answers store::kReadOnly; any other refusal kOpenFailed.
//
// Not thread-safe: one thread per bank. Nothing throws.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "question/bank.h"
#include "question/pg_connection.h"

namespace question {

class PgBank : public Bank {
 public:
  // Opens the bank at `location` (is_database_location), waiting at most `timeout` for the
  // server at each step. On failure `*out` stays empty and `*why` says what went wrong.
  [[nodiscard]] static store::Error open(const std::string& location, std::chrono::seconds timeout,
                                         std::unique_ptr<PgBank>* out, std::string* why);
  ~PgBank() override = default;

  bool read_only() const override { return read_only_; }
  std::string where() const override { return connection_->where(); }
  std::string problem() const override { return problem_; }

  store::Error first(const ClassCode& cls, StoredQuestion* out) override;
  store::Error last(const ClassCode& cls, StoredQuestion* out) override;
  store::Error next(const ClassCode& cls, int32_t after, StoredQuestion* out) override;
  store::Error previous(const ClassCode& cls, int32_t before, StoredQuestion* out) override;
  store::Error get(const ClassCode& cls, int32_t number, StoredQuestion* out) override;
  store::Error add(const Question& q, Version* version) override;
  store::Error rewrite(const Question& q, const Version* expected, Version* version) override;
  store::Error remove(const ClassCode& cls, int32_t number, const Version* expected) override;
  store::Error classes(std::vector<ClassSummary>* out) override;
  store::Error scan(const ClassCode* cls, const QuestionVisitor& visit) override;
  store::Error next_free_number(const ClassCode& cls, int32_t* out) override;

  // With `on` set the bank acts as the program's editor: a rewrite or remove given no version of
  // the question last read or written (the same class and number) changes it only while it is
  // still the version then seen, and answers kChangedSince or kDeletedSince otherwise, as the
  // file set's current question does. Otherwise (the default) no version means what is stored
  // now.
  void set_editor_mode(bool on) { editor_mode_ = on; }

 private:
  explicit PgBank(std::unique_ptr<PgConnection> connection);
  // One question from a statement with parameters ($1 class, $2 number when given).
  store::Error read_one(const char* sql, const ClassCode& cls, const int32_t* number,
                        StoredQuestion* out);
  // The error and words for a failed statement.
  store::Error failed(const PgStatus& status);
  // kOk when `q` keeps the rules, else kRecordTooBig with the reason in problem_.
  store::Error check(const Question& q);

  // The version the editor mode holds a change to: `expected` itself when given, else the one
  // last seen of that question.
  const Version* editor_expected(const ClassCode& cls, int32_t number, const Version* expected);
  void seen(const ClassCode& cls, int32_t number, const Version& version);

  std::unique_ptr<PgConnection> connection_;
  bool read_only_ = false;
  std::string problem_;
  bool editor_mode_ = false;
  // The question last read or written and its version; none after a remove.
  struct Seen {
    ClassCode cls{};
    int32_t number = 0;
    Version version;
  };
  std::optional<Seen> last_seen_;
};

}  // namespace question
