// record_review and forget_question over a review file set: the worked schedule stored with its
// log, two stores reviewing one question in turn, and a forgotten question gone.

#include "study/session.h"

#include <gtest/gtest.h>

#include <optional>

#include "study/tests/study_fixture.h"

namespace study {
namespace {

using study_test::kDay;
using study_test::key;
using study_test::kJan1;

class SessionTest : public study_test::StudyTest {
 protected:
  // Separates a failed read, which fails the test, from a question without a record, which gives
  // an empty optional.
  std::optional<ReviewRecord> get(ReviewStore& s, const ReviewKey& k) {
    std::optional<ReviewRecord> r;
    const ReviewStatus st = s.get(k, &r);
    EXPECT_TRUE(st.ok()) << st.text();
    return r;
  }
  Scheduler scheduler_;
};

TEST_F(SessionTest, RecordsTheScheduleAndItsLog) {
  // Each review takes place exactly when the previous one made the card due: the first sets day 3,
  // the second is made on day 3 and sets day 17. The intervals are 3, 14, 2 and 5 days; the fail
  // in the third row shortens the interval and adds the one lapse.
  const struct Case {
    int64_t at;
    Verdict verdict;
    int64_t due;
    double stability;
    double difficulty;
    uint32_t lapses;
  } cases[] = {
      {kJan1, Verdict::kPass, kJan1 + 3 * kDay, 2.3065, 2.1181, 0},
      {kJan1 + 3 * kDay, Verdict::kPass, kJan1 + 17 * kDay, 13.8269, 2.1112, 0},
      {kJan1 + 17 * kDay, Verdict::kFail, kJan1 + 19 * kDay, 1.7264, 7.3922, 1},
      {kJan1 + 19 * kDay, Verdict::kPass, kJan1 + 24 * kDay, 5.1238, 7.3801, 1},
  };
  const ReviewKey k = key("BIO", 7);
  uint32_t reps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    CardState after;
    const ReviewStatus s = record_review(reviews_, scheduler_, k, c.verdict, c.at, &after);
    ASSERT_TRUE(s.ok()) << s.text();
    ++reps;
    EXPECT_EQ(after.due, c.due);
    // The table gives four decimals, so the tolerance is half a unit in the last one.
    EXPECT_NEAR(after.stability, c.stability, 5e-5);
    EXPECT_NEAR(after.difficulty, c.difficulty, 5e-5);
    EXPECT_EQ(after.reps, reps);
    EXPECT_EQ(after.lapses, c.lapses);
    const std::optional<ReviewRecord> stored = get(reviews_, k);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->state.due, after.due);
    // Exact, unlike the check against the table: the record keeps all 64 bits of the double, so
    // storing it must not change it.
    EXPECT_EQ(stored->state.stability, after.stability);
    ASSERT_EQ(stored->log.size(), reps);
    EXPECT_EQ(stored->log.back().time, c.at);
    EXPECT_EQ(stored->log.back().verdict, c.verdict);
  }
  // The log leads to the stored state again.
  const std::optional<ReviewRecord> stored = get(reviews_, k);
  // Replays the log through the same scheduler. This can match only while the log still holds
  // every review, as it does here with four; a log that had dropped its oldest entries would start
  // the replay too late.
  const std::optional<CardState> rebuilt = rebuild(scheduler_, stored->log);
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(rebuilt->due, stored->state.due);
  EXPECT_EQ(rebuilt->stability, stored->state.stability);
}

TEST_F(SessionTest, EachStoreBuildsOnTheOthersReview) {
  ReviewStore other;
  ASSERT_TRUE(other.open(base_).ok());
  const ReviewKey k = key("BIO", 1);
  ASSERT_TRUE(record_review(reviews_, scheduler_, k, Verdict::kPass, kJan1, nullptr).ok());
  CardState after;
  // The second pass goes through the other store, which must find the first one's review. It then
  // gives the second row of the schedule above, due on day 17 with reps 2. Taken as a new card,
  // the question would have reps 1 and be due on day 3 + 3 = 6.
  ASSERT_TRUE(record_review(other, scheduler_, k, Verdict::kPass, kJan1 + 3 * kDay, &after).ok());
  EXPECT_EQ(after.reps, 2u);
  EXPECT_EQ(after.due, kJan1 + 17 * kDay);
  // Read back through the first store, which must see what the other one wrote after its own last
  // put.
  EXPECT_EQ(get(reviews_, k)->log.size(), 2u);
}

TEST_F(SessionTest, ForgetDropsOnlyThatQuestion) {
  ASSERT_TRUE(
      record_review(reviews_, scheduler_, key("BIO", 1), Verdict::kPass, kJan1, nullptr).ok());
  ASSERT_TRUE(
      record_review(reviews_, scheduler_, key("BIO", 2), Verdict::kFail, kJan1, nullptr).ok());
  // BIO 2 has the neighbouring key in the same class, so a removal that matched by class alone
  // would take it too.
  ASSERT_TRUE(forget_question(reviews_, key("BIO", 1)).ok());
  EXPECT_FALSE(get(reviews_, key("BIO", 1)).has_value());
  EXPECT_TRUE(get(reviews_, key("BIO", 2)).has_value());
  EXPECT_TRUE(forget_question(reviews_, key("BIO", 1)).ok());  // never again an error
}

}  // namespace
}  // namespace study
