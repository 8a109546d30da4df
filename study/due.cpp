#include "study/due.h"

namespace study {

ReviewStatus due_list(ReviewBank& reviews, const question::ClassCode* only_class, int64_t at,
                      const QuestionExists& question_exists, std::vector<DueItem>* out,
                      std::vector<ReviewKey>* damaged) {
  // Filled in place, so that a caller listing again reuses the vector's room.
  out->clear();
  std::vector<ReviewKey> left_out;
  ReviewStatus s = reviews.visit_due(
      only_class, at,
      [&](const ReviewKey& key, int64_t due) {
        if (question_exists(key)) out->push_back({key, due});
      },
      damaged != nullptr ? damaged : &left_out);
  if (!s.ok()) out->clear();
  return s;
}

}  // namespace study
