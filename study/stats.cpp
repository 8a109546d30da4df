/*
 * Tallies one walk of the review records into a local StudyStats, which reaches the caller only if
 * the walk succeeds.
 */
#include "study/stats.h"

#include <algorithm>

#include "study/fsrs.h"

namespace study {

namespace {

constexpr int64_t kDaySeconds = 86'400;

void count_review(ReviewWindow* w, const ReviewEntry& e) {
  ++w->reviews;
  if (e.verdict == Verdict::kPass) ++w->passes;
}

}  // namespace

ReviewStatus study_stats(ReviewBank& reviews, const question::ClassCode* only_class, int64_t now,
                         int64_t questions, const QuestionExists& question_exists, StudyStats* out,
                         std::vector<ReviewKey>* damaged) {
  StudyStats st;
  st.questions = questions;
  ReviewStatus s = reviews.walk(
      only_class,
      [&](const ReviewRecord& r) {
        if (!question_exists(r.key)) {
          ++st.orphans;
          return true;
        }
        ++st.reviewed;
        if (r.state.due <= now) ++st.due_now;
        const int64_t day = local_days_between(now, r.state.due);
        if (day < kForecastDays) ++st.due_on_day[static_cast<size_t>(day)];
        for (const ReviewEntry& e : r.log) {
          // The window tests below have only a lower bound, so a later entry would count in both.
          if (e.time > now) continue;
          if (e.time > now - 30 * kDaySeconds) count_review(&st.last_30_days, e);
          // The start is exclusive: with now = 1,000,000 an entry at 395,200 is out, one at
          // 395,201 counts.
          if (e.time > now - 7 * kDaySeconds) count_review(&st.last_7_days, e);
        }
        return true;
      },
      damaged);
  if (!s.ok()) return s;
  // The caller's total may be below the walk's tally: 5 questions with 7 reviewed give 0.
  st.new_questions = std::max<int64_t>(0, questions - st.reviewed);
  *out = st;
  return s;
}

}  // namespace study
