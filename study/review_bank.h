// The review state's face: what the program, drillpad-admin and the study layer do with one
// user's review state of one question bank, whatever keeps it. Its first implementation is the
// review file set under the user's data directory (study/review_store.h); a database is another.
// `open_review_bank` (study/review_bank_open.h) picks one for a question bank's location.
//
// A review record (study/review_record.h) belongs to one question, named by its ReviewKey (class
// code and number): the card state the scheduler keeps and the log of the last reviews. A
// verdict is recorded with `update`, which builds the new state from the record as it is under
// the implementation's lock or transaction, so two copies reviewing one question at once each
// build on the other's review and no review is lost. Statistics (study/stats.h) and pruning
// (drillpad-admin) read the records through `walk`; the due list (study/due.h) reads the due
// times through `visit_due`.
//
// The state also keeps the learner's scheduling settings (study/learner_settings.h): the
// requested retention and the weights fitted to the learner's log, which every schedule of the
// program and drillpad-admin uses. They are apart from the records: removing a record leaves
// them, and resetting them leaves the records.
//
// Every failure comes back as a ReviewStatus; nothing throws. Not thread-safe: one thread per
// bank. A visitor must not call the bank it visits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "question/record.h"
#include "study/card_state.h"
#include "study/learner_settings.h"
#include "study/review_record.h"
#include "study/review_status.h"

namespace study {

class ReviewBank {
 public:
  virtual ~ReviewBank() = default;

  // Where the review state is, for messages (a file set's base name, a database's masked URI).
  virtual std::string where() const = 0;

  // The question's review record, or nullopt in `*out` when it has none.
  virtual ReviewStatus get(const ReviewKey& key, std::optional<ReviewRecord>* out) = 0;

  // Stores `state` as the question's state and appends `review` to its log (dropping the oldest
  // entries past kMaxLogEntries); makes the record on the question's first review.
  virtual ReviewStatus put(const ReviewKey& key, const CardState& state,
                           const ReviewEntry& review) = 0;

  // Records a verdict: like put, with the state and the entry made by `make` from the
  // question's record as it is under the lock (nullopt: none yet). A failure `make` returns
  // (a review dated before the last one, say) is returned and nothing is written. `make` must
  // not call the bank.
  using Maker = std::function<ReviewStatus(const std::optional<ReviewRecord>& current,
                                           CardState* state, ReviewEntry* review)>;
  virtual ReviewStatus update(const ReviewKey& key, const Maker& make) = 0;

  // Removes the question's review record; one that does not exist is no failure.
  virtual ReviewStatus remove(const ReviewKey& key) = 0;

  // Visits every record (of class `only_class` when given) in key order: class code, then
  // number. A visitor that returns false ends the walk. A record that does not decode ends the
  // walk with kUndecodable, unless `undecodable` is given: its key is then added there and the
  // walk goes on.
  using Visitor = std::function<bool(const ReviewRecord&)>;
  virtual ReviewStatus walk(const question::ClassCode* only_class, const Visitor& visit,
                            std::vector<ReviewKey>* undecodable = nullptr) = 0;

  // Visits the key and due time of every record (of class `only_class` when given) due at `at`
  // (due <= at), oldest due first, equal due times in key order. A record whose due time is
  // damaged (or of a layout this program does not know) ends it with kUndecodable, before any
  // visit, unless `damaged` is given: its key is then added there and the others are visited.
  using DueVisitor = std::function<void(const ReviewKey&, int64_t due)>;
  virtual ReviewStatus visit_due(const question::ClassCode* only_class, int64_t at,
                                 const DueVisitor& visit,
                                 std::vector<ReviewKey>* damaged = nullptr) = 0;

  // The learner's settings; the defaults when none are stored.
  virtual ReviewStatus load_settings(LearnerSettings* out) = 0;
  // Stores `settings` whole in place of those stored, in one step: another copy loads the old
  // settings or the new, never a mix. Weights are kept to 4 decimals (the fit's own precision)
  // and the retention to 6 digits at least. REQUIRES: the retention within kMinRetention to
  // kMaxRetention and the weights within their bounds (study/fsrs_optimizer.h).
  virtual ReviewStatus save_settings(const LearnerSettings& settings) = 0;
  // Back to the defaults; none stored is no failure.
  virtual ReviewStatus reset_settings() = 0;
};

}  // namespace study
