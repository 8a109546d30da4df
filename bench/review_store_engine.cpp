// The review store as a review engine: a ReviewStore opened shared on its own base in the
// bench's directory, through a counting Env, and the study layer's own calls for a review and
// for the due list.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bench/review_engines.h"
#include "question/packed_question.h"
#include "study/review_store.h"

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
    std::optional<study::ReviewRecord> current;
    if (!check(reviews_.get(key, &current), "get")) return false;
    *after = scheduler_.review(current ? &current->state : nullptr, verdict, now);
    return check(reviews_.put(key, *after, {now, verdict}), "put");
  }

  bool due(const std::string& cls, int64_t at, std::vector<DueRow>* out) override {
    out->clear();
    const question::ClassCode code = question::class_code_of(cls);
    const study::ReviewStatus s = reviews_.walk(&code, [&](const study::ReviewRecord& r) {
      if (r.state.due <= at) out->push_back({r.key.number, r.state.due});
      return true;
    });
    if (!check(s, "walk")) return false;
    std::sort(out->begin(), out->end(), [](const DueRow& a, const DueRow& b) {
      return a.due != b.due ? a.due < b.due : a.number < b.number;
    });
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
};

}  // namespace

std::unique_ptr<ReviewEngine> make_store_review_engine(const study::Scheduler& scheduler) {
  return std::make_unique<StoreReviewEngine>(scheduler);
}

}  // namespace bench
