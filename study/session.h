// A study session's two writes to the user's review state: a verdict recorded, and a question
// this user deleted forgotten.
//
// `record_review` reads the question's state, lets the scheduler review it and stores the new
// state with the verdict appended to the log, all under the review file set's lock
// (ReviewBank::update), so two copies reviewing at once lose neither review. Nothing here
// touches the shared question files.
#pragma once

#include <cstdint>

#include "study/card_state.h"
#include "study/fsrs.h"
#include "study/review_bank.h"
#include "study/review_record.h"
#include "study/review_status.h"

namespace study {

// Reviews question `key` at `now` with `verdict` and stores the result; `*after` (may be null)
// gets the new state. A `now` before the question's last review is refused (kOutOfOrder, the
// last review's time in the status) and nothing is recorded: the schedule never moves back.
// REQUIRES: `reviews` is open.
ReviewStatus record_review(ReviewBank& reviews, const Scheduler& scheduler, const ReviewKey& key,
                           Verdict verdict, int64_t now, CardState* after);

// Drops this user's state for the question; one never reviewed is no failure.
ReviewStatus forget_question(ReviewBank& reviews, const ReviewKey& key);

}  // namespace study
