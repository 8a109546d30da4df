// study_stats: new and due counts, the review windows from the logs, orphans kept apart, and
// the forecast by local day.

#include "study/stats.h"

#include <gtest/gtest.h>

#include "study/tests/study_fixture.h"

namespace study {
namespace {

using study_test::class_code;
using study_test::kDay;
using study_test::key;
using study_test::kJan1;

class StatsTest : public study_test::StudyTest {
 protected:
  // A question with the given due time and one review per entry of `log`.
  void put(const ReviewKey& k, int64_t due, std::initializer_list<ReviewEntry> log) {
    const CardState st{
        .due = due, .stability = 1, .difficulty = 5, .reps = 1, .lapses = 0, .last_review = 0};
    for (const ReviewEntry& e : log) ASSERT_TRUE(reviews_.put(k, st, e).ok());
  }
};

TEST_F(StatsTest, CountsOverTheLogsAndTheComingDays) {
  const int64_t now = kJan1 + 40 * kDay;  // 09:00 UTC
  put(key("BIO", 1), now - 5 * kDay,
      {{now - 40 * kDay, Verdict::kFail},
       {now - 20 * kDay, Verdict::kPass},
       {now - 3 * kDay, Verdict::kPass}});
  put(key("BIO", 2), now + 14 * 3600, {{now - 1, Verdict::kFail}});         // 23:00 today
  put(key("BIO", 3), now + 15 * 3600, {{now - 6 * kDay, Verdict::kPass}});  // 00:00 tomorrow
  put(key("BIO", 4), now + 13 * kDay, {{now - 8 * kDay, Verdict::kPass}});
  put(key("BIO", 5), now + 14 * kDay, {{now - 8 * kDay, Verdict::kPass}});  // past the forecast
  put(key("BIO", 99), now - kDay, {{now - kDay, Verdict::kPass}});          // question deleted
  put(key("ART", 1), now - kDay, {{now - kDay, Verdict::kPass}});           // another class

  const question::ClassCode bio = class_code("BIO");
  StudyStats st;
  const ReviewStatus s = study_stats(
      reviews_, &bio, now, 8, [](const ReviewKey& k) { return k.number != 99; }, &st);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(st.questions, 8);
  EXPECT_EQ(st.reviewed, 5);
  EXPECT_EQ(st.new_questions, 3);
  EXPECT_EQ(st.due_now, 1);
  EXPECT_EQ(st.orphans, 1);
  EXPECT_EQ(st.last_7_days.reviews, 3);
  EXPECT_EQ(st.last_7_days.passes, 2);
  EXPECT_EQ(st.last_30_days.reviews, 6);
  EXPECT_EQ(st.last_30_days.passes, 5);
  EXPECT_DOUBLE_EQ(st.last_30_days.pass_rate(), 5.0 / 6.0);
  std::array<int64_t, kForecastDays> want{};
  want[0] = 2;  // the overdue one and the one due tonight
  want[1] = 1;
  want[13] = 1;
  EXPECT_EQ(st.due_on_day, want);

  StudyStats all;
  ASSERT_TRUE(study_stats(
                  reviews_, nullptr, now, 9, [](const ReviewKey&) { return true; }, &all)
                  .ok());
  EXPECT_EQ(all.reviewed, 7);
  EXPECT_EQ(all.orphans, 0);
  EXPECT_EQ(all.due_now, 3);
  EXPECT_EQ(all.new_questions, 2);
  EXPECT_EQ(ReviewWindow{}.pass_rate(), 0.0);
}

}  // namespace
}  // namespace study
