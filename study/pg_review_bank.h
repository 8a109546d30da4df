// One learner's review state in a PostgreSQL database: the rows of drillpad_reviews
// (question/pg_schema.h) that belong to the learner, as a ReviewBank, over a connection of its
// own (question/pg_connection.h).
//
// The learner is the database role the connection logs in as, unless DRILLPAD_LEARNER names
// one (a class sharing one role): a teacher gives each student a role, and the student's
// progress follows the role to any machine. Every learner's rows sit side by side, keyed by
// learner, class and number; a learner reads and changes only their own.
//
// `update` reads the question's row FOR UPDATE inside a transaction, builds the new state from
// it and writes it in the same transaction, so two copies reviewing one question at once each
// build on the other's review. Two first reviews at once meet at the key: the one that finds the
// row made meanwhile starts again (a few times at most) from that row. The log keeps the most
// recent kMaxLogEntries reviews, as the file set does; a row always decodes (the table's
// constraints keep its verdicts and log lengths right).
//
// The learner's settings are one row of drillpad_settings, keyed by learner and written by one
// statement; its constraints hold the retention and each weight within their bounds, so a row
// always decodes too. Reset removes the row.
//
// Failures of the server come back as ReviewFailure::kLocation with the words of
// question/pg_connection.h; the next call connects again.
//
// Not thread-safe: one thread per bank. A visitor must not call the bank it visits.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "question/pg_connection.h"
#include "study/review_bank.h"

namespace study {

class PgReviewBank : public ReviewBank {
 public:
  // Opens the review state of `learner` (empty: the connection's role) in the database at
  // `location`, making the tables on first use. On failure `*out` stays empty.
  static ReviewStatus open(const std::string& location, const std::string& learner,
                           std::chrono::seconds timeout, std::unique_ptr<PgReviewBank>* out);
  ~PgReviewBank() override = default;

  std::string where() const override { return connection_->where(); }
  const std::string& learner() const { return learner_; }

  ReviewStatus get(const ReviewKey& key, std::optional<ReviewRecord>* out) override;
  ReviewStatus put(const ReviewKey& key, const CardState& state,
                   const ReviewEntry& review) override;
  ReviewStatus update(const ReviewKey& key, const Maker& make) override;
  ReviewStatus remove(const ReviewKey& key) override;
  ReviewStatus walk(const question::ClassCode* only_class, const Visitor& visit,
                    std::vector<ReviewKey>* undecodable = nullptr) override;
  // A row's due time is the database's to keep whole: `damaged` is never added to.
  ReviewStatus visit_due(const question::ClassCode* only_class, int64_t at, const DueVisitor& visit,
                         std::vector<ReviewKey>* damaged = nullptr) override;
  ReviewStatus load_settings(LearnerSettings* out) override;
  ReviewStatus save_settings(const LearnerSettings& settings) override;
  ReviewStatus reset_settings() override;

 private:
  PgReviewBank(std::unique_ptr<question::PgConnection> connection, std::string learner);
  ReviewStatus failed(const question::PgStatus& status, const std::string& what) const;
  // One try of update; `*again` true when another copy made the row meanwhile.
  ReviewStatus update_once(const ReviewKey& key, const Maker& make, bool* again);

  std::unique_ptr<question::PgConnection> connection_;
  std::string learner_;
};

}  // namespace study
