// What a review-state operation reports: success, a store error, a review directory that cannot
// be used, a review record that does not decode (or fails its seal), or a review dated before
// the question's last one.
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
  kOutOfOrder,   // a review dated before the question's last review: `last_review` says when
};

struct [[nodiscard]] ReviewStatus {
  ReviewFailure failure = ReviewFailure::kNone;
  store::Error store_error = store::kOk;
  std::string detail;       // what was being done, or what is wrong
  int64_t last_review = 0;  // kOutOfOrder: the question's last review, seconds since the epoch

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
  static ReviewStatus out_of_order(std::string why, int64_t last_review) {
    return {ReviewFailure::kOutOfOrder, store::kOk, std::move(why), last_review};
  }
};

}  // namespace study
