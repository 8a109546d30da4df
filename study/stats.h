// What a user's study of a class (or of every class) comes to: how many questions are new or
// due, how the recent reviews went, and how many fall due on each of the coming days.
//
// Counted from one walk over the user's review records and the logs they keep; the number of
// questions comes from the caller, who has the question files open and says which questions
// still exist. A record whose question is gone is an orphan: counted as such and left out of
// every other count. Days are calendar days of the local time zone, as the scheduler counts
// them (study/fsrs.h); the review windows are the last 7 and 30 times 24 hours up to `now`.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "question/record.h"
#include "study/due.h"
#include "study/review_bank.h"
#include "study/review_status.h"

namespace study {

inline constexpr int kForecastDays = 14;

struct ReviewWindow {
  int64_t reviews = 0;
  int64_t passes = 0;
  // Passes over reviews, 0 to 1; 0 when there was no review.
  double pass_rate() const {
    return reviews == 0 ? 0.0 : static_cast<double>(passes) / static_cast<double>(reviews);
  }
};

struct StudyStats {
  int64_t questions = 0;      // as the caller gave it
  int64_t reviewed = 0;       // questions with a review state
  int64_t new_questions = 0;  // never reviewed: questions - reviewed, at least 0
  int64_t due_now = 0;        // due at `now`
  ReviewWindow last_7_days;
  ReviewWindow last_30_days;
  int64_t orphans = 0;  // review states of questions that no longer exist
  // due_on_day[0]: due by the end of today, overdue ones included; [d]: due on the d-th local
  // day after today.
  std::array<int64_t, kForecastDays> due_on_day{};
};

// The statistics of `only_class` (every class when null) at `now`, over `questions` questions.
// A record that does not decode (or fails its seal) ends it with kUndecodable, unless `damaged`
// is given: its key is then added there and the record left out of every count.
// REQUIRES: `reviews` is open.
ReviewStatus study_stats(ReviewBank& reviews, const question::ClassCode* only_class, int64_t now,
                         int64_t questions, const QuestionExists& question_exists, StudyStats* out,
                         std::vector<ReviewKey>* damaged = nullptr);

}  // namespace study
