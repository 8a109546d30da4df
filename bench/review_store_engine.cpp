// The review store as a review engine: a ReviewStore opened shared on its own base in the
// bench's directory, through a counting Env, and the study layer's own calls for a review
// (study/session.h) and for the due list (study/due.h). The bench has no question files beside
// the review files, so every question counts as existing for the due list.

#include <string>
#include <vector>

#include "bench/review_engines.h"
#include "question/packed_question.h"
#include "study/due.h"
#include "study/review_store.h"
#include "study/session.h"

namespace bench {
namespace {

class StoreReviewEngine final : public ReviewEngine {
 public:
  explicit StoreReviewEngine(const study::Scheduler& scheduler)
      : scheduler_(scheduler), env_(store::default_env()), reviews_(&env_) {}
  ~StoreReviewEngine() override { close(); }

  const char* name() const override { return "store shared"; }

  bool open(const std::string& dir) override {
    base_ = dir + "/reviews";
    return check(reviews_.open(base_), "open");
  }
  bool close() override { return check(reviews_.close(), "close"); }
  bool reopen() override { return close() && open_again(); }

  bool record(const std::string& cls, int32_t number, study::Verdict verdict, int64_t now,
              study::CardState* after) override {
    const study::ReviewKey key{question::class_code_of(cls), number};
    return check(study::record_review(reviews_, scheduler_, key, verdict, now, after), "record");
  }

  bool due(const std::string& cls, int64_t at, std::vector<DueRow>* out) override {
    out->clear();
    const question::ClassCode code = question::class_code_of(cls);
    if (!check(study::due_list(reviews_, &code, at, exists_, &items_), "due list")) return false;
    out->reserve(items_.size());
    for (const study::DueItem& item : items_) out->push_back({item.key.number, item.due});
    return true;
  }

  const CountingEnv* counter() const override { return &env_; }
  Counts counts() const override { return env_.counts(); }
  std::string base_path() const override { return base_; }

 private:
  bool open_again() { return check(reviews_.open(base_), "open"); }

  bool check(const study::ReviewStatus& s, const char* what) {
    if (s.ok()) return true;
    error_ = std::string(what) + ": " + s.text();
    return false;
  }

  const study::Scheduler& scheduler_;
  CountingEnv env_;
  study::ReviewStore reviews_;
  std::string base_;
  const study::QuestionExists exists_ = [](const study::ReviewKey&) { return true; };
  std::vector<study::DueItem> items_;  // reused from list to list
};

}  // namespace

std::unique_ptr<ReviewEngine> make_store_review_engine(const study::Scheduler& scheduler) {
  return std::make_unique<StoreReviewEngine>(scheduler);
}

}  // namespace bench
