/*
 * Moves a learner's whole bank into an empty one in three passes: questions, then review logs,
 * then scheduling settings. Both ends are reached through the same bank interfaces, so the copying
 * code never asks whether a side is files or a database; only making a missing destination does.
 * Refusals for a read-only or already filled destination come before the first question is added.
 * Each failing step returns at once with its reason in words, and what earlier steps wrote stays.
 */
#include "admin/copy.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "question/bank.h"
#include "question/bank_open.h"
#include "question/database_location.h"
#include "question/file_set_bank.h"
#include "question/location.h"
#include "question/rules.h"
#include "store/signal_guard.h"
#include "study/learner_settings.h"
#include "study/review_bank.h"
#include "study/review_bank_open.h"

namespace admin {
namespace {

// Gives "error N: MEANING", with the bank's own account in brackets after it when it has one.
std::string error_words(const question::Bank& bank, store::Error e) {
  std::string words = "error " + std::to_string(e) + ": " + store::error_text(e);
  if (!bank.problem().empty()) words += " (" + bank.problem() + ")";
  return words;
}

// Opens the destination, making a file set that is not there yet.
store::Error open_destination(const std::string& to, std::unique_ptr<question::Bank>* out,
                              std::string* why) {
  // The location test comes first, so a database string is never looked up as a path. errno is
  // read straight after access() fails: only ENOENT leads to creation, while a refusal such as
  // EACCES goes on to open_bank, which reports it.
  if (!question::is_database_location(to) &&
      access(question::data_file_name(to).c_str(), F_OK) != 0 && errno == ENOENT) {
    question::FileSetBank maker(to);
    if (const store::Error e = maker.create()) {
      *why = question::create_failure_text(to, e, maker.system_error());
      return e;
    }
    (void)maker.close();  // made and closed again: the open below takes it
  }
  return question::open_bank(to, out, why, &store::store_signal_bracket());
}

}  // namespace

// Counts are added to and never reset here, so the caller passes a fresh CopyCounts.
bool copy_bank(const std::string& from, const std::string& to, CopyCounts* counts,
               std::string* why) {
  const std::string shown_from = question::masked_location(from);
  const std::string shown_to = question::masked_location(to);
  std::unique_ptr<question::Bank> source, target;
  std::string problem;
  // The source opens first: if it cannot, no new file set is made for the destination.
  if (question::open_bank(from, &source, &problem, &store::store_signal_bracket())) {
    *why = "cannot open " + shown_from + ": " + problem;
    return false;
  }
  if (open_destination(to, &target, &problem)) {
    *why = "cannot open " + shown_to + ": " + problem;
    return false;
  }
  if (target->read_only()) {
    *why = shown_to + " is read-only for this user";
    return false;
  }
  std::vector<question::ClassSummary> classes;
  if (const store::Error e = target->classes(&classes)) {
    *why = shown_to + ": " + error_words(*target, e);
    return false;
  }
  if (!classes.empty()) {
    *why = shown_to + " holds questions already; copy fills an empty bank";
    return false;
  }

  std::unique_ptr<study::ReviewBank> source_reviews, target_reviews;
  // Both review banks are opened before any question is written, so a failure here leaves no
  // half-copied questions.
  if (study::ReviewStatus s =
          study::open_review_bank(from, &source_reviews, &store::store_signal_bracket());
      !s.ok()) {
    *why = "the review state of " + shown_from + ": " + s.text();
    return false;
  }
  if (study::ReviewStatus s =
          study::open_review_bank(to, &target_reviews, &store::store_signal_bracket());
      !s.ok()) {
    *why = "the review state of " + shown_to + ": " + s.text();
    return false;
  }
  bool reviews_there = false;
  if (study::ReviewStatus s = target_reviews->walk(nullptr,
                                                   [&](const study::ReviewRecord&) {
                                                     // One record settles the matter, so the walk is
                                                     // stopped at the first.
                                                     reviews_there = true;
                                                     return false;
                                                   });
      !s.ok()) {
    *why = "the review state of " + shown_to + ": " + s.text();
    return false;
  }
  if (reviews_there) {
    *why = "the review state of " + shown_to + " holds reviews already; copy fills an empty one";
    return false;
  }

  store::Error failed = store::kOk;
  std::string failed_on;
  // A refused add ends the scan by returning false and leaves its error in `failed`. If the third
  // question is refused, the count stays at 2 and `failed_on` names the third.
  const store::Error scanned = source->scan(nullptr, [&](const question::Question& q) {
    if (const store::Error e = target->add(q, nullptr)) {
      failed = e;
      failed_on = question::class_code_text(q.class_code) + " " + std::to_string(q.number);
      return false;
    }
    ++counts->questions;
    return true;
  });
  // Tested before `scanned`, because a scan cut short by a refused add must be blamed on the
  // destination, not on reading the source.
  if (failed != store::kOk) {
    *why = "adding " + failed_on + " to " + shown_to + ": " + error_words(*target, failed);
    return false;
  }
  if (scanned != store::kOk) {
    *why = "reading " + shown_from + ": " + error_words(*source, scanned);
    return false;
  }

  // Each record's log replayed entry by entry, each step leaving the record's final state.
  std::vector<study::ReviewRecord> records;
  if (study::ReviewStatus s = source_reviews->walk(nullptr,
                                                   [&](const study::ReviewRecord& r) {
                                                     // Records are gathered in memory first, so the
                                                     // source walk has ended before the destination is
                                                     // written.
                                                     records.push_back(r);
                                                     return true;
                                                   });
      !s.ok()) {
    *why = "the review state of " + shown_from + ": " + s.text();
    return false;
  }
  for (const study::ReviewRecord& r : records) {
    for (const study::ReviewEntry& entry : r.log) {
      // A log of three entries makes three puts in log order but adds one to the count. If the
      // second put fails, the first entry stays written and the record goes uncounted.
      study::ReviewStatus s = target_reviews->put(r.key, r.state, entry);
      if (!s.ok()) {
        *why = "the review state of " + shown_to + ": " + s.text();
        return false;
      }
    }
    ++counts->reviews;
  }
  // The learner's scheduling settings go with the reviews; the defaults need no copy.
  study::LearnerSettings settings;
  // Read even when there were no review records, since settings can differ from the defaults
  // without any.
  if (study::ReviewStatus s = source_reviews->load_settings(&settings); !s.ok()) {
    *why = "the settings of " + shown_from + ": " + s.text();
    return false;
  }
  if (settings != study::LearnerSettings{}) {
    if (study::ReviewStatus s = target_reviews->save_settings(settings); !s.ok()) {
      *why = "the settings of " + shown_to + ": " + s.text();
      return false;
    }
  }
  return true;
}

}  // namespace admin
