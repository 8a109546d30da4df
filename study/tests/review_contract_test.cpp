// The review state's contract, as one table of cases run over every review bank: the review
// file set and, where the client library is built in, a database. Each bank comes with a second
// copy of the same learner's state (another process) and a stranger's (another learner).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "question/packed_question.h"
#include "study/review_bank.h"
#include "study/review_store.h"
#include "study/tests/review_bank_contract.h"
#include "study/tests/study_fixture.h"
#include "tests/support/temp_dir.h"

namespace study {
namespace {

using study_test::class_code;
using study_test::kDay;
using study_test::key;
using study_test::kJan1;

using testing::ReviewBankFactory;
using testing::ReviewBanks;

enum class By { kBank, kOther, kStranger };
enum class Do {
  kPass,    // a review at kJan1 + `at` days that passes: due a day later
  kFail,    // one that fails: due an hour later
  kGet,     // `text`: "reps/log entries", or "none"
  kRemove,  // `text` unused
  kWalk,    // of `cls` (null: all); `text`: "CLASS/NUMBER ..."
  kDue,     // of `cls` (null: all) at kJan1 + `at` days; `text`: "CLASS/NUMBER@day ..."
};

struct Step {
  By by;
  Do what;
  const char* cls;
  int32_t number;
  double at;
  const char* text = "";
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

constexpr By B = By::kBank;
constexpr By O = By::kOther;
constexpr By S = By::kStranger;

const Case kCases[] = {
    {"ReviewsBuildOnEachOtherAndGoAwayWithRemove",
     {{B, Do::kGet, "BIO", 1, 0, "none"},
      {B, Do::kPass, "BIO", 1, 0},
      {O, Do::kFail, "BIO", 1, 2},
      {B, Do::kPass, "BIO", 1, 3},
      {O, Do::kGet, "BIO", 1, 0, "3/3"},
      {O, Do::kRemove, "BIO", 1, 0},
      {B, Do::kGet, "BIO", 1, 0, "none"},
      {B, Do::kRemove, "BIO", 1, 0},  // none: no failure
      {B, Do::kPass, "BIO", 1, 4},
      {O, Do::kGet, "BIO", 1, 0, "1/1"}}},
    {"WalksInKeyOrder",
     {{B, Do::kPass, "CHEM", 1, 0},
      {B, Do::kPass, "BIO", 10, 0},
      {O, Do::kPass, "BIO", 2, 0},
      {B, Do::kPass, "ART", 3, 0},
      {B, Do::kWalk, nullptr, 0, 0, "ART/3 BIO/2 BIO/10 CHEM/1"},
      {O, Do::kWalk, "BIO", 0, 0, "BIO/2 BIO/10"},
      {B, Do::kWalk, "NONE", 0, 0, ""}}},
    {"DueOldestFirstThenInKeyOrder",
     {{B, Do::kPass, "BIO", 1, 0},   // due day 1
      {B, Do::kPass, "BIO", 2, 2},   // due day 3
      {B, Do::kFail, "BIO", 3, 0},   // due at hour 1 of day 0
      {B, Do::kPass, "ART", 9, 0},   // due day 1, before BIO/1 by key
      {B, Do::kPass, "CHEM", 1, 5},  // due day 6
      {O, Do::kDue, nullptr, 0, 1, "BIO/3@0.0417 ART/9@1 BIO/1@1"},
      {O, Do::kDue, "BIO", 0, 3, "BIO/3@0.0417 BIO/1@1 BIO/2@3"},
      {B, Do::kDue, "BIO", 0, 0, ""},
      {B, Do::kDue, nullptr, 0, 10, "BIO/3@0.0417 ART/9@1 BIO/1@1 BIO/2@3 CHEM/1@6"}}},
    {"EachLearnerHasTheirOwnState",
     {{B, Do::kPass, "BIO", 1, 0},
      {S, Do::kGet, "BIO", 1, 0, "none"},
      {S, Do::kFail, "BIO", 1, 0},
      {S, Do::kFail, "BIO", 1, 1},
      {B, Do::kGet, "BIO", 1, 0, "1/1"},
      {S, Do::kGet, "BIO", 1, 0, "2/2"},
      {S, Do::kWalk, nullptr, 0, 0, "BIO/1"},
      {S, Do::kRemove, "BIO", 1, 0},
      {B, Do::kWalk, nullptr, 0, 0, "BIO/1"},
      {S, Do::kDue, nullptr, 0, 9, ""}}},
};

std::string day_text(int64_t due) {
  const double days = static_cast<double>(due - kJan1) / kDay;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3g", days);
  return buffer;
}

// A scheduler of its own, simple enough to check: a pass is due a day later, a fail an hour.
ReviewBank::Maker review(bool pass, int64_t when) {
  return [=](const std::optional<ReviewRecord>& current, CardState* state, ReviewEntry* entry) {
    *state = current ? current->state : CardState{};
    state->reps += 1;
    if (!pass && current) state->lapses += 1;
    state->due = when + (pass ? kDay : 3600);
    state->last_review = when;
    state->stability = 1.0 / 3.0 + state->reps;
    state->difficulty = 5.5;
    *entry = {when, pass ? Verdict::kPass : Verdict::kFail};
    return ReviewStatus::success();
  };
}

class ReviewContract : public ::testing::TestWithParam<ReviewBankFactory> {};

TEST_P(ReviewContract, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir("drillpad-reviews");
    ReviewBanks banks;
    const bool made = GetParam().make(dir.path(), &banks);
    if (IsSkipped()) return;
    ASSERT_TRUE(made);
    int index = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      ReviewBank& bank = s.by == B ? *banks.bank : s.by == O ? *banks.other : *banks.stranger;
      const int64_t when = kJan1 + static_cast<int64_t>(s.at * kDay);
      const question::ClassCode only = s.cls != nullptr ? class_code(s.cls) : question::ClassCode{};
      const question::ClassCode* scope = s.cls != nullptr ? &only : nullptr;
      ReviewStatus status;
      std::string text;
      switch (s.what) {
        case Do::kPass:
        case Do::kFail:
          status = bank.update(key(s.cls, s.number), review(s.what == Do::kPass, when));
          break;
        case Do::kGet: {
          std::optional<ReviewRecord> got;
          status = bank.get(key(s.cls, s.number), &got);
          text = got ? std::to_string(got->state.reps) + "/" + std::to_string(got->log.size())
                     : "none";
          if (got) {
            EXPECT_EQ(1.0 / 3.0 + got->state.reps, got->state.stability);  // exactly
            EXPECT_EQ(got->log.back().time, got->state.last_review);
          }
          break;
        }
        case Do::kRemove:
          status = bank.remove(key(s.cls, s.number));
          break;
        case Do::kWalk:
          status = bank.walk(scope, [&](const ReviewRecord& r) {
            text += (text.empty() ? "" : " ") + question::class_text(r.key.class_code) + "/" +
                    std::to_string(r.key.number);
            return true;
          });
          break;
        case Do::kDue:
          status = bank.visit_due(scope, when, [&](const ReviewKey& k, int64_t due) {
            text += (text.empty() ? "" : " ") + question::class_text(k.class_code) + "/" +
                    std::to_string(k.number) + "@" + day_text(due);
          });
          break;
      }
      ASSERT_TRUE(status.ok()) << status.text();
      if (s.what != Do::kPass && s.what != Do::kFail && s.what != Do::kRemove) {
        EXPECT_EQ(s.text, text);
      }
    }
  }
}

// Two copies of one learner recording verdicts on one question at once lose none, and the log
// keeps the most recent kMaxLogEntries.
TEST_P(ReviewContract, CopiesReviewingAtOnceLoseNoReview) {
  test_support::TempDir dir("drillpad-reviews");
  ReviewBanks banks;
  const bool made = GetParam().make(dir.path(), &banks);
  if (IsSkipped()) return;
  ASSERT_TRUE(made);
  constexpr int kEach = 70;
  auto reviewer = [](ReviewBank* bank, int64_t start, bool* ok) {
    for (int i = 0; i < kEach; ++i) {
      *ok = *ok && bank->update(key("BIO", 1), review(true, start + i)).ok();
    }
  };
  bool ok_a = true, ok_b = true;
  std::thread a(reviewer, banks.bank.get(), kJan1, &ok_a);
  std::thread b(reviewer, banks.other.get(), kJan1 + 1000, &ok_b);
  a.join();
  b.join();
  EXPECT_TRUE(ok_a && ok_b);
  std::optional<ReviewRecord> got;
  ASSERT_TRUE(banks.bank->get(key("BIO", 1), &got).ok());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(2u * kEach, got->state.reps);
  ASSERT_EQ(kMaxLogEntries, got->log.size());
  // The log holds each copy's reviews in its own order.
  int64_t last_a = 0, last_b = 0;
  for (const ReviewEntry& e : got->log) {
    int64_t& last = e.time < kJan1 + 1000 ? last_a : last_b;
    EXPECT_LT(last, e.time);
    last = e.time;
  }
}

INSTANTIATE_TEST_SUITE_P(Banks, ReviewContract,
                         ::testing::ValuesIn(testing::review_bank_factories()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace study
