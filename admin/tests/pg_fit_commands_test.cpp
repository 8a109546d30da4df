// drillpad-admin optimize and settings on a database bank: a learner's log recorded in the
// database, fitted, applied and then used by review, the settings shown, changed and reset, and
// another learner of the same database left with the defaults throughout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "admin/tests/admin_harness.h"
#include "study/fsrs.h"
#include "study/learner_settings.h"
#include "study/pg_review_bank.h"
#include "study/session.h"
#include "study/tests/optimizer_logs.h"
#include "tests/support/pg_server.h"

namespace admin_test {
namespace {

TEST(AdminDatabaseFit, OptimizeApplyThenSettingsKeepTheLearnersWeightsInTheDatabase) {
  DRILLPAD_NEED_PG_DATABASE(server, db);
  const std::string location = server->socket_location(db);
  TempDir data;  // nothing of the database's learners is written under it
  const auto run = [&](const char* learner, std::vector<std::string> args) {
    args.insert(args.begin(), {"--files", location});
    test_support::RunOptions o;
    o.env = {"XDG_DATA_HOME=" + data.path(), "TZ=UTC", std::string("DRILLPAD_LEARNER=") + learner};
    return start_admin(args, o).finish();
  };
  ASSERT_EQ(run("ann", {"add", "BIO", "9999", "Which?", "This."}).status, 0);
  {
    // Ann's log: fixture log 1, card c as question BIO c + 1, scheduled with the defaults.
    std::unique_ptr<study::PgReviewBank> reviews;
    ASSERT_TRUE(
        study::PgReviewBank::open(location, "ann", std::chrono::seconds(10), &reviews).ok());
    ASSERT_NO_FATAL_FAILURE(study_test::record_log(*reviews, 1));
  }
  const std::string defaults = study::weights_line(study::kFsrs6Weights);

  const Result applied = run("ann", {"optimize", "--class", "BIO", "--apply"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  const std::vector<std::string> fit = lines(applied.out);
  ASSERT_EQ(fit.size(), 5u) << applied.out;
  EXPECT_EQ(fit[0], "reviews=2671 cards=350");
  EXPECT_NE(fit[1], defaults);
  EXPECT_EQ(fit[4], "applied");
  EXPECT_EQ(lines(run("ann", {"settings"}).out),
            (std::vector<std::string>{"retention 0.90", fit[1], "weights-from fit"}));
  EXPECT_EQ(lines(run("bob", {"settings"}).out),
            (std::vector<std::string>{"retention 0.90", defaults, "weights-from defaults"}));

  // Ann's first pass of a new question starts at her fitted initial stability of Good (w2).
  std::istringstream weights(fit[1].substr(std::strlen("weights ")));
  double w[21];
  for (double& x : w) weights >> x;
  const Result review =
      run("ann", {"review", "BIO", "9999", "pass", "--at", "2027-01-01T09:00:00Z"});
  ASSERT_EQ(review.status, 0) << review.err;
  char stability[32];
  std::snprintf(stability, sizeof stability, "stability=%.4f", w[2]);
  EXPECT_NE(review.out.find(stability), std::string::npos) << review.out;

  const Result set = run("ann", {"settings", "retention", "0.85"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(lines(set.out),
            (std::vector<std::string>{"retention 0.85", fit[1], "weights-from fit"}));
  EXPECT_EQ(run("ann", {"settings", "retention", "0.99"}).status, 2);
  ASSERT_EQ(run("ann", {"settings", "reset"}).status, 0);
  EXPECT_EQ(lines(run("ann", {"settings"}).out),
            (std::vector<std::string>{"retention 0.90", defaults, "weights-from defaults"}));
  struct stat st;
  EXPECT_NE(0, ::stat(data.file("drillpad").c_str(), &st));
}

}  // namespace
}  // namespace admin_test
