/*
 * Draws a review log from a simulated learner for each requested card count, times the fit of the
 * weights to it and prints one Markdown table row. Learner holds the memory model; simulate asks
 * it for intervals and chances of recall and turns random draws into timed verdicts. The logs then
 * go, through a history, to the fitter, and to a text file first when a directory is set. The
 * first failure ends the run, with earlier rows already printed.
 */
#include "bench/fit_phase.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

#include "study/card_state.h"
#include "study/fsrs.h"
#include "study/fsrs_optimizer.h"

namespace bench {

namespace {

constexpr int kReviewsPerCard = 10;
constexpr int64_t kDay = 86400;
constexpr int64_t kStart = 1767225600;  // 2026-01-01T00:00:00Z

struct Memory {
  double s = 0;
  double d = 0;
};

// The learner: FSRS-6 with its own weights, same-day terms included.
class Learner {
 public:
  // factor_ makes recall(s, s) equal 0.9 for whatever w[20] is: 1 + factor_ is 0.9^(-1/w[20]), and
  // raising that to -w[20] gives 0.9.
  explicit Learner(const study::FsrsWeights& w)
      : w_(w), factor_(std::pow(0.9, -1.0 / w[20]) - 1.0) {}

  double recall(double days, double s) const { return std::pow(1.0 + factor_ * days / s, -w_[20]); }
  // Inverts recall for a target of 0.9. The bracket is the same expression as factor_, so the
  // result is s itself, give or take rounding.
  double interval(double s) const {
    return s * (std::pow(0.9, -1.0 / w_[20]) - 1.0) / factor_;  // at 90 % retention
  }
  Memory first(int g) const { return {clamp_s(w_[g - 1]), clamp_d(initial_d(g))}; }
  // Both results come from the old memory m: the new stability uses the difficulty before this
  // review. The test for zero is exact because simulate converts whole days.
  Memory next(const Memory& m, double days, int g) const {
    double s = 0;
    if (days == 0) {
      const double grow = std::exp(w_[17] * (g - 3 + w_[18])) * std::pow(m.s, -w_[19]);
      // A same-day pass never lowers stability; a same-day fail may.
      s = m.s * (g >= 3 ? std::max(grow, 1.0) : grow);
    } else if (g == 1) {
      const double r = recall(days, m.s);
      // The second argument of min caps what is left after a fail, however high the first formula
      // comes out.
      s = std::min(w_[11] * std::pow(m.d, -w_[12]) * (std::pow(m.s + 1, w_[13]) - 1) *
                       std::exp(w_[14] * (1 - r)),
                   m.s / std::exp(w_[17] * w_[18]));
    } else {
      const double r = recall(days, m.s);
      s = m.s * (1 + std::exp(w_[8]) * (11 - m.d) * std::pow(m.s, -w_[9]) *
                         (std::exp(w_[10] * (1 - r)) - 1));
    }
    // Grade 3 leaves the difficulty as it is here, and grade 1 raises it by 2 * w[6] * (10 - d) /
    // 9: the full step at d = 1, nothing at d = 10.
    const double damped = m.d - w_[6] * (g - 3) * (10 - m.d) / 9;
    return {clamp_s(s), clamp_d(w_[7] * initial_d(4) + (1 - w_[7]) * damped)};
  }

 private:
  // The lower bound keeps s above zero, since recall divides by it and next raises it to negative
  // powers.
  static double clamp_s(double s) { return std::clamp(s, 0.001, 36500.0); }
  static double clamp_d(double d) { return std::clamp(d, 1.0, 10.0); }
  double initial_d(int g) const { return w_[4] - std::exp(w_[5] * (g - 1)) + 1; }

  study::FsrsWeights w_;
  double factor_;
};

std::vector<std::vector<study::ReviewEntry>> simulate(long cards, uint32_t seed) {
  study::FsrsWeights w = study::kFsrs6Weights;
  w[0] *= 1.5;
  w[2] *= 2.0;
  w[8] *= 1.1;
  w[20] *= 1.5;
  const Learner learner(w);
  // One generator serves all cards in turn, so one more or one fewer draw anywhere changes every
  // review after it.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::vector<study::ReviewEntry>> logs(static_cast<std::size_t>(cards));
  for (auto& log : logs) {
    int64_t day = static_cast<int64_t>(unit(rng) * 90);
    // Reviews on a new day fall between 08:00 and 18:00 UTC: 28800 s is eight hours, and the draw
    // adds less than ten more.
    int64_t time = kStart + day * kDay + 28800 + static_cast<int64_t>(unit(rng) * 36000);
    int g = unit(rng) < 0.6 ? 3 : 1;
    Memory m = learner.first(g);
    log.push_back({time, static_cast<study::Verdict>(g)});
    while (log.size() < kReviewsPerCard) {
      int64_t days = 0;
      // The draw is made only after a fail. A same-day step adds 5 to 65 minutes and leaves day
      // alone; even eight in a row from 18:00 end before 03:00, so the next day's review is still
      // later.
      if (g == 1 && unit(rng) < 1.0 / 3.0) {
        time += 300 + static_cast<int64_t>(unit(rng) * 3600);
      } else {
        // An interval of 10 days gives 8 to 13. The minimum of 1 matters because 0 days means a
        // same-day review to the code below.
        days = std::max<int64_t>(1, std::llround(learner.interval(m.s) * (0.8 + 0.5 * unit(rng))));
        day += days;
        time = kStart + day * kDay + 28800 + static_cast<int64_t>(unit(rng) * 36000);
      }
      const double p = days == 0 ? 0.8 : learner.recall(static_cast<double>(days), m.s);
      g = unit(rng) < p ? 3 : 1;
      m = learner.next(m, static_cast<double>(days), g);
      log.push_back({time, static_cast<study::Verdict>(g)});
    }
  }
  return logs;
}

bool write_log(const std::string& path, const std::vector<std::vector<study::ReviewEntry>>& logs) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  for (std::size_t c = 0; c < logs.size(); ++c) {
    for (const study::ReviewEntry& e : logs[c]) {
      std::fprintf(f, "%zu %lld %d\n", c, static_cast<long long>(e.time),
                   static_cast<int>(e.verdict));
    }
  }
  // Buffered text may reach the disk only here, so the result of fclose decides success.
  return std::fclose(f) == 0;
}

}  // namespace

bool run_fit_phase(const FitOptions& options) {
  std::printf("\nfit: FSRS-6 weights fitted to a simulated learner's log (%d reviews a card)\n\n",
              kReviewsPerCard);
  std::printf("| reviews | cards | fit, s | reviews/s | log loss, defaults | fitted |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|\n");
  for (const long cards : options.cards) {
    const auto logs = simulate(cards, 20260101u + static_cast<uint32_t>(cards));
    if (!options.write_dir.empty()) {
      const std::string path = options.write_dir + "/fit-" + std::to_string(cards) + "-cards.txt";
      if (!write_log(path, logs)) {
        std::fprintf(stderr, "drillpad-bench: cannot write %s\n", path.c_str());
        return false;
      }
    }
    std::fprintf(stderr, "fit, %ld cards...\n", cards);
    // The clock starts after the simulation and the writing of the log, so neither counts as
    // fitting time.
    const auto start = std::chrono::steady_clock::now();
    study::ReviewHistory history;
    for (const auto& log : logs) history.add_card(log);
    const study::FitResult fit = study::fit_weights(history);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (fit.outcome != study::FitOutcome::kFitted) {
      std::fprintf(stderr, "drillpad-bench: the fit refused %ld cards\n", cards);
      return false;
    }
    std::printf("| %zu | %zu | %.2f | %.0f | %.4f | %.4f |\n", history.reviews(), history.cards(),
                seconds, static_cast<double>(history.reviews()) / seconds,
                fit.at_default.weighted_log_loss, fit.at_fitted.weighted_log_loss);
    std::fflush(stdout);
  }
  return true;
}

}  // namespace bench
