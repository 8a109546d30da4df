#include "study/due.h"

#include <utility>

namespace study {

ReviewStatus due_list(ReviewStore& reviews, const question::ClassCode* only_class, int64_t at,
                      const QuestionExists& question_exists, std::vector<DueItem>* out) {
  out->clear();
  std::vector<DueItem> found;
  ReviewStatus s = reviews.visit_due(only_class, at, [&](const ReviewKey& key, int64_t due) {
    if (question_exists(key)) found.push_back({key, due});
  });
  if (!s.ok()) return s;
  *out = std::move(found);
  return s;
}

}  // namespace study
