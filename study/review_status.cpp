/*
 * Picks a status's message by its failure kind: success ignores detail, and only a store failure
 * adds to it.
 */
#include "study/review_status.h"

namespace study {

std::string ReviewStatus::text() const {
  switch (failure) {
    case ReviewFailure::kNone:
      return "ok";
    case ReviewFailure::kStore:
      return detail + ": store error " + std::to_string(store_error) + " (" +
             store::error_text(store_error) + ")";
    case ReviewFailure::kLocation:
    case ReviewFailure::kUndecodable:
    case ReviewFailure::kOutOfOrder:
      return detail;
  }
  // Reached only when failure holds a value that is no enumerator.
  return detail;
}

}  // namespace study
