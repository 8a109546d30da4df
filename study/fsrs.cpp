#include "study/fsrs.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace study {

namespace {

constexpr int kAgain = 1;
constexpr int kHard = 2;
constexpr int kGood = 3;
constexpr int kEasy = 4;
constexpr int64_t kDay = 86400;

// Stability is kept within these days: above 0, so that S^-w9 stays finite, and no more than a
// century.
constexpr double kMinStability = 0.001;
constexpr double kMaxStability = 36500;

double round8(double x) {
  return std::round(x * 1e8) / 1e8;
}

double clamp_difficulty(double d) {
  return std::clamp(d, 1.0, 10.0);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t local_day_number(int64_t instant) {
  const std::time_t t = static_cast<std::time_t>(instant);
  std::tm tm{};
  localtime_r(&t, &tm);
  return days_from_civil(int64_t{tm.tm_year} + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

int64_t local_days_between(int64_t from, int64_t to) {
  return std::max<int64_t>(0, local_day_number(to) - local_day_number(from));
}

Scheduler::Scheduler(double retention, const FsrsWeights& w, int max_interval)
    : w_(w),
      retention_(retention),
      max_interval_(max_interval),
      factor_(round8(std::pow(0.9, -1.0 / w[20]) - 1.0)),
      interval_per_stability_(round8((std::pow(retention, -1.0 / w[20]) - 1.0) / factor_)) {}

double Scheduler::retrievability(double elapsed_days, double stability) const {
  return round8(std::pow(1.0 + factor_ * elapsed_days / stability, -w_[20]));
}

int Scheduler::interval(double stability) const {
  const double days = stability * interval_per_stability_;
  return static_cast<int>(std::clamp(std::round(days), 1.0, static_cast<double>(max_interval_)));
}

double Scheduler::initial_stability(int rating) const {
  return std::clamp(w_[rating - 1], kMinStability, kMaxStability);
}

// Not clamped: mean reversion pulls towards the unclamped initial difficulty of Easy.
double Scheduler::initial_difficulty(int rating) const {
  return w_[4] - std::exp(w_[5] * (rating - 1)) + 1.0;
}

// The step -w6 (rating - 3), damped linearly as D nears 10, then a small pull back towards the
// initial difficulty of Easy so that D does not stick at the top.
double Scheduler::next_difficulty(double d, int rating) const {
  const double step = -w_[6] * (rating - kGood);
  // Each term is rounded to 8 decimals on its own, as the reference tables do.
  const double damped = d + round8(step * (10.0 - d) / 9.0);
  return clamp_difficulty(
      round8(w_[7] * round8(initial_difficulty(kEasy)) + (1.0 - w_[7]) * damped));
}

double Scheduler::recall_stability(double d, double s, double r, int rating) const {
  const double hard_penalty = rating == kHard ? w_[15] : 1.0;
  const double easy_bonus = rating == kEasy ? w_[16] : 1.0;
  const double growth = std::exp(w_[8]) * (11.0 - d) * std::pow(s, -w_[9]) *
                        (std::exp(w_[10] * (1.0 - r)) - 1.0) * hard_penalty * easy_bonus;
  return std::clamp(s * (1.0 + growth), kMinStability, kMaxStability);
}

// Never more than the stability before, shrunk by the same-day factor e^(w17 w18).
double Scheduler::forget_stability(double d, double s, double r) const {
  const double forgot = w_[11] * std::pow(d, -w_[12]) * (std::pow(s + 1.0, w_[13]) - 1.0) *
                        std::exp(w_[14] * (1.0 - r));
  const double ceiling = s / std::exp(w_[17] * w_[18]);
  return std::clamp(std::min(forgot, ceiling), kMinStability, kMaxStability);
}

CardState Scheduler::review(const CardState* before, Verdict verdict, int64_t now) const {
  const int rating = static_cast<int>(verdict);
  CardState next;
  int days = 0;
  if (before == nullptr) {
    next.stability = round8(initial_stability(rating));
    next.difficulty = round8(clamp_difficulty(initial_difficulty(rating)));
    // The intervals of the four ratings are kept strictly increasing, Again's first.
    days = interval(initial_stability(kAgain));
    if (rating != kAgain) {
      const int hard = std::max(interval(initial_stability(kHard)), days + 1);
      days = std::max(interval(initial_stability(kGood)), hard + 1);
    }
  } else {
    const double elapsed = static_cast<double>(local_days_between(before->last_review, now));
    const double d = before->difficulty;
    const double s = before->stability;
    const double r = retrievability(elapsed, s);
    next = *before;
    next.difficulty = round8(next_difficulty(d, rating));
    const double again = forget_stability(d, s, r);
    const int again_days = interval(again);
    if (verdict == Verdict::kFail) {
      next.stability = round8(again);
      days = again_days;
      ++next.lapses;
    } else {
      const double good = recall_stability(d, s, r, kGood);
      next.stability = round8(good);
      // As for a new card, each rating's interval stays beyond the one below it.
      const int good_days = interval(good);
      const int hard_days =
          std::max(std::min(interval(recall_stability(d, s, r, kHard)), good_days), again_days + 1);
      days = std::max(good_days, hard_days + 1);
    }
  }
  ++next.reps;
  next.last_review = now;
  const int64_t interval_seconds = int64_t{std::min(days, max_interval_)} * kDay;
  next.due = now >= kLatestDue ? now : std::min(now + interval_seconds, kLatestDue);
  return next;
}

std::optional<CardState> rebuild(const Scheduler& scheduler, std::span<const ReviewEntry> log) {
  std::optional<CardState> state;
  for (const ReviewEntry& entry : log) {
    state = scheduler.review(state ? &*state : nullptr, entry.verdict, entry.time);
  }
  return state;
}

}  // namespace study
