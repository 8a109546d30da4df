#include "study/due.h"

#include <algorithm>

namespace study {

ReviewStatus due_list(ReviewStore& reviews, const question::ClassCode* only_class, int64_t at,
                      const QuestionExists& question_exists, std::vector<DueItem>* out) {
  out->clear();
  std::vector<DueItem> found;
  ReviewStatus s = reviews.walk(only_class, [&](const ReviewRecord& r) {
    if (r.state.due <= at && question_exists(r.key)) found.push_back({r.key, r.state.due});
    return true;
  });
  if (!s.ok()) return s;
  // The walk is in key order; a stable sort keeps it among equal due times.
  std::stable_sort(found.begin(), found.end(),
                   [](const DueItem& a, const DueItem& b) { return a.due < b.due; });
  *out = std::move(found);
  return s;
}

}  // namespace study
