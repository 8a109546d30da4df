#include "study/fsrs_optimizer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <tuple>
#include <utility>

namespace study {

namespace {

constexpr int kWeights = 21;
constexpr double kMinStability = 0.001;
constexpr double kMaxStability = 36500;
// Predictions are kept this far from 0 and 1, so that one confident miss cannot make the loss
// infinite.
constexpr double kEdge = 1e-7;

// Training settings.
constexpr double kLearningRate = 0.04;
constexpr double kBeta1 = 0.9;
constexpr double kBeta2 = 0.999;
constexpr double kAdamEpsilon = 1e-8;
constexpr std::size_t kBatchLabels = 512;
constexpr std::size_t kTargetSteps = 400;
constexpr std::size_t kMinEpochs = 5;
constexpr std::size_t kMaxEpochs = 64;
constexpr uint64_t kShuffleSeed = 0x5eed'2026'0001;
constexpr double kPrior = 4.0;
// The initial stabilities' pull towards the defaults, in log days squared: about as much as one
// card's second review.
constexpr double kInitialPrior = 1.0;

// A value with its derivatives by each of the 21 weights.
struct Dual {
  double v = 0;
  std::array<double, kWeights> d{};

  Dual() = default;
  // Implicit, so that constants mix with weights in the model's formulas.
  Dual(double value) : v(value) {}
};

Dual operator+(const Dual& a, const Dual& b) {
  Dual r(a.v + b.v);
  for (int i = 0; i < kWeights; ++i) r.d[i] = a.d[i] + b.d[i];
  return r;
}
Dual operator-(const Dual& a, const Dual& b) {
  Dual r(a.v - b.v);
  for (int i = 0; i < kWeights; ++i) r.d[i] = a.d[i] - b.d[i];
  return r;
}
Dual operator-(const Dual& a) {
  Dual r(-a.v);
  for (int i = 0; i < kWeights; ++i) r.d[i] = -a.d[i];
  return r;
}
Dual operator*(const Dual& a, const Dual& b) {
  Dual r(a.v * b.v);
  for (int i = 0; i < kWeights; ++i) r.d[i] = a.d[i] * b.v + a.v * b.d[i];
  return r;
}
Dual operator/(const Dual& a, const Dual& b) {
  const double inv = 1.0 / b.v;
  Dual r(a.v * inv);
  for (int i = 0; i < kWeights; ++i) r.d[i] = (a.d[i] - r.v * b.d[i]) * inv;
  return r;
}
// f(a) with f'(a) = slope.
Dual chain(const Dual& a, double value, double slope) {
  Dual r(value);
  for (int i = 0; i < kWeights; ++i) r.d[i] = slope * a.d[i];
  return r;
}
Dual exp(const Dual& a) {
  const double e = std::exp(a.v);
  return chain(a, e, e);
}
// a^b for a > 0.
Dual pow(const Dual& a, const Dual& b) {
  const double la = std::log(a.v);
  const double p = std::exp(b.v * la);
  Dual r(p);
  const double da = p * b.v / a.v;
  const double db = p * la;
  for (int i = 0; i < kWeights; ++i) r.d[i] = da * a.d[i] + db * b.d[i];
  return r;
}
double value(const Dual& a) {
  return a.v;
}

double value(double a) {
  return a;
}

// Outside [lo, hi] the value is the bound, which no weight moves.
template <class T>
T clamp_value(const T& x, double lo, double hi) {
  if (value(x) < lo) return T(lo);
  if (value(x) > hi) return T(hi);
  return x;
}

template <class T>
const T& smaller(const T& a, const T& b) {
  return value(b) < value(a) ? b : a;
}

template <class T>
const T& larger(const T& a, const T& b) {
  return value(b) > value(a) ? b : a;
}

// What every card's pass needs of the weights alone, worked out once per pass.
template <class T>
struct Terms {
  std::array<T, kWeights> w;
  T factor;           // f in R = (1 + f t / S)^-w20
  T easy_difficulty;  // the initial difficulty of Easy, unclamped: the mean reversion's target
  T exp_w8;
  T fail_ceiling;                       // e^(w17 w18): a fail never leaves more than S / this
  std::array<T, 5> initial_difficulty;  // by rating, clamped

  explicit Terms(const std::array<T, kWeights>& weights) : w(weights) {
    using std::exp;
    using std::pow;
    factor = pow(T(0.9), T(-1.0) / w[20]) - T(1.0);
    easy_difficulty = w[4] - exp(w[5] * T(3.0)) + T(1.0);
    exp_w8 = exp(w[8]);
    fail_ceiling = exp(w[17] * w[18]);
    for (int g = 1; g <= 4; ++g) {
      initial_difficulty[g] = clamp_value(w[4] - exp(w[5] * T(g - 1.0)) + T(1.0), 1.0, 10.0);
    }
  }
};

// Runs one card's sequence and hands each label's prediction to `label(step index, R)`.
template <class T, class Label>
void run_card(const Terms<T>& k, std::span<const ReviewHistory::Step> steps, const Label& label) {
  using std::exp;
  using std::pow;
  const auto& w = k.w;
  const int first = steps[0].rating;
  T s = clamp_value(w[first - 1], kMinStability, kMaxStability);
  T d = k.initial_difficulty[first];
  for (std::size_t i = 1; i < steps.size(); ++i) {
    const int g = steps[i].rating;
    const double t = steps[i].days;
    T next_s;
    if (t == 0) {
      // Same day: S e^(w17 (G - 3 + w18)) S^-w19, never below S for a pass.
      const T grow = exp(w[17] * (T(g - 3.0) + w[18])) * pow(s, -w[19]);
      next_s = s * (g >= 3 ? larger(grow, T(1.0)) : grow);
    } else {
      const T r = pow(T(1.0) + k.factor * T(t) / s, -w[20]);
      label(i, r);
      if (g == 1) {
        const T forgot =
            w[11] * pow(d, -w[12]) * (pow(s + T(1.0), w[13]) - T(1.0)) * exp(w[14] * (T(1.0) - r));
        next_s = smaller(forgot, s / k.fail_ceiling);
      } else {
        T growth = k.exp_w8 * (T(11.0) - d) * pow(s, -w[9]) * (exp(w[10] * (T(1.0) - r)) - T(1.0));
        if (g == 2) growth = growth * w[15];
        if (g == 4) growth = growth * w[16];
        next_s = s * (T(1.0) + growth);
      }
    }
    const T damped = d - w[6] * T(g - 3.0) * (T(10.0) - d) / T(9.0);
    d = clamp_value(w[7] * k.easy_difficulty + (T(1.0) - w[7]) * damped, 1.0, 10.0);
    s = clamp_value(next_s, kMinStability, kMaxStability);
  }
}

double edge(double r) {
  return std::clamp(r, kEdge, 1.0 - kEdge);
}

// The log loss of one label.
double label_loss(double r, bool passed) {
  return passed ? -std::log(edge(r)) : -std::log(1.0 - edge(r));
}

std::array<double, kWeights> as_array(const FsrsWeights& w) {
  std::array<double, kWeights> a{};
  std::copy(w.begin(), w.end(), a.begin());
  return a;
}

// The bin of a count on a geometric scale of ratio `base`: floor(log_base x), and -1 for 0.
int bin_of(double x, double base) {
  if (x <= 0) return -1;
  return static_cast<int>(std::floor(std::log(x) / std::log(base)));
}

// Adds the gradient of the weighted sum of the log losses over `cards` to `grad`, and their
// weights to `*weight_sum`.
void batch_gradient(const ReviewHistory& history, const std::vector<double>& weights,
                    const FsrsWeights& w, std::span<const std::size_t> cards,
                    std::array<double, kWeights>* grad, double* weight_sum) {
  std::array<Dual, kWeights> dw;
  for (int i = 0; i < kWeights; ++i) {
    dw[i] = Dual(w[i]);
    dw[i].d[i] = 1.0;
  }
  const Terms<Dual> terms(dw);
  for (const std::size_t c : cards) {
    const std::span<const ReviewHistory::Step> steps = history.card(c);
    const std::size_t start = history.card_offset(c);
    run_card(terms, steps, [&](std::size_t i, const Dual& r) {
      const bool passed = steps[i].rating > 1;
      const double weight = weights[start + i];
      *weight_sum += weight;
      if (r.v <= kEdge || r.v >= 1.0 - kEdge) return;  // held at the edge: no slope
      const double slope = weight * (passed ? -1.0 / r.v : 1.0 / (1.0 - r.v));
      for (int k = 0; k < kWeights; ++k) (*grad)[k] += slope * r.d[k];
    });
  }
}

// The pull towards the defaults: kPrior times the sum over the weights of ((w - default) /
// scale)^2, the scale a quarter of the weight's range, over the number of labels. A few hundred
// labels outweigh it; a short history moves the weights only as far as it has evidence for.
double prior_scale(int k) {
  return (kFsrs6Bounds[k].second - kFsrs6Bounds[k].first) / 4.0;
}

double prior(const FsrsWeights& w, std::size_t labels) {
  double sum = 0;
  for (int k = 0; k < kWeights; ++k) {
    const double z = (w[k] - kFsrs6Weights[k]) / prior_scale(k);
    sum += z * z;
  }
  return kPrior * sum / static_cast<double>(labels);
}

double prior_slope(const FsrsWeights& w, int k, std::size_t labels) {
  const double z = (w[k] - kFsrs6Weights[k]) / prior_scale(k);
  return 2.0 * kPrior * z / prior_scale(k) / static_cast<double>(labels);
}

double total_loss(const ReviewHistory& history, const FsrsWeights& w) {
  return evaluate(history, w).weighted_log_loss + prior(w, history.labels());
}

// A fixed permutation of 0..n-1: Fisher-Yates driven by splitmix64 from a constant seed.
std::vector<std::size_t> shuffled(std::size_t n, uint64_t* state) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  for (std::size_t i = n; i > 1; --i) {
    uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    std::swap(order[i - 1], order[z % i]);
  }
  return order;
}

// The initial stability of one first verdict that best explains the second reviews of the
// cards it started (those on a later day), under the default decay, pulled towards the default
// by kInitialPrior: a golden-section search over log S.
std::optional<double> fit_initial_stability(const std::vector<std::pair<double, bool>>& points,
                                            double decay, double default_s) {
  if (points.empty()) return std::nullopt;
  const double factor = std::pow(0.9, -1.0 / decay) - 1.0;
  const auto loss = [&](double log_s) {
    const double s = std::exp(log_s);
    const double pull = log_s - std::log(default_s);
    double sum = kInitialPrior * pull * pull;
    for (const auto& [t, passed] : points) {
      sum += label_loss(std::pow(1.0 + factor * t / s, -decay), passed);
    }
    return sum;
  };
  double lo = std::log(kFsrs6Bounds[0].first);
  double hi = std::log(kFsrs6Bounds[0].second);
  const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
  double a = hi - ratio * (hi - lo);
  double b = lo + ratio * (hi - lo);
  double fa = loss(a);
  double fb = loss(b);
  for (int i = 0; i < 60; ++i) {
    if (fa < fb) {
      hi = b;
      b = a;
      fb = fa;
      a = hi - ratio * (hi - lo);
      fa = loss(a);
    } else {
      lo = a;
      a = b;
      fa = fb;
      b = lo + ratio * (hi - lo);
      fb = loss(b);
    }
  }
  return std::exp((lo + hi) / 2.0);
}

void pretrain_initial_stability(const ReviewHistory& history, FsrsWeights* w) {
  std::array<std::vector<std::pair<double, bool>>, 5> points;
  for (std::size_t c = 0; c < history.cards(); ++c) {
    const std::span<const ReviewHistory::Step> steps = history.card(c);
    if (steps.size() < 2 || steps[1].days == 0) continue;
    points[steps[0].rating].emplace_back(steps[1].days, steps[1].rating > 1);
  }
  for (int g = 1; g <= 4; ++g) {
    if (const std::optional<double> s =
            fit_initial_stability(points[g], (*w)[20], kFsrs6Weights[g - 1])) {
      (*w)[g - 1] = *s;
    }
  }
  *w = clamp_to_bounds(*w);
}

// The initial stabilities of the first verdicts no card started with, which the log cannot
// inform, set in the defaults' order among the others: Hard between Again and Good, Easy as far
// above Good as the defaults have it. (The drill gives only Again and Good; the scheduler still
// keeps the first intervals of the four verdicts in order.)
void order_unused_initial_stabilities(const ReviewHistory& history, FsrsWeights* w) {
  std::array<bool, 5> started{};
  for (std::size_t c = 0; c < history.cards(); ++c) started[history.card(c)[0].rating] = true;
  if (!started[2] && started[1] && started[3]) (*w)[1] = std::sqrt((*w)[0] * (*w)[2]);
  if (!started[4] && started[3]) (*w)[3] = (*w)[2] * kFsrs6Weights[3] / kFsrs6Weights[2];
  *w = clamp_to_bounds(*w);
}

FsrsWeights rounded(FsrsWeights w) {
  for (double& x : w) x = std::round(x * 1e4) / 1e4;
  return clamp_to_bounds(w);
}

}  // namespace

FsrsWeights clamp_to_bounds(FsrsWeights w) {
  for (int i = 0; i < kWeights; ++i) {
    w[i] = std::clamp(w[i], kFsrs6Bounds[i].first, kFsrs6Bounds[i].second);
  }
  return w;
}

namespace {

// Each step's weight by recency among the counted labels; 0 for a step that is no counted label.
std::vector<double> recency_weights(const ReviewHistory& history, Labels which) {
  const std::span<const ReviewHistory::Step> steps = history.steps();
  std::vector<std::size_t> labels;
  for (std::size_t c = 0; c < history.cards(); ++c) {
    const std::size_t start = history.card_offset(c);
    bool first = true;
    for (std::size_t i = 1; i < history.card(c).size(); ++i) {
      if (steps[start + i].days == 0) continue;
      if (!std::exchange(first, false) || which == Labels::kAll) labels.push_back(start + i);
    }
  }
  // In time order; ties in card order, then review order, which is the order they are in.
  std::stable_sort(labels.begin(), labels.end(),
                   [&](std::size_t a, std::size_t b) { return steps[a].time < steps[b].time; });
  std::vector<double> weights(steps.size(), 0.0);
  const double last = labels.size() > 1 ? static_cast<double>(labels.size() - 1) : 1.0;
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const double x = static_cast<double>(k) / last;
    weights[labels[k]] = 0.25 + 0.75 * x * x * x;
  }
  return weights;
}

}  // namespace

void ReviewHistory::add_card(std::span<const ReviewEntry> log) {
  if (log.empty()) return;
  card_start_.push_back(steps_.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    Step step;
    step.time = log[i].time;
    step.rating = static_cast<uint8_t>(log[i].verdict);
    if (i > 0) {
      step.days = static_cast<uint32_t>(local_days_between(log[i - 1].time, log[i].time));
      labels_ += step.days > 0;
    }
    steps_.push_back(step);
  }
}

std::span<const ReviewHistory::Step> ReviewHistory::card(std::size_t i) const {
  const std::size_t end = i + 1 < card_start_.size() ? card_start_[i + 1] : steps_.size();
  return std::span<const Step>(steps_).subspan(card_start_[i], end - card_start_[i]);
}

FitMeasure evaluate(const ReviewHistory& history, const FsrsWeights& w, Labels which) {
  const Terms<double> terms(as_array(w));
  const std::vector<double> weights = recency_weights(history, which);
  double loss = 0;
  double weighted_loss = 0;
  double weight_sum = 0;
  std::size_t labels = 0;
  struct Bin {
    double predicted = 0;
    double passed = 0;
    double count = 0;
    double weight = 0;  // by recency
  };
  std::map<std::tuple<int, int, int>, Bin> bins;
  for (std::size_t c = 0; c < history.cards(); ++c) {
    const std::span<const ReviewHistory::Step> steps = history.card(c);
    const std::size_t start = history.card_offset(c);
    // Over the reviews before `counted`: the first and those on a later day than the one
    // before them, and the fails among the latter (lapses).
    int reviews = 1;
    int lapses = 0;
    std::size_t counted = 1;
    run_card(terms, steps, [&](std::size_t i, double r) {
      for (; counted < i; ++counted) {
        if (steps[counted].days == 0) continue;
        ++reviews;
        lapses += steps[counted].rating == 1;
      }
      const double weight = weights[start + i];
      if (weight == 0) return;
      const bool passed = steps[i].rating > 1;
      const double l = label_loss(r, passed);
      loss += l;
      weighted_loss += weight * l;
      weight_sum += weight;
      ++labels;
      Bin& bin =
          bins[{bin_of(steps[i].days, 3.62), bin_of(reviews + 1, 1.89), bin_of(lapses, 1.73)}];
      bin.predicted += r;
      bin.passed += passed ? 1.0 : 0.0;
      bin.count += 1.0;
      bin.weight += weight;
    });
  }
  FitMeasure m;
  if (labels == 0) return m;
  m.log_loss = loss / static_cast<double>(labels);
  m.weighted_log_loss = weighted_loss / weight_sum;
  double squares = 0;
  for (const auto& [key, bin] : bins) {
    const double gap = (bin.predicted - bin.passed) / bin.count;
    squares += gap * gap * bin.weight;
  }
  m.rmse_bins = std::sqrt(squares / weight_sum);
  return m;
}

FitResult fit_weights(const ReviewHistory& history) {
  FitResult result;
  if (history.labels() > 0) result.at_default = evaluate(history, kFsrs6Weights);
  result.at_fitted = result.at_default;
  if (history.labels() == 0 && history.reviews() > 0) {
    result.outcome = FitOutcome::kOnlyFirstReviews;
    return result;
  }
  if (history.labels() < kMinFitLabels) {
    result.outcome = FitOutcome::kTooFewReviews;
    return result;
  }
  result.outcome = FitOutcome::kFitted;

  FsrsWeights w = kFsrs6Weights;
  pretrain_initial_stability(history, &w);
  const std::vector<double> weights = recency_weights(history, Labels::kAll);

  // Batches of whole cards, about kBatchLabels labels each, in one seeded order.
  uint64_t seed = kShuffleSeed;
  const std::vector<std::size_t> order = shuffled(history.cards(), &seed);
  std::vector<std::vector<std::size_t>> batches(1);
  std::size_t in_batch = 0;
  for (const std::size_t c : order) {
    const std::span<const ReviewHistory::Step> steps = history.card(c);
    std::size_t labels = 0;
    for (std::size_t i = 1; i < steps.size(); ++i) labels += steps[i].days > 0;
    if (labels == 0) continue;
    if (in_batch >= kBatchLabels) {
      batches.emplace_back();
      in_batch = 0;
    }
    batches.back().push_back(c);
    in_batch += labels;
  }
  const std::size_t epochs =
      std::clamp((kTargetSteps + batches.size() - 1) / batches.size(), kMinEpochs, kMaxEpochs);
  const std::size_t steps = epochs * batches.size();

  FsrsWeights best = w;
  double best_loss = total_loss(history, w);
  std::array<double, kWeights> m{};
  std::array<double, kWeights> v{};
  std::size_t step = 0;
  for (std::size_t e = 0; e < epochs; ++e) {
    for (const std::vector<std::size_t>& batch : batches) {
      std::array<double, kWeights> grad{};
      double weight_sum = 0;
      batch_gradient(history, weights, w, batch, &grad, &weight_sum);
      ++step;
      // The rate falls along a half cosine, from kLearningRate to nothing at the last step.
      const double rate =
          kLearningRate * 0.5 *
          (1.0 + std::cos(M_PI * static_cast<double>(step - 1) / static_cast<double>(steps)));
      const double c1 = 1.0 - std::pow(kBeta1, static_cast<double>(step));
      const double c2 = 1.0 - std::pow(kBeta2, static_cast<double>(step));
      for (int k = 0; k < kWeights; ++k) {
        const double g = grad[k] / weight_sum + prior_slope(w, k, history.labels());
        m[k] = kBeta1 * m[k] + (1.0 - kBeta1) * g;
        v[k] = kBeta2 * v[k] + (1.0 - kBeta2) * g * g;
        w[k] -= rate * (m[k] / c1) / (std::sqrt(v[k] / c2) + kAdamEpsilon);
      }
      w = clamp_to_bounds(w);
    }
    const double loss = total_loss(history, w);
    if (loss < best_loss) {
      best_loss = loss;
      best = w;
    }
  }

  order_unused_initial_stabilities(history, &best);
  const FsrsWeights fitted = rounded(best);
  const FitMeasure at_fitted = evaluate(history, fitted);
  if (at_fitted.weighted_log_loss < result.at_default.weighted_log_loss) {
    result.weights = fitted;
    result.at_fitted = at_fitted;
  }
  return result;
}

}  // namespace study
