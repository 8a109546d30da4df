/*
 * Picks the kind of review bank from the question bank's location and opens it: rows over a
 * connection for a database location, a file set otherwise. Each branch opens a local bank first
 * and moves it into `*out` only after the open succeeded, so every failure leaves the caller with
 * an empty pointer. The database branch leaves `bracket` unused and `*notice` empty.
 */
#include "study/review_bank_open.h"

#include <chrono>
#include <cstdlib>

#include "question/bank_open.h"
#include "question/database_location.h"
#include "study/review_store.h"
#ifdef DRILLPAD_HAVE_LIBPQ
#include "study/pg_review_bank.h"
#endif

namespace study {

ReviewStatus open_review_bank(const std::string& question_location,
                              std::unique_ptr<ReviewBank>* out, store::OperationBracket* bracket,
                              std::string* notice) {
  out->reset();
  if (notice) notice->clear();
  if (question::is_database_location(question_location)) {
#ifdef DRILLPAD_HAVE_LIBPQ
    std::string problem;
    const std::chrono::seconds timeout =
        question::database_timeout(std::getenv(question::kDatabaseTimeoutVariable), &problem);
    // A timeout setting that does not parse stops the open here, before any connection is tried.
    if (!problem.empty()) return ReviewStatus::location(problem);
    const char* learner = std::getenv(question::kLearnerVariable);
    std::unique_ptr<PgReviewBank> reviews;
    if (ReviewStatus s = PgReviewBank::open(question_location, learner != nullptr ? learner : "",
                                            timeout, &reviews);
        !s.ok()) {
      return s;
    }
    *out = std::move(reviews);
    return ReviewStatus::success();
#else
    return ReviewStatus::location(question::kDatabaseNotBuiltIn);
#endif
  }
  auto reviews = std::make_unique<ReviewStore>();
  reviews->set_operation_bracket(bracket);
  const ReviewStatus s = reviews->open_for(question_location);
  // Copied before the status is looked at, so a change made to the directory is still told when a
  // later step of the open fails.
  if (notice) *notice = reviews->notice();
  if (!s.ok()) return s;
  *out = std::move(reviews);
  return ReviewStatus::success();
}

}  // namespace study
