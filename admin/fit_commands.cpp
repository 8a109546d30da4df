/*
 * Fits scheduling weights to a learner's kept reviews, and shows or changes that learner's
 * settings. Both commands check their arguments before opening the review bank, then work on that
 * one bank. The fit walks the records into a history, prints the weights with their losses and
 * saves them only under --apply. The settings command loads, changes and saves one
 * LearnerSettings, or resets it. user_scheduler() builds a scheduler from the same stored settings
 * for a caller that already holds a bank.
 */
#include "admin/fit_commands.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "admin/questions.h"
#include "store/signal_guard.h"
#include "study/fsrs_optimizer.h"
#include "study/learner_settings.h"
#include "study/review_bank.h"
#include "study/review_bank_open.h"

namespace admin {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int fail(const char* command, const std::string& why, int status = kExitFailed) {
  std::fprintf(stderr, "drillpad-admin: %s: %s\n", command, why.c_str());
  return status;
}

// This learner's review state for `base`, opened (made on first use); empty on success.
std::string open_reviews(const std::string& base, std::unique_ptr<study::ReviewBank>* out) {
  const study::ReviewStatus s = study::open_review_bank(base, out, &store::store_signal_bracket());
  return s.ok() ? "" : "the review files: " + s.text();
}

void print_settings(const study::LearnerSettings& s) {
  std::printf("retention %.2f\n%s\nweights-from %s\n", s.retention,
              study::weights_line(s.weights_in_use()).c_str(), s.weights ? "fit" : "defaults");
}

}  // namespace

// `*out` is written only after the settings have loaded, so on failure the caller's scheduler
// stays as it was.
std::string user_scheduler(study::ReviewBank& reviews, study::Scheduler* out) {
  study::LearnerSettings settings;
  const study::ReviewStatus s = reviews.load_settings(&settings);
  if (!s.ok()) return s.text();
  *out = settings.scheduler();
  return "";
}

int run_optimize(const std::string& base, const Args& given) {
  const char* cmd = "optimize";
  std::optional<ClassCode> only;
  bool apply = false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // Each option is taken once: a second --apply or --class fails its guard and ends in the usage
    // refusal. So does --class as the last argument, because i + 1 < size() keeps the value from
    // being read past the end.
    if (given[i] == "--apply" && !apply) {
      apply = true;
    } else if (given[i] == "--class" && !only && i + 1 < given.size()) {
      ClassCode cls{};
      if (std::string why = parse_class(given[++i], &cls); !why.empty()) {
        return fail(cmd, why, kExitUsage);
      }
      only = cls;
    } else {
      return usage_refused(cmd, "[--class CLASS] [--apply]");
    }
  }
  // This runs before open_reviews(), which makes the review files on first use, so a class without
  // questions is refused without making any.
  if (only) {
    if (const std::string why = class_without_questions(base, *only); !why.empty()) {
      return fail(cmd, why);
    }
  }
  std::unique_ptr<study::ReviewBank> reviews;
  if (std::string why = open_reviews(base, &reviews); !why.empty()) return fail(cmd, why);
  // A card whose log has dropped its oldest reviews no longer starts from its first: it is left
  // out, since the model would take its oldest kept review for a first one.
  study::ReviewHistory history;
  std::size_t cut = 0;
  // A damaged record is left out and named at the end, as every command leaves it.
  std::vector<study::ReviewKey> damaged;
  const study::ReviewStatus walked = reviews->walk(
      only ? &*only : nullptr,
      [&](const study::ReviewRecord& r) {
        // With reps 12 and 10 log entries the card counts as cut; with 10 and 10 it joins the
        // history.
        if (r.state.reps > r.log.size()) {
          ++cut;
        } else {
          history.add_card(r.log);
        }
        return true;
      },
      &damaged);
  if (!walked.ok()) return fail(cmd, walked.text());

  std::printf("reviews=%zu cards=%zu\n", history.reviews(), history.cards());
  if (cut > 0) std::printf("left-out=%zu\n", cut);
  const study::FitResult fit = study::fit_weights(history);
  if (fit.outcome != study::FitOutcome::kFitted) {
    const std::string why =
        fit.outcome == study::FitOutcome::kOnlyFirstReviews
            ? "only first reviews (and reviews on the day of the one before): nothing to fit"
            : std::to_string(history.labels()) +
                  " reviews on a later day than the one before, and the fit needs at least " +
                  std::to_string(study::kMinFitLabels);
    (void)report_damaged_reviews(cmd, damaged);
    return fail(cmd, "too little history: " + why + "; the weights stay as they are");
  }
  std::printf("%s\n", study::weights_line(fit.weights).c_str());
  std::printf("log_loss default=%.6f fitted=%.6f\n", fit.at_default.weighted_log_loss,
              fit.at_fitted.weighted_log_loss);
  std::printf("rmse default=%.6f fitted=%.6f\n", fit.at_default.rmse_bins, fit.at_fitted.rmse_bins);
  // Damaged records turn the status to 1 but do not stop --apply: the weights are still saved and
  // "applied" printed.
  const int done = report_damaged_reviews(cmd, damaged) ? kExitFailed : kExitOk;
  if (!apply) return done;
  study::LearnerSettings settings;
  // The stored settings are loaded first so that saving the new weights keeps the learner's
  // retention.
  if (const study::ReviewStatus s = reviews->load_settings(&settings); !s.ok()) {
    return fail(cmd, s.text());
  }
  settings.weights = fit.weights;
  if (const study::ReviewStatus s = reviews->save_settings(settings); !s.ok()) {
    return fail(cmd, s.text());
  }
  std::printf("applied\n");
  return done;
}

int run_settings(const std::string& base, const Args& args) {
  const char* cmd = "settings";
  const bool reset = args.size() == 1 && args[0] == "reset";
  std::optional<double> retention;
  if (args.size() == 2 && args[0] == "retention") {
    char* end = nullptr;
    const double r = std::strtod(args[1].c_str(), &end);
    // An empty string also leaves `*end` at the terminator, so it needs its own test; "0.9x" stops
    // at the x. The negated comparisons refuse NaN too, since it compares false with both limits.
    if (args[1].empty() || *end != '\0' || !(r >= study::kMinRetention) ||
        !(r <= study::kMaxRetention)) {
      return fail(cmd,
                  "the retention \"" + escape(args[1]) + "\" is not a number from 0.70 to 0.97",
                  kExitUsage);
    }
    retention = r;
  } else if (!args.empty() && !reset) {
    return usage_refused(cmd, "[retention R | reset]");
  }
  std::unique_ptr<study::ReviewBank> reviews;
  if (std::string why = open_reviews(base, &reviews); !why.empty()) return fail(cmd, why);
  study::LearnerSettings settings;
  // After a reset `settings` is still as constructed, and that is what gets printed; nothing is
  // read back.
  if (reset) {
    if (const study::ReviewStatus s = reviews->reset_settings(); !s.ok()) {
      return fail(cmd, s.text());
    }
  } else {
    study::ReviewStatus s = reviews->load_settings(&settings);
    // Settings that do not decode are replaced by a new retention, never read.
    if (!s.ok() && !(retention && s.failure == study::ReviewFailure::kUndecodable)) {
      // Undecodable settings end here when no retention was given; with one, other failures still
      // do.
      return fail(cmd, s.text());
    }
    if (retention) {
      settings.retention = *retention;
      s = reviews->save_settings(settings);
      if (!s.ok()) return fail(cmd, s.text());
    }
  }
  print_settings(settings);
  return kExitOk;
}

}  // namespace admin
