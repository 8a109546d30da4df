// The review state's contract, as one table of cases run over every bank of
// review_bank_contract.h. Each case runs steps by the bank or by a second copy; a verdict
// step records a review built from the state it finds (as the drill does), and each step says
// what the state must then be. The learner's scheduling settings are part of the state.
#include "study/tests/review_bank_contract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "question/packed_question.h"
#include "study/fsrs_optimizer.h"
#include "study/learner_settings.h"
#include "study/review_bank.h"
#include "study/tests/study_fixture.h"
#include "tests/support/temp_dir.h"

namespace study {
namespace {

using study_test::class_code;
using study_test::key;
using testing::ReviewBankFactory;
using testing::ReviewBanks;

enum class By { kBank, kOther };
enum class Do {
  kVerdict,  // `number`'s review at `time`: reps + 1, due = time + reps * 100, one log entry more
  kRemove,
  kGet,           // `text`: "REPS/LOG" of the question, "none" when it has no record
  kWalk,          // `text`: "CODE/NUMBER ..." of the records of `cls` (null: every class)
  kDue,           // `text`: "CODE/NUMBER@DUE ..." due at `time` in `cls` (null: every class)
  kSettings,      // `text`: "RETENTION WEIGHTS" as loaded, WEIGHTS a name of kWeightSets
  kSaveSettings,  // `text`: "RETENTION WEIGHTS" to save
  kResetSettings,
};

struct Step {
  By by;
  Do what;
  const char* cls;
  int32_t number;
  int64_t time;
  const char* text;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// The weights named in settings steps: at every weight's lower bound, at its upper bound, and
// with more decimals than are kept ("fine": loaded rounded to 4 decimals, "fine4").
FsrsWeights weights_at(bool upper, double plus = 0) {
  FsrsWeights w{};
  for (std::size_t i = 0; i < w.size(); ++i) {
    w[i] = (upper ? kFsrs6Bounds[i].second : kFsrs6Bounds[i].first) + plus;
  }
  return w;
}
FsrsWeights rounded(FsrsWeights w) {
  for (double& x : w) x = std::round(x * 1e4) / 1e4;
  return w;
}
const std::pair<const char*, FsrsWeights> kWeightSets[] = {
    {"low", weights_at(false)},
    {"high", weights_at(true)},
    {"fine", weights_at(false, 0.12344)},
    {"fine4", rounded(weights_at(false, 0.12344))},
};

constexpr By B = By::kBank;
constexpr By O = By::kOther;

const Case kCases[] = {
    {"AQuestionNeverReviewedHasNoRecord",
     {{B, Do::kGet, "BIO", 1, 0, "none"},
      {B, Do::kRemove, "BIO", 1, 0, nullptr},
      {B, Do::kWalk, nullptr, 0, 0, ""},
      {B, Do::kDue, nullptr, 0, 1000, ""}}},
    {"VerdictsBuildOnEachOtherAcrossCopies",
     {{B, Do::kVerdict, "BIO", 1, 1000, nullptr},
      {O, Do::kVerdict, "BIO", 1, 2000, nullptr},
      {B, Do::kVerdict, "BIO", 1, 3000, nullptr},
      {B, Do::kGet, "BIO", 1, 0, "3/3"},
      {O, Do::kGet, "BIO", 1, 0, "3/3"}}},
    {"RemoveDropsTheRecordForEveryCopy",
     {{B, Do::kVerdict, "BIO", 1, 1000, nullptr},
      {B, Do::kVerdict, "BIO", 2, 1000, nullptr},
      {O, Do::kRemove, "BIO", 1, 0, nullptr},
      {B, Do::kGet, "BIO", 1, 0, "none"},
      {B, Do::kWalk, nullptr, 0, 0, "BIO/2"},
      {B, Do::kVerdict, "BIO", 1, 2000, nullptr},
      {B, Do::kGet, "BIO", 1, 0, "1/1"}}},
    {"WalksInClassThenNumberOrder",
     {{B, Do::kVerdict, "CHEM", 1, 1000, nullptr},
      {B, Do::kVerdict, "BIO", 7, 1000, nullptr},
      {O, Do::kVerdict, "BIO", 2, 1000, nullptr},
      {B, Do::kWalk, nullptr, 0, 0, "BIO/2 BIO/7 CHEM/1"},
      {B, Do::kWalk, "BIO", 0, 0, "BIO/2 BIO/7"},
      {B, Do::kWalk, "ART", 0, 0, ""}}},
    {"TheDueListIsOldestFirstAndSeesOtherCopies",
     {{B, Do::kVerdict, "BIO", 1, 1000, nullptr},  // due 1100
      {B, Do::kVerdict, "BIO", 2, 900, nullptr},   // due 1000
      {B, Do::kVerdict, "CHEM", 1, 950, nullptr},  // due 1050
      {B, Do::kDue, nullptr, 0, 1100, "BIO/2@1000 CHEM/1@1050 BIO/1@1100"},
      {B, Do::kDue, "BIO", 0, 1099, "BIO/2@1000"},
      {O, Do::kVerdict, "BIO", 2, 1000, nullptr},  // reps 2: due 1200
      {B, Do::kDue, "BIO", 0, 1100, "BIO/1@1100"},
      {O, Do::kRemove, "BIO", 1, 0, nullptr},
      {B, Do::kDue, "BIO", 0, 5000, "BIO/2@1200"}}},
    {"SettingsAreTheDefaultsUntilSavedAndEveryCopySeesThem",
     {{B, Do::kSettings, nullptr, 0, 0, "0.9 defaults"},
      {B, Do::kResetSettings, nullptr, 0, 0, nullptr},  // none stored: no failure
      {B, Do::kSaveSettings, nullptr, 0, 0, "0.85 low"},
      {O, Do::kSettings, nullptr, 0, 0, "0.85 low"},
      {O, Do::kSaveSettings, nullptr, 0, 0, "0.97 high"},
      {B, Do::kSettings, nullptr, 0, 0, "0.97 high"},
      {B, Do::kSaveSettings, nullptr, 0, 0, "0.7 defaults"},  // a retention with the defaults
      {O, Do::kSettings, nullptr, 0, 0, "0.7 defaults"},
      {O, Do::kResetSettings, nullptr, 0, 0, nullptr},
      {B, Do::kSettings, nullptr, 0, 0, "0.9 defaults"}}},
    {"SettingsKeepFourDecimalsApartFromTheRecords",
     {{B, Do::kVerdict, "BIO", 1, 1000, nullptr},
      {B, Do::kSaveSettings, nullptr, 0, 0, "0.8 fine"},
      {B, Do::kRemove, "BIO", 1, 0, nullptr},
      {O, Do::kSettings, nullptr, 0, 0, "0.8 fine4"},
      {O, Do::kVerdict, "BIO", 2, 1000, nullptr},
      {B, Do::kResetSettings, nullptr, 0, 0, nullptr},
      {O, Do::kWalk, nullptr, 0, 0, "BIO/2"},
      {O, Do::kSettings, nullptr, 0, 0, "0.9 defaults"}}},
};

LearnerSettings settings_of(const std::string& text) {
  LearnerSettings settings;
  std::istringstream in(text);
  std::string weights;
  in >> settings.retention >> weights;
  for (const auto& [name, w] : kWeightSets) {
    if (weights == name) settings.weights = w;
  }
  return settings;
}

std::string text_of(const LearnerSettings& settings) {
  std::string weights = settings.weights ? "unnamed" : "defaults";
  for (const auto& [name, w] : kWeightSets) {
    if (settings.weights == w) weights = name;
  }
  std::ostringstream out;
  out << settings.retention << " " << weights;
  return out.str();
}

std::string name_of(const ReviewKey& k) {
  return question::class_text(k.class_code) + "/" + std::to_string(k.number);
}

class ReviewBankContract : public ::testing::TestWithParam<ReviewBankFactory> {};

TEST_P(ReviewBankContract, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir("drillpad-review-bank");
    ReviewBanks banks;
    const bool made = GetParam().make(dir.path(), &banks);
    if (IsSkipped()) return;
    ASSERT_TRUE(made);
    int index = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      ReviewBank& bank = s.by == By::kBank ? *banks.bank : *banks.other;
      const question::ClassCode only = class_code(s.cls != nullptr ? s.cls : "");
      const question::ClassCode* scope = s.cls != nullptr ? &only : nullptr;
      std::string text;
      const auto add = [&text](const std::string& part) {
        text += (text.empty() ? "" : " ") + part;
      };
      ReviewStatus status;
      switch (s.what) {
        case Do::kVerdict:
          status = bank.update(key(s.cls, s.number), [&s](const std::optional<ReviewRecord>& now,
                                                          CardState* state, ReviewEntry* entry) {
            *state = now ? now->state : CardState{};
            ++state->reps;
            state->last_review = s.time;
            state->due = s.time + 100 * static_cast<int64_t>(state->reps);
            *entry = {s.time, Verdict::kPass};
            return ReviewStatus::success();
          });
          break;
        case Do::kRemove:
          status = bank.remove(key(s.cls, s.number));
          break;
        case Do::kGet: {
          std::optional<ReviewRecord> r;
          status = bank.get(key(s.cls, s.number), &r);
          text = r ? std::to_string(r->state.reps) + "/" + std::to_string(r->log.size()) : "none";
          break;
        }
        case Do::kWalk:
          status = bank.walk(scope, [&](const ReviewRecord& r) {
            add(name_of(r.key));
            return true;
          });
          break;
        case Do::kDue:
          status = bank.visit_due(scope, s.time, [&](const ReviewKey& k, int64_t due) {
            add(name_of(k) + "@" + std::to_string(due));
          });
          break;
        case Do::kSettings: {
          LearnerSettings loaded;
          status = bank.load_settings(&loaded);
          text = text_of(loaded);
          break;
        }
        case Do::kSaveSettings:
          status = bank.save_settings(settings_of(s.text));
          break;
        case Do::kResetSettings:
          status = bank.reset_settings();
          break;
      }
      ASSERT_TRUE(status.ok()) << status.text();
      if (s.text != nullptr && s.what != Do::kSaveSettings) {
        EXPECT_EQ(s.text, text);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ReviewBanks, ReviewBankContract,
                         ::testing::ValuesIn(testing::review_bank_factories()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace study
