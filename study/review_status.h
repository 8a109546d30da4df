// What a review-state operation reports: success, a store error, a review directory that cannot
// be used, or a review record that does not decode.
//
// A plain value; nothing in study/ throws. `text()` says the failure in words, with the store's
// number and its meaning when the store failed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "store/errors.h"

namespace study {

enum class ReviewFailure : uint8_t {
  kNone,
  kStore,        // the store refused an operation: store_error says which
  kLocation,     // the review directory is missing, unsafe or cannot be made
  kUndecodable,  // a review record is not one this program wrote (review_record.h)
};

struct [[nodiscard]] ReviewStatus {
  ReviewFailure failure = ReviewFailure::kNone;
  store::Error store_error = store::kOk;
  std::string detail;  // what was being done, or what is wrong

  bool ok() const { return failure == ReviewFailure::kNone; }
  std::string text() const;

  static ReviewStatus success() { return {}; }
  static ReviewStatus store_failed(store::Error e, std::string what) {
    return {ReviewFailure::kStore, e, std::move(what)};
  }
  static ReviewStatus location(std::string why) {
    return {ReviewFailure::kLocation, store::kOk, std::move(why)};
  }
  static ReviewStatus undecodable(std::string why) {
    return {ReviewFailure::kUndecodable, store::kOk, std::move(why)};
  }
};

}  // namespace study
