/*
 * Runs the scheduler inside the bank's update callback, so the new state builds on the record that
 * update hands over.
 */
#include "study/session.h"

#include <optional>

namespace study {

ReviewStatus record_review(ReviewBank& reviews, const Scheduler& scheduler, const ReviewKey& key,
                           Verdict verdict, int64_t now, CardState* after) {
  CardState made;
  ReviewStatus s = reviews.update(
      key, [&](const std::optional<ReviewRecord>& current, CardState* state, ReviewEntry* entry) {
        // Equal times pass: after a last review at 100, now = 100 is scheduled and 99 refused.
        if (current && now < current->state.last_review) {
          return ReviewStatus::out_of_order("a review earlier than the question's last one",
                                            current->state.last_review);
        }
        made = scheduler.review(current ? &current->state : nullptr, verdict, now);
        *state = made;
        *entry = {now, verdict};
        return ReviewStatus::success();
      });
  // On failure *after keeps its old value, even if the scheduler already ran.
  if (s.ok() && after != nullptr) *after = made;
  return s;
}

ReviewStatus forget_question(ReviewBank& reviews, const ReviewKey& key) {
  return reviews.remove(key);
}

}  // namespace study
