#include "study/review_bank_open.h"

#include "question/bank_open.h"
#include "study/review_store.h"

namespace study {

ReviewStatus open_review_bank(const std::string& question_location,
                              std::unique_ptr<ReviewBank>* out, store::OperationBracket* bracket,
                              std::string* notice) {
  out->reset();
  if (notice) notice->clear();
  if (question::is_database_location(question_location)) {
    return ReviewStatus::location("the database bank was not built in");
  }
  auto reviews = std::make_unique<ReviewStore>();
  reviews->set_operation_bracket(bracket);
  const ReviewStatus s = reviews->open_for(question_location);
  if (notice) *notice = reviews->notice();
  if (!s.ok()) return s;
  *out = std::move(reviews);
  return ReviewStatus::success();
}

}  // namespace study
