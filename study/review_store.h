// One user's review state for one question file set: a `ReviewStore` owns its store::Store and
// the review file set (review_record.h) it has open. It is the file-set ReviewBank
// (study/review_bank.h).
//
// Open with `open_for(question_base)`, which finds the review file set under the user's data
// directory (review_location.h) and makes directory and files on first use, or with
// `open(review_base)` for a base name the caller chose. The review files (.dat, .idx and .lock)
// are made mode 0600 whatever the umask, and one of this user's found with another mode is made
// 0600 when opened: they hold one user's history. The files are opened shared: any number
// of copies of the program (and drillpad-admin) may have the same user's review state open.
// The store's locks make each single operation safe; `put` and `remove` read, change and write a
// record, so they also hold an exclusive lock on "<review base>.lock" (flock: it belongs to the
// open file, so two ReviewStore objects in one process exclude each other as two processes do,
// and a killed copy's lock goes with it). No copy thus loses another's review. Making the files
// on first use is done under the same lock, so two first uses at once make them once.
//
// The lock file's first 8 bytes hold the file set's change count (uint64, little-endian; a
// shorter file counts 0): every put and remove bumps it under the exclusive lock before it
// changes a record. `visit_due` keeps the due times it walked in memory (study/due_cache.h) and
// serves them again, with this copy's own changes applied, for as long as the count read under
// a shared lock is still the one they were true at; any other copy's change makes it walk again.
// So no copy is shown a due list older than the last change another copy finished.
//
// Not thread-safe: one thread per ReviewStore. A walk's visitor must not call the same
// ReviewStore (it would move the set the walk is on). Nothing throws; every failure comes back
// as a ReviewStatus.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/env.h"
#include "store/store.h"
#include "study/card_state.h"
#include "study/due_cache.h"
#include "study/review_bank.h"
#include "study/review_record.h"
#include "study/review_status.h"

namespace study {

class ReviewStore : public ReviewBank {
 public:
  // REQUIRES: `env`, when given, outlives the ReviewStore.
  explicit ReviewStore(store::Env* env = store::default_env());
  ~ReviewStore() override;  // closes what is open
  ReviewStore(const ReviewStore&) = delete;
  ReviewStore& operator=(const ReviewStore&) = delete;

  // The review state of the question file set with base name `question_base`.
  ReviewStatus open_for(const std::string& question_base);
  // The review file set with base name `review_base`, made when neither of its files exists.
  // REQUIRES: not open. The directory exists.
  ReviewStatus open(const std::string& review_base);
  ReviewStatus close();
  bool is_open() const { return def_ != nullptr; }
  // The open file set's base name; empty when closed.
  std::string base_name() const;
  // What open_for changed to make the review directory private, for the caller to say; empty
  // when it changed nothing.
  const std::string& notice() const { return notice_; }
  std::string where() const override { return base_name(); }
  // The length of the fixed part the open data file holds: kReviewFixedLength, or
  // kUnsealedFixedLength for a file set made before records were sealed; 0 when closed.
  std::size_t fixed_length() const;

  // The question's review record, or nullopt in `*out` when it has none.
  ReviewStatus get(const ReviewKey& key, std::optional<ReviewRecord>* out) override;

  // Stores `state` as the question's state and appends `review` to its log (dropping the oldest
  // entries past kMaxLogEntries); makes the record on the question's first review.
  ReviewStatus put(const ReviewKey& key, const CardState& state,
                   const ReviewEntry& review) override;

  // Like put, with the state and the entry made by `make` from the question's record as it is
  // under the lock (nullopt: none yet), so two copies reviewing one question at once each build
  // on the other's review. A failure `make` returns is returned, nothing written. `make` must
  // not call this ReviewStore.
  ReviewStatus update(const ReviewKey& key, const Maker& make) override;

  // Stores `record` whole, sealed, in place of the question's record or as a new one, whatever
  // the one there holds (even one that does not decode): for a repair that rebuilt or reseals
  // it. REQUIRES: record.log.size() <= kMaxLogEntries.
  ReviewStatus write_whole(const ReviewRecord& record);

  // Removes the question's review record; one that does not exist is no failure.
  ReviewStatus remove(const ReviewKey& key) override;

  // Put around every store operation on the review files, and around each update and remove as
  // a whole (its lock, read, count and write), so that a bracket holding off signals never lets
  // one end the program between them. Null: none. REQUIRES: `bracket` outlives the open.
  void set_operation_bracket(store::OperationBracket* bracket);

  // Visits every record (of class `only_class` when given) in key order: class code, then
  // number. A visitor that returns false ends the walk. A record that does not decode ends the
  // walk with kUndecodable, unless `undecodable` is given: its key is then added there and the
  // walk goes on.
  ReviewStatus walk(const question::ClassCode* only_class, const Visitor& visit,
                    std::vector<ReviewKey>* undecodable = nullptr) override;

  // Visits the key and due time of every record (of class `only_class` when given) due at `at`
  // (due <= at), oldest due first, equal due times in key order. Reads only the records' fixed
  // parts, each checked against its fixed seal, and none when the kept copy is still true (see
  // above). A record that fails the check (or is of a layout version this program does not know)
  // is damaged: it ends the visit with kUndecodable, before any visit, unless `damaged` is given;
  // its key is then added there and the others are visited.
  ReviewStatus visit_due(const question::ClassCode* only_class, int64_t at, const DueVisitor& visit,
                         std::vector<ReviewKey>* damaged = nullptr) override;

  // The settings file beside the review files (study/learner_settings.h). REQUIRES: open.
  ReviewStatus load_settings(LearnerSettings* out) override;
  ReviewStatus save_settings(const LearnerSettings& settings) override;
  ReviewStatus reset_settings() override;

 private:
  class FileLock;
  int data_no() const;
  int index_no() const;
  // Makes the found record current and reads it; kNotFound from the store leaves `*found` false.
  ReviewStatus find(const ReviewKey& key, bool* found, std::optional<ReviewRecord>* record);
  ReviewStatus read_current(ReviewRecord* out);
  ReviewStatus open_or_create();
  // The change count, read under the lock the caller holds.
  ReviewStatus read_change_count(uint64_t* count);
  // Under the exclusive lock: the count to `*before` + 1, `*before` what it was.
  ReviewStatus bump_change_count(uint64_t* before);
  // Walks the fixed parts of `scope` into the due cache, true at `count`.
  ReviewStatus fill_due_cache(const question::ClassCode* only_class, uint64_t count);

  store::Store store_;
  store::OperationBracket* bracket_ = nullptr;
  std::unique_ptr<ReviewFileDef> def_;
  int lock_fd_ = -1;
  DueCache due_cache_;
  std::string notice_;
};

}  // namespace study
