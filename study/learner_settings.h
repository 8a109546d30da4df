// One learner's scheduling settings: the requested retention and the FSRS-6 weights in use (the
// defaults, or weights fitted to the learner's log). Every review state keeps them behind its
// face (study/review_bank.h); the functions here are the review file set's way: a file
// "<review base>.settings" beside the review files (study/review_store.h).
//
// The file is text, two lines: "retention R" and "weights W0 ... W20". A missing file means the
// defaults. A file that does not parse, a retention outside kMinRetention..kMaxRetention or a
// weight outside its bounds (study/fsrs_optimizer.h) is refused as undecodable, never guessed.
// `save_settings` writes a new file beside the old one and renames it over it, so a reader
// (another copy of the program) sees the old settings or the new, never a mix; `reset_settings`
// removes the file. Nothing throws.
#pragma once

#include <optional>
#include <string>

#include "study/fsrs.h"
#include "study/review_status.h"

namespace study {

inline constexpr double kMinRetention = 0.70;
inline constexpr double kMaxRetention = 0.97;

struct LearnerSettings {
  double retention = kDefaultRetention;
  std::optional<FsrsWeights> weights;  // nullopt: the defaults

  const FsrsWeights& weights_in_use() const { return weights ? *weights : kFsrs6Weights; }
  Scheduler scheduler() const { return Scheduler(retention, weights_in_use()); }
  bool operator==(const LearnerSettings&) const = default;
};

std::string settings_path(const std::string& review_base);

// The settings of the review file set `review_base`; the defaults when it has none.
ReviewStatus load_settings(const std::string& review_base, LearnerSettings* out);
// REQUIRES: the retention and weights are within their bounds.
ReviewStatus save_settings(const std::string& review_base, const LearnerSettings& settings);
// Back to the defaults; none stored is no failure.
ReviewStatus reset_settings(const std::string& review_base);

// "weights W0 ... W20" to 4 decimals, as the file and drillpad-admin write them.
std::string weights_line(const FsrsWeights& w);

}  // namespace study
