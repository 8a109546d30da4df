// The scheduling settings in a database: each learner's their own (under a class's policy too),
// and the table itself refusing
// a row outside the rules the scheduler keeps (the retention's range, 21 weights each within its
// FSRS-6 bounds), however it is written.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "question/pg_connection.h"
#include "study/fsrs_optimizer.h"
#include "study/learner_settings.h"
#include "study/pg_review_bank.h"
#include "tests/support/pg_server.h"

namespace study {
namespace {

constexpr std::chrono::seconds kTimeout(10);

// Builds a PostgreSQL array literal such as {0.1,0.2}. Seventeen significant digits bring a double
// back exactly, which the cases one step past a bound depend on: with fewer digits they could
// round onto the bound and be stored.
std::string weights_text(const FsrsWeights& w) {
  std::string text = "{";
  for (std::size_t i = 0; i < w.size(); ++i) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s%.17g", i > 0 ? "," : "", w[i]);
    text += buffer;
  }
  return text + "}";
}

// A set the rules just admit, as the bounds themselves are allowed.
FsrsWeights lower_bounds() {
  FsrsWeights w{};
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = kFsrs6Bounds[i].first;
  return w;
}

TEST(PgSettings, EachLearnerHasTheirOwn) {
  DRILLPAD_NEED_PG_DATABASE(server, db);
  std::unique_ptr<PgReviewBank> ann, bob;
  ASSERT_TRUE(PgReviewBank::open(server->socket_location(db), "ann", kTimeout, &ann).ok());
  ASSERT_TRUE(PgReviewBank::open(server->tcp_location(db), "bob", kTimeout, &bob).ok());
  LearnerSettings fitted;
  fitted.retention = 0.8;
  fitted.weights = lower_bounds();
  ASSERT_TRUE(ann->save_settings(fitted).ok());

  LearnerSettings seen;
  ASSERT_TRUE(bob->load_settings(&seen).ok());
  EXPECT_EQ(LearnerSettings{}, seen);
  // Bob has no row, so this reset succeeds without removing anything; the load after it shows that
  // Ann's row is untouched.
  ASSERT_TRUE(bob->reset_settings().ok());
  ASSERT_TRUE(ann->load_settings(&seen).ok());
  EXPECT_EQ(fitted, seen);
}

// The grants and policies a teacher gives a class (README): a student stores and reads their own
// settings, and one naming another student as the learner sees none of theirs and stores none.
TEST(PgSettings, AStudentOfAClassKeepsTheirOwnUnderTheClassPolicy) {
  DRILLPAD_NEED_PG_DATABASE(server, db);
  std::string why;
  std::unique_ptr<PgReviewBank> owner;  // makes the tables
  ASSERT_TRUE(PgReviewBank::open(server->socket_location(db), "", kTimeout, &owner).ok());
  // Roles belong to the whole server and not to one database, so the database's name goes into
  // theirs to keep them apart from those of other tests.
  const std::string students = "students_" + db, ann = "ann_" + db, ben = "ben_" + db;
  ASSERT_TRUE(server->create_role(ann, &why)) << why;
  ASSERT_TRUE(server->create_role(ben, &why)) << why;
  std::unique_ptr<question::PgConnection> sql;
  ASSERT_TRUE(question::PgConnection::connect(server->socket_location(db), kTimeout, &sql).ok());
  // Role names cannot be parameters: these are ours, made of letters, digits and _.
  for (const std::string& statement : {
           "CREATE ROLE " + students,
           "GRANT " + students + " TO " + ann + ", " + ben,
           "GRANT SELECT ON drillpad_schema, drillpad_questions TO " + students,
           "GRANT SELECT, INSERT, UPDATE, DELETE ON drillpad_reviews, drillpad_settings TO " +
               students,
           std::string("ALTER TABLE drillpad_settings ENABLE ROW LEVEL SECURITY"),
           "CREATE POLICY own_settings ON drillpad_settings TO " + students +
               " USING (learner = current_user) WITH CHECK (learner = current_user)",
       }) {
    // The order counts: the tables come from the open above, and the students role must exist
    // before the memberships, grants and policy that name it. Once row security is on, USING
    // limits the rows a student can read, change or delete, and WITH CHECK limits the rows they
    // can write.
    ASSERT_TRUE(sql->exec(statement.c_str()).ok()) << statement;
  }
  // The first connects as Ann and gives no learner, so her role name stands for it. The second
  // connects as Ben but names Ann: current_user is then Ben while the learner column says Ann, and
  // the policy's comparison fails.
  std::unique_ptr<PgReviewBank> as_ann, ben_as_ann;
  ASSERT_TRUE(PgReviewBank::open(server->socket_location(db, ann), "", kTimeout, &as_ann).ok());
  ASSERT_TRUE(
      PgReviewBank::open(server->socket_location(db, ben), ann, kTimeout, &ben_as_ann).ok());
  LearnerSettings fitted;
  fitted.retention = 0.85;
  fitted.weights = lower_bounds();
  ASSERT_TRUE(as_ann->save_settings(fitted).ok());
  // A changed retention lets the load below tell the second save from the first.
  fitted.retention = 0.8;
  ASSERT_TRUE(as_ann->save_settings(fitted).ok());  // over the row made before
  LearnerSettings seen;
  ASSERT_TRUE(as_ann->load_settings(&seen).ok());
  EXPECT_EQ(fitted, seen);

  ASSERT_TRUE(ben_as_ann->load_settings(&seen).ok());
  // The policy hides Ann's row without raising an error, so Ben sees what a learner with nothing
  // stored sees. As seen still held Ann's settings, this also shows that the load overwrites its
  // argument.
  EXPECT_EQ(LearnerSettings{}, seen);
  // Here the refusal is an error: the new row would name Ann as its learner, which WITH CHECK
  // rejects for Ben.
  EXPECT_FALSE(ben_as_ann->save_settings(LearnerSettings{}).ok());
  ASSERT_TRUE(ben_as_ann->reset_settings().ok());  // removes nothing it may not see
  ASSERT_TRUE(as_ann->load_settings(&seen).ok());
  EXPECT_EQ(fitted, seen);
}

// Rows go in by plain SQL, past save_settings, so the table's own constraints are what accepts or
// refuses them.
TEST(PgSettings, TheTableRefusesRowsOutsideTheRules) {
  DRILLPAD_NEED_PG_DATABASE(server, db);
  const std::string location = server->socket_location(db);
  std::unique_ptr<PgReviewBank> bank;  // makes the tables
  ASSERT_TRUE(PgReviewBank::open(location, "ann", kTimeout, &bank).ok());
  std::unique_ptr<question::PgConnection> sql;
  ASSERT_TRUE(question::PgConnection::connect(location, kTimeout, &sql).ok());

  struct Row {
    std::string what;
    std::string retention;
    // Empty is sent as NULL, which stands for the default weights.
    std::optional<std::string> weights;
    bool stored;
  };
  // The malformed arrays are cut from this text. From {a,b,c}, dropping up to the first comma
  // gives {b,c}, one weight short; putting 1 in front gives {1,a,b,c}, one too many; NULL or NaN
  // takes the place of a. The nested array has 3 * 7 = 21 elements, so its count is right and only
  // its shape is wrong. PostgreSQL orders NaN above all other numbers, so an upper bound excludes
  // it.
  const std::string low = weights_text(lower_bounds());
  std::vector<Row> rows = {
      {"the defaults", "0.9", std::nullopt, true},
      {"the lowest retention", "0.7", low, true},
      {"the highest retention", "0.97", low, true},
      {"a retention below", "0.6999999", low, false},
      {"a retention above", "0.9700001", low, false},
      {"no retention", "NaN", low, false},
      {"20 weights", "0.9", "{" + low.substr(low.find(',') + 1), false},
      {"22 weights", "0.9", "{1," + low.substr(1), false},
      {"a weight missing", "0.9", "{NULL," + low.substr(low.find(',') + 1), false},
      {"weights in rows", "0.9", "{{1,2,3,4,5,6,7},{1,2,3,4,5,6,7},{1,2,3,4,5,6,7}}", false},
      {"a weight not a number", "0.9", "{NaN," + low.substr(low.find(',') + 1), false},
  };
  // Every weight at each of its bounds, and the nearest value past each.
  for (std::size_t i = 0; i < kFsrs6Bounds.size(); ++i) {
    const auto [lo, hi] = kFsrs6Bounds[i];
    const double inf = std::numeric_limits<double>::infinity();
    // nextafter gives the adjacent double, the smallest step outside a bound. Four cases for each
    // of 21 weights add 84 rows to the 11 above.
    const struct {
      const char* what;
      double value;
      bool stored;
    } values[] = {{"at its lower bound", lo, true},
                  {"at its upper bound", hi, true},
                  {"just below its lower bound", std::nextafter(lo, -inf), false},
                  {"just above its upper bound", std::nextafter(hi, inf), false}};
    for (const auto& v : values) {
      // The other weights stay at their lower bounds, which are allowed, so the outcome depends on
      // this one alone.
      FsrsWeights w = lower_bounds();
      w[i] = v.value;
      rows.push_back({"w" + std::to_string(i) + " " + v.what, "0.9", weights_text(w), v.stored});
    }
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each case inserts the same learner, so the row of the case before is removed lest it be the
    // reason for a refusal.
    ASSERT_TRUE(sql->exec("DELETE FROM drillpad_settings").ok());
    const question::PgStatus s = sql->exec(
        "INSERT INTO drillpad_settings (learner, retention, weights) VALUES ('ann', $1, $2)",
        {row.retention, row.weights});
    EXPECT_EQ(row.stored, s.ok()) << s.message;
    // What the table admits, the loader must accept too; otherwise a stored row could leave a
    // learner unable to load their settings.
    if (row.stored) {
      LearnerSettings loaded;
      EXPECT_TRUE(bank->load_settings(&loaded).ok());
    }
  }
}

}  // namespace
}  // namespace study
