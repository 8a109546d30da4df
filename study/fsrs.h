// FSRS-6 scheduling: from a question's state and the drill's verdict, its next state.
//
// A `Scheduler` holds the 21 model weights, the requested retention (the chance of recall the
// user wants at the due time) and the longest interval. Every review, the first included,
// schedules whole days ahead: there is no fuzz and there are no learning steps, since the drill
// only ever says pass (rated Good) or fail (Again).
//
// Elapsed time is counted in calendar days of the process's local time zone: the number of local
// midnights between the last review and now, so a second review on the same day counts 0 days
// (recall still 1). Due times are instants: now plus the interval in whole 24-hour days.
// Stability and difficulty are kept rounded to 8 decimals, as the reference tables hold them.
//
// A failed first review is not a lapse; a fail of a question already reviewed is. The review log
// (a list of `ReviewEntry`) is the record: `rebuild` folds `review` over it, so the state can
// always be derived again from the log and the same weights.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "study/card_state.h"

namespace study {

using FsrsWeights = std::array<double, 21>;

// The FSRS-6 defaults, trained over many users' logs.
inline constexpr FsrsWeights kFsrs6Weights = {
    0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194, 0.001,  1.8722, 0.1666, 0.796,
    1.4835, 0.0614, 0.2629, 1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};

inline constexpr double kDefaultRetention = 0.9;
// The latest due time a review schedules, 9999-12-31T23:59:59Z: the last second the times
// drillpad-admin prints and reads can say. A longer interval is cut to end there.
inline constexpr int64_t kLatestDue = 253'402'300'799;
inline constexpr int kDefaultMaxInterval = 36500;  // days

class Scheduler {
 public:
  // REQUIRES: 0 < retention < 1, max_interval >= 1, w[20] > 0 and every stability weight > 0.
  explicit Scheduler(double retention = kDefaultRetention, const FsrsWeights& w = kFsrs6Weights,
                     int max_interval = kDefaultMaxInterval);

  // The state after a review at `now` with `verdict`; `before` is null for a question never
  // reviewed. Its due time is at most kLatestDue (and never before `now`). REQUIRES: now >=
  // before->last_review (an earlier `now` counts as the same day).
  CardState review(const CardState* before, Verdict verdict, int64_t now) const;

  // The chance of recall `elapsed_days` after a review that left `stability`: the forgetting
  // curve (1 + f t / S)^-w20, with f chosen so that recall is 90 % when t = S.
  double retrievability(double elapsed_days, double stability) const;

  // Whole days until recall falls to the requested retention, at least 1, at most the maximum.
  int interval(double stability) const;

  double retention() const { return retention_; }

 private:
  double initial_stability(int rating) const;
  double initial_difficulty(int rating) const;
  double next_difficulty(double d, int rating) const;
  double recall_stability(double d, double s, double r, int rating) const;
  double forget_stability(double d, double s, double r) const;

  FsrsWeights w_;
  double retention_;
  int max_interval_;
  // Both kept to 8 decimals, as the reference tables compute them.
  double factor_;                  // f in the forgetting curve
  double interval_per_stability_;  // days of interval per day of stability
};

// Local midnights between the instants `from` and `to`; 0 when `to` is on the same local day or
// earlier.
int64_t local_days_between(int64_t from, int64_t to);

// The state the log leads to, reviewing each entry in order from a question never reviewed;
// nullopt for an empty log. REQUIRES: the entries are in time order.
std::optional<CardState> rebuild(const Scheduler& scheduler, std::span<const ReviewEntry> log);

}  // namespace study
