// The fit phase of drillpad-bench: the FSRS-6 weights fitted to a simulated learner's review log
// (study/fsrs_optimizer.h), timed.
//
// The learner remembers by FSRS-6 with weights of its own (the defaults, some scaled), and each
// of C cards gets exactly 10 reviews: a first, then each at the interval its memory asks for at
// 90 % retention, spread from 0.8 to 1.3 times, and after a fail on a later day, a same-day
// review one time in three. Each review passes with the learner's own chance of recall (0.8 on
// the same day). The random numbers come from a fixed seed, so every run fits the same log. The
// table gives the seconds the fit took (the log's conversion into the fit's history included),
// reviews per second, and the log loss (weighted by recency, as drillpad-admin optimize prints
// it) of the defaults and of the fitted weights.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct FitOptions {
  std::vector<long> cards;  // one log of 10 reviews a card per entry
  std::string write_dir;    // when not empty: each log also written there as text
};

// Runs the phase and prints its table; false (with a message on stderr) on a failure.
bool run_fit_phase(const FitOptions& options);

}  // namespace bench
