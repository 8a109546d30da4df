// drillpad-admin optimize and settings run as a child with its own XDG_DATA_HOME and TZ=UTC: a
// simulated learner's log (the optimiser's fixture) recorded into the user's review state, fitted,
// applied and then used by review; too little history refused with the defaults kept; the
// retention set, refused out of range, and reset.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "admin/tests/admin_harness.h"
#include "study/fsrs.h"
#include "study/learner_settings.h"
#include "study/review_location.h"
#include "study/review_store.h"
#include "study/session.h"
#include "study/tests/optimizer_logs.h"

namespace admin_test {
namespace {

const std::string kDefaultWeights = study::weights_line(study::kFsrs6Weights);

class FitCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run({"create"}).status, 0);
    ASSERT_EQ(run({"add", "BIO", "9999", "Which?", "This."}).status, 0);
  }
  Result run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--files", base_});
    test_support::RunOptions o;
    o.env = {"XDG_DATA_HOME=" + data_.path(), "TZ=UTC"};
    return start_admin(args, o).finish();
  }
  // Records fixture log `log` as this user's reviews of class BIO, card c as question c + 1,
  // scheduled with the defaults as the drill would have.
  void record_log(int log) {
    const std::string dir = data_.file("drillpad");
    ASSERT_TRUE(study::prepare_review_directory(dir).ok());
    study::ReviewStore reviews;
    ASSERT_TRUE(reviews.open(dir + "/" + study::review_file_set_name(base_)).ok());
    study_test::record_log(reviews, log);
  }

  TempDir dir_;
  TempDir data_;
  std::string base_ = dir_.file("q");
};

TEST_F(FitCommandsTest, FitsAppliesAndSchedulesWithTheFittedWeights) {
  record_log(1);  // a learner who remembers far longer than the defaults expect
  const Result fit = run({"optimize"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  const std::vector<std::string> out = lines(fit.out);
  ASSERT_EQ(out.size(), 4u) << fit.out;
  EXPECT_EQ(out[0], "reviews=2671 cards=350");
  EXPECT_EQ(out[1].rfind("weights ", 0), 0u);
  EXPECT_NE(out[1], kDefaultWeights);
  double loss_default = 0, loss_fitted = 0, rmse_default = 0, rmse_fitted = 0;
  ASSERT_EQ(
      std::sscanf(out[2].c_str(), "log_loss default=%lf fitted=%lf", &loss_default, &loss_fitted),
      2);
  ASSERT_EQ(std::sscanf(out[3].c_str(), "rmse default=%lf fitted=%lf", &rmse_default, &rmse_fitted),
            2);
  EXPECT_LT(loss_fitted, loss_default);
  EXPECT_LT(rmse_fitted, rmse_default);

  // Deterministic, and nothing stored without --apply.
  EXPECT_EQ(run({"optimize"}).out, fit.out);
  EXPECT_NE(lines(run({"settings"}).out).at(1), out[1]);
  // A class without questions is said as every command says it.
  const Result none = run({"optimize", "--class", "ART"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "drillpad-admin: optimize: class \"ART\" has no questions\n");

  const Result applied = run({"optimize", "--class", "BIO", "--apply"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, fit.out + "applied\n");
  const std::vector<std::string> settings = lines(run({"settings"}).out);
  ASSERT_EQ(settings.size(), 3u);
  EXPECT_EQ(settings[0], "retention 0.90");
  EXPECT_EQ(settings[1], out[1]);
  EXPECT_EQ(settings[2], "weights-from fit");

  // A first pass now starts at the fitted initial stability of Good (w2).
  std::istringstream weights(out[1].substr(std::strlen("weights ")));
  double w[21];
  for (double& x : w) weights >> x;
  const Result review = run({"review", "BIO", "9999", "pass", "--at", "2027-01-01T09:00:00Z"});
  ASSERT_EQ(review.status, 0) << review.err;
  char stability[32];
  std::snprintf(stability, sizeof stability, "stability=%.4f", w[2]);
  EXPECT_NE(review.out.find(stability), std::string::npos) << review.out;

  ASSERT_EQ(run({"settings", "reset"}).status, 0);
  EXPECT_EQ(lines(run({"settings"}).out).at(1), kDefaultWeights);
}

TEST_F(FitCommandsTest, TooLittleHistoryKeepsTheDefaults) {
  const char* const times[] = {"2026-01-01T09:00:00Z", "2026-01-01T10:00:00Z",
                               "2026-01-04T09:00:00Z", "2026-01-20T09:00:00Z"};
  for (const char* at : times)
    ASSERT_EQ(run({"review", "BIO", "9999", "pass", "--at", at}).status, 0);
  const Result r = run({"optimize", "--apply"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "reviews=4 cards=1\n");
  EXPECT_NE(r.err.find("too little history: 2 reviews"), std::string::npos) << r.err;
  EXPECT_EQ(lines(run({"settings"}).out).at(2), "weights-from defaults");
}

TEST_F(FitCommandsTest, RetentionWithinItsRangeChangesTheIntervals) {
  for (const char* bad : {"0.69", "0.98", "1", "abc", "", "0.9x"}) {
    SCOPED_TRACE(bad);
    const Result r = run({"settings", "retention", bad});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(run({"settings", "colour"}).status, 2);
  const Result set = run({"settings", "retention", "0.8"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(lines(set.out).at(0), "retention 0.80");
  EXPECT_EQ(lines(run({"settings"}).out).at(0), "retention 0.80");
  // A lower retention waits longer: a first pass falls due after 8 days instead of 3.
  const Result review = run({"review", "BIO", "9999", "pass", "--at", "2026-01-01T09:00:00Z"});
  EXPECT_NE(review.out.find("due=2026-01-09T09:00:00Z"), std::string::npos) << review.out;
  ASSERT_EQ(run({"settings", "reset"}).status, 0);
  EXPECT_EQ(lines(run({"settings"}).out).at(0), "retention 0.90");
}

}  // namespace
}  // namespace admin_test
