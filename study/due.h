// The questions due for review: every reviewed question whose due time has come, oldest due
// first.
//
// The due times come from ReviewBank::visit_due: one walk over the fixed parts of the user's
// review records (of one class, or all), or none while no other copy has changed them since
// (study/review_store.h). A record whose question no
// longer exists in the question files (an orphan, say deleted by another user) is left out;
// the caller says which exist, since only it has the question files open.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "question/record.h"
#include "study/review_bank.h"
#include "study/review_record.h"
#include "study/review_status.h"

namespace study {

struct DueItem {
  ReviewKey key;
  int64_t due;
};

// Whether the question named by a key is in the question files.
using QuestionExists = std::function<bool(const ReviewKey&)>;

// The questions of `only_class` (every class when null) due at `at` (due <= at), into `*out`
// oldest due first, equal due times in key order. A record whose due time is damaged is left
// out, its key added to `*damaged` when given, and the others are listed. REQUIRES: `reviews`
// is open.
ReviewStatus due_list(ReviewBank& reviews, const question::ClassCode* only_class, int64_t at,
                      const QuestionExists& question_exists, std::vector<DueItem>* out,
                      std::vector<ReviewKey>* damaged = nullptr);

}  // namespace study
