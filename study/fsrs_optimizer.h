// Fitting the 21 FSRS-6 weights to one learner's own review log.
//
// A `ReviewHistory` holds the logs of the cards to fit, each reduced to its verdicts and the
// local calendar days between them (study/fsrs.h counts days the same way). Every review after a
// card's first that comes on a later day than the one before it is a label: the model's chance of
// recall at that review, from the card's reviews before it, against whether it passed. Reviews on
// the same day as the one before them are no labels but still move the memory state, by the
// model's same-day terms (w17 to w19); a card's first review only starts it.
//
// `evaluate` measures weights on a history: the mean log loss (binary cross-entropy) over the
// labels; the same weighted by recency, as the FSRS optimiser weighs them (the labels in time
// order, the k-th of n weighing 0.25 + 0.75 (k / (n - 1))^3, so the latest counts four times as
// much as the oldest); and the RMSE over bins, as the FSRS benchmark bins: the labels grouped by
// elapsed days (floor of log base 3.62), reviews so far with this one (the first and those on a
// later day than the one before; log base 1.89) and lapses so far (fails on a later day, after
// the first review; none, or log base 1.73), the root of the mean over the bins, each weighing
// its labels' recency weights, of the squared gap between its mean prediction and its pass rate.
//
// `fit_weights` starts from the defaults, first fits each first verdict's initial stability to
// the cards' second reviews alone (pulled towards its default as by one more card), then descends
// the recency-weighted log loss with Adam over every weight (plus a pull towards the defaults that
// a few hundred labels outweigh, so that a short history moves the weights only as far as it has
// evidence for), in mini-batches of whole cards taken in an order fixed by a seeded shuffle, each
// step followed by clamping each weight into its bounds (kFsrs6Bounds). The gradient is exact:
// forward-mode derivatives carried through each card's sequence. The fit is deterministic: the same
// history gives the same weights. It keeps the weights of the epoch with the least weighted log
// loss and pull over the whole history, rounded to 4 decimals, or the defaults when those have no
// greater weighted log loss.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "study/card_state.h"
#include "study/fsrs.h"

namespace study {

// The lower and upper bound of each weight, as FSRS-6 keeps them.
inline constexpr std::array<std::pair<double, double>, 21> kFsrs6Bounds = {{
    {0.001, 100.0},  // w0-w3: initial stability of Again, Hard, Good, Easy
    {0.001, 100.0}, {0.001, 100.0}, {0.001, 100.0}, {1.0, 10.0},  // w4: initial difficulty of Again
    {0.001, 4.0},                                                 // w5
    {0.001, 4.0},                                                 // w6: difficulty step
    {0.001, 0.75},                                                // w7: mean reversion
    {0.0, 4.5},                                                   // w8-w10: stability after a pass
    {0.0, 0.8},     {0.001, 3.5},   {0.001, 5.0},                 // w11-w14: stability after a fail
    {0.001, 0.25},  {0.001, 0.9},   {0.0, 4.0},     {0.0, 1.0},   // w15: Hard penalty
    {1.0, 6.0},                                                   // w16: Easy bonus
    {0.0, 2.0},                                                   // w17, w18: same-day terms
    {0.0, 2.0},     {0.01, 0.8},  // w19: same-day stability saturation
    {0.1, 0.8},                   // w20: decay of the forgetting curve
}};

// Each weight moved into its bounds.
FsrsWeights clamp_to_bounds(FsrsWeights w);

// Fewer labels than this and the fit is refused.
inline constexpr std::size_t kMinFitLabels = 8;

class ReviewHistory {
 public:
  // One card's log, oldest first. REQUIRES: the entries are in time order.
  void add_card(std::span<const ReviewEntry> log);

  std::size_t cards() const { return card_start_.size(); }
  std::size_t reviews() const { return steps_.size(); }
  std::size_t labels() const { return labels_; }

  struct Step {
    int64_t time = 0;
    uint32_t days = 0;  // local days since the card's review before; 0 for its first
    uint8_t rating = 0;
  };
  // Card i's steps, which begin at steps()[card_offset(i)].
  std::span<const Step> card(std::size_t i) const;
  std::size_t card_offset(std::size_t i) const { return card_start_[i]; }
  std::span<const Step> steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
  std::vector<std::size_t> card_start_;
  std::size_t labels_ = 0;
};

struct FitMeasure {
  double log_loss = 0;
  double weighted_log_loss = 0;  // by recency
  double rmse_bins = 0;
};

// Which labels a measure counts: all, or only those after each card's first label (the FSRS
// optimiser fits the initial stabilities apart and measures itself on the rest alone).
enum class Labels : uint8_t { kAll, kAfterFirst };

// All zero when no label counts. REQUIRES: w within kFsrs6Bounds.
FitMeasure evaluate(const ReviewHistory& history, const FsrsWeights& w,
                    Labels labels = Labels::kAll);

enum class FitOutcome : uint8_t {
  kFitted,           // `weights` fitted
  kTooFewReviews,    // fewer than kMinFitLabels labels: `weights` are the defaults
  kOnlyFirstReviews  // no card reviewed on a later day than its first: the defaults
};

struct FitResult {
  FitOutcome outcome = FitOutcome::kTooFewReviews;
  FsrsWeights weights = kFsrs6Weights;
  FitMeasure at_default;  // measured when there are labels
  FitMeasure at_fitted;
};

FitResult fit_weights(const ReviewHistory& history);

}  // namespace study
