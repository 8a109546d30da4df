/*
 * Fits weights to simulated review logs and judges them against a table of reference results, the
 * defaults and the bounds. Rows of kLogRows are grouped by card into a ReviewHistory, fit_weights
 * turns that into weights and an outcome, and evaluate measures any set of weights on the same
 * history. Each test runs with TZ set to UTC, because the zone is state of the whole process and
 * decides which reviews fall on the same day. The last test covers histories too thin to fit,
 * which must return the defaults together with the reason.
 */
#include "study/fsrs_optimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "study/tests/optimizer_logs.h"

namespace {

using study::FitOutcome;
using study::FitResult;
using study::FsrsWeights;
using study::ReviewEntry;
using study::ReviewHistory;
using study::Verdict;

using study_test::kLogRows;
using study_test::LogRow;

// Rows are filled by position from the included table, so the order of these fields is part of the
// table's format. The field log selects the rows of kLogRows that the other values were measured
// on.
struct Reference {
  const char* name;
  int log;
  std::size_t reviews;
  std::size_t cards;
  double default_log_loss;
  double fitted_log_loss;
  double default_rmse;
  double fitted_rmse;
  FsrsWeights weights;
};

const Reference kReferences[] = {
#include "study/tests/optimizer_reference_table.inc"
};

// Days are counted in UTC, as the reference was given them.
class UtcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied before setenv runs, since the pointer from getenv may go stale once the
    // environment changes.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", "UTC", 1);
    // Makes the C library reread TZ; localtime_r, for one, need not do so by itself.
    tzset();
  }
  void TearDown() override {
    // An empty saved_ means TZ was not set at all, which differs from set to an empty text, so it
    // is removed again.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

ReviewHistory history_of(int log) {
  // The map hands cards over in ascending number however their rows interleave in the table.
  // Within a card the entries keep table order; nothing here sorts them by time.
  std::map<int, std::vector<ReviewEntry>> cards;
  for (const LogRow& row : kLogRows) {
    if (row.log == log) cards[row.card].push_back({row.time, static_cast<Verdict>(row.verdict)});
  }
  ReviewHistory history;
  for (const auto& [card, entries] : cards) history.add_card(entries);
  return history;
}

class OptimizerTest : public UtcTest {};

// Our model reproduces the reference's measure of both its own weights and the defaults, and
// our fit comes out no worse than 1 % above the reference's fit, and never above the defaults.
TEST_F(OptimizerTest, FitsEachLogAtLeastAsWellAsTheReference) {
  for (const Reference& ref : kReferences) {
    SCOPED_TRACE(ref.name);
    const ReviewHistory history = history_of(ref.log);
    EXPECT_EQ(history.reviews(), ref.reviews);
    EXPECT_EQ(history.cards(), ref.cards);
    // One measure serves the defaults, the reference's weights and our own, so the three losses
    // compare like with like.
    const auto reference_measure = [&history](const FsrsWeights& w) {
      return study::evaluate(history, w, study::Labels::kAfterFirst).weighted_log_loss;
    };
    EXPECT_NEAR(reference_measure(study::kFsrs6Weights), ref.default_log_loss, 2e-6);
    EXPECT_NEAR(reference_measure(ref.weights), ref.fitted_log_loss, 2e-5);
    const auto reference_rmse = [&history](const FsrsWeights& w) {
      return study::evaluate(history, w, study::Labels::kAfterFirst).rmse_bins;
    };
    EXPECT_NEAR(reference_rmse(study::kFsrs6Weights), ref.default_rmse, 2e-6);
    EXPECT_NEAR(reference_rmse(ref.weights), ref.fitted_rmse, 2e-5);

    const FitResult fit = study::fit_weights(history);
    // A fit that is refused ends the whole test here, as nothing after this line means anything
    // without fitted weights.
    ASSERT_EQ(fit.outcome, FitOutcome::kFitted);
    const double ours = reference_measure(fit.weights);
    std::printf("%-20s reference measure: default %.6f reference %.6f ours %.6f (%+.2f %%)\n",
                ref.name, ref.default_log_loss, ref.fitted_log_loss, ours,
                100.0 * (ours / ref.fitted_log_loss - 1.0));
    // A reference loss of 0.3000, say, lets ours reach 0.3030.
    EXPECT_LE(ours, ref.fitted_log_loss * 1.01);
    EXPECT_LE(ours, ref.default_log_loss);
    // On our own measures too, as drillpad-admin prints them.
    EXPECT_LE(fit.at_fitted.log_loss, fit.at_default.log_loss);
    EXPECT_LE(fit.at_fitted.weighted_log_loss, fit.at_default.weighted_log_loss);
    // Exact equality holds only if at_fitted was measured on the very weights returned, after
    // their rounding, and not on the values before it.
    EXPECT_EQ(fit.at_fitted.log_loss, study::evaluate(history, fit.weights).log_loss);

    for (std::size_t i = 0; i < fit.weights.size(); ++i) {
      EXPECT_GE(fit.weights[i], study::kFsrs6Bounds[i].first) << "w" << i;
      EXPECT_LE(fit.weights[i], study::kFsrs6Bounds[i].second) << "w" << i;
      // The weights must already be rounded to four decimals: 2.30654 would give round(23065.4) /
      // 1e4 = 2.3065 and fail.
      EXPECT_EQ(fit.weights[i], std::round(fit.weights[i] * 1e4) / 1e4) << "w" << i;
    }
  }
}

TEST_F(OptimizerTest, SameLogSameWeights) {
  // The second fit gets a history built anew, so the grouping by card is held to the same
  // repeatability as the fit. No tolerance is allowed.
  const ReviewHistory history = history_of(3);
  const FitResult a = study::fit_weights(history);
  const FitResult b = study::fit_weights(history_of(3));
  EXPECT_EQ(a.weights, b.weights);
  EXPECT_EQ(a.at_fitted.log_loss, b.at_fitted.log_loss);
}

// A learner whose memory is far from the defaults pulls the weights that way: much longer
// initial stability after a first pass.
TEST_F(OptimizerTest, FollowsTheLearner) {
  // The defaults give a stability of about 2.3065 after a first pass, so the fitted value has to
  // exceed about 4.61.
  const FitResult fit = study::fit_weights(history_of(1));
  EXPECT_GT(fit.weights[2], 2 * study::kFsrs6Weights[2]);
}

// A short history (five cards, 76 labels) moves no weight by more than a quarter of its range:
// the fit holds to the defaults where it has little evidence, yet still fits better.
TEST_F(OptimizerTest, AShortHistoryStaysNearTheDefaults) {
  std::map<int, std::vector<ReviewEntry>> cards;
  for (const LogRow& row : kLogRows) {
    if (row.log == 2 && row.card < 5) {
      cards[row.card].push_back({row.time, static_cast<Verdict>(row.verdict)});
    }
  }
  ReviewHistory history;
  for (const auto& [card, entries] : cards) history.add_card(entries);
  const FitResult fit = study::fit_weights(history);
  ASSERT_EQ(fit.outcome, FitOutcome::kFitted);
  // Strictly less, so a fit that kept the defaults, and would meet the limit below by not moving,
  // fails here.
  EXPECT_LT(fit.at_fitted.weighted_log_loss, fit.at_default.weighted_log_loss);
  for (std::size_t i = 0; i < fit.weights.size(); ++i) {
    const auto [lo, hi] = study::kFsrs6Bounds[i];
    // A weight bounded by 0.1 and 0.9, for example, may move 0.2 either way.
    EXPECT_LE(std::abs(fit.weights[i] - study::kFsrs6Weights[i]), (hi - lo) / 4) << "w" << i;
  }
}

TEST_F(OptimizerTest, RefusesTooLittleHistory) {
  constexpr int64_t kDay = 86400;
  // The remainder of t0 by 86400 is 32400, which is 09:00 UTC. Adding 900 seconds therefore stays
  // on the same date, and adding n * kDay lands n dates later.
  constexpr int64_t t0 = 1767258000;
  const auto card = [](std::initializer_list<std::pair<int64_t, Verdict>> reviews) {
    std::vector<ReviewEntry> log;
    for (const auto& [time, verdict] : reviews) log.push_back({time, verdict});
    return log;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<ReviewEntry>> cards;
    FitOutcome outcome;
  };
  // A card's first review gives no label, and neither do repeats on that same day. The last case
  // has eight reviews on eight dates, hence seven labels. An empty history counts as too few
  // reviews, not as first reviews only.
  const Case cases[] = {
      {"nothing", {}, FitOutcome::kTooFewReviews},
      {"first reviews only",
       {card({{t0, Verdict::kPass}}), card({{t0, Verdict::kFail}})},
       FitOutcome::kOnlyFirstReviews},
      {"same-day reviews only",
       {card({{t0, Verdict::kFail}, {t0 + 600, Verdict::kPass}, {t0 + 900, Verdict::kPass}})},
       FitOutcome::kOnlyFirstReviews},
      {"seven labels",
       {card({{t0, Verdict::kPass},
              {t0 + kDay, Verdict::kPass},
              {t0 + 3 * kDay, Verdict::kPass},
              {t0 + 9 * kDay, Verdict::kFail},
              {t0 + 10 * kDay, Verdict::kPass},
              {t0 + 12 * kDay, Verdict::kPass},
              {t0 + 20 * kDay, Verdict::kPass},
              {t0 + 40 * kDay, Verdict::kPass}})},
       FitOutcome::kTooFewReviews},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReviewHistory history;
    for (const auto& log : c.cards) history.add_card(log);
    const FitResult fit = study::fit_weights(history);
    EXPECT_EQ(fit.outcome, c.outcome);
    // A refused fit still carries usable weights, exactly the defaults.
    EXPECT_EQ(fit.weights, study::kFsrs6Weights);
  }
}

}  // namespace
