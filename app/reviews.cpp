#include "app/reviews.h"

#include <sys/stat.h>

#include <ctime>
#include <limits>
#include <memory>
#include <set>

#include "app/buffers.h"
#include "app/class_questions.h"
#include "app/program.h"
#include "question/database_location.h"
#include "question/packed_question.h"
#include "screens/dialogs.h"
#include "store/signal_guard.h"
#include "study/due.h"
#include "study/fsrs.h"
#include "study/learner_settings.h"
#include "study/review_bank.h"
#include "study/review_bank_open.h"
#include "study/review_location.h"
#include "study/session.h"

namespace app {
namespace {

std::unique_ptr<study::ReviewBank> g_reviews;
std::optional<uint64_t> g_seed;
// The question base whose review state did not exist at start: it is made at the first verdict
// (or opened as soon as another copy has made it).
std::optional<std::string> g_not_made_for;

study::ReviewBank* reviews(bool make);
// Whole days until the question of the last verdict comes back.
std::optional<int64_t> g_next_days;

// Numbers start again at 1 in each class, so the class code must be part of the key.
study::ReviewKey key_of(const question::QuestionRecord& question) {
  return study::ReviewKey{question::class_code_of(question.ts_classno), question.ts_questno};
}

void tell_failure(const char* what, const study::ReviewStatus& status) {
  screens::message_box(box_text(std::string(what) + ": " + status.text()).c_str());
}

// The due questions of the class among `class_numbers`, the oldest due first.
std::vector<study::DueItem> due_items(const question::ClassCode& code,
                                      const std::vector<int32_t>& class_numbers, int64_t now) {
  std::vector<study::DueItem> items;
  if (reviews(false) == nullptr) return items;
  const std::set<int32_t> present(class_numbers.begin(), class_numbers.end());
  const auto exists = [&present](const study::ReviewKey& key) {
    return present.count(key.number) != 0;
  };
  if (!study::due_list(*g_reviews, &code, now, exists, &items).ok()) items.clear();
  return items;
}

// Whether the review files of `question_base` are there: neither file, and nothing to open yet.
bool review_files_exist(const std::string& question_base) {
  if (question::is_database_location(question_base)) return true;
  std::string dir;
  if (!study::review_directory(&dir).ok()) return true;  // the open then says why not
  const std::string base = dir + "/" + study::review_file_set_name(question_base);
  struct stat st {};
  return ::stat((base + ".dat").c_str(), &st) == 0 || ::stat((base + ".idx").c_str(), &st) == 0;
}

// Opens (or first makes) the state: empty, or what went wrong. `*notice` as for
// open_program_reviews.
std::string open_reviews_now(const std::string& question_base, std::string* notice) {
  const study::ReviewStatus status =
      study::open_review_bank(question_base, &g_reviews, &store::store_signal_bracket(), notice);
  return status.ok() ? std::string() : status.text();
}

// The open state, or null. State that was not there at start is opened once it is there, and
// made when `make` asks for it; a failure then is told once, and the run goes on without
// recording.
study::ReviewBank* reviews(bool make) {
  if (g_reviews != nullptr || !g_not_made_for) return g_reviews.get();
  if (!make && !review_files_exist(*g_not_made_for)) return nullptr;
  const std::string base = *g_not_made_for;
  g_not_made_for.reset();
  std::string notice;
  if (const std::string failure = open_reviews_now(base, &notice); !failure.empty()) {
    screens::message_box(
        box_text("Your reviews cannot be kept, so this run records no verdicts: " + failure + ".")
            .c_str());
  } else if (!notice.empty()) {
    screens::message_box(box_text("Your reviews are yours alone now: " + notice + ".").c_str());
  }
  return g_reviews.get();
}

}  // namespace

std::string open_program_reviews(const std::string& question_base, std::string* notice) {
  if (notice != nullptr) notice->clear();
  g_not_made_for.reset();
  if (!review_files_exist(question_base)) {
    g_not_made_for = question_base;
    return {};
  }
  return open_reviews_now(question_base, notice);
}

void close_program_reviews() {
  g_reviews.reset();  // closes it
  g_not_made_for.reset();
  g_seed.reset();
  g_next_days.reset();
}

bool program_reviews_open() {
  return g_reviews != nullptr || g_not_made_for.has_value();
}

int64_t now_seconds() {
  return static_cast<int64_t>(std::time(nullptr));
}

void record_verdict(const question::QuestionRecord& question, bool passed) {
  if (reviews(true) == nullptr) return;
  const study::Verdict verdict = passed ? study::Verdict::kPass : study::Verdict::kFail;
  // The user's settings as they are now, so that weights applied while the program runs count
  // from the next verdict; the defaults when none are stored or they do not decode.
  study::LearnerSettings settings;
  if (!g_reviews->load_settings(&settings).ok()) settings = {};
  const int64_t now = now_seconds();
  study::CardState after;
  const study::ReviewStatus status = study::record_review(*g_reviews, settings.scheduler(),
                                                          key_of(question), verdict, now, &after);
  g_next_days.reset();
  if (!status.ok()) {
    tell_failure("The review could not be kept", status);
    return;
  }
  constexpr int64_t kDay = 86400;
  g_next_days = (after.due - now + kDay / 2) / kDay;
}

void forget_reviews(const question::QuestionRecord& question) {
  if (reviews(false) == nullptr) return;
  const study::ReviewStatus status = study::forget_question(*g_reviews, key_of(question));
  if (!status.ok()) tell_failure("The question's reviews could not be dropped", status);
}

std::vector<int32_t> due_walk(const question::ClassCode& code,
                              const std::vector<int32_t>& class_numbers, int new_limit,
                              int64_t now) {
  std::vector<int32_t> walk;
  for (const study::DueItem& item : due_items(code, class_numbers, now)) {
    walk.push_back(item.key.number);
  }
  std::set<int32_t> reviewed;
  if (reviews(false) != nullptr) {
    // A damaged review record hides only its own question: it is not new (a drill of it says
    // the record is damaged), and the others are walked as ever.
    std::vector<study::ReviewKey> damaged;
    const study::ReviewStatus status = g_reviews->walk(
        &code,
        [&reviewed](const study::ReviewRecord& r) {
          reviewed.insert(r.key.number);
          return true;
        },
        &damaged);
    for (const study::ReviewKey& k : damaged) reviewed.insert(k.number);
    if (!status.ok()) return walk;  // the due ones alone: a question not known to be new is not
  } else if (!g_not_made_for) {
    return walk;  // no state at all: nothing is known to be new
  }
  int added = 0;
  for (const int32_t number : class_numbers) {
    if (added == new_limit) break;
    if (reviewed.count(number) != 0) continue;
    walk.push_back(number);
    ++added;
  }
  return walk;
}

std::optional<study::DueItem> next_due(const question::ClassCode& code,
                                       const std::vector<int32_t>& class_numbers) {
  const std::vector<study::DueItem> all =
      due_items(code, class_numbers, std::numeric_limits<int64_t>::max());
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::size_t due_count(const question::ClassCode& code, const std::vector<int32_t>& class_numbers,
                      int64_t now) {
  return due_items(code, class_numbers, now).size();
}

void set_note_seed(std::optional<uint64_t> seed) {
  g_seed = seed;
}

void update_status_note() {
  char(&note)[screens::kStatusNoteSize] = program_buffers.status_note;
  std::string text = "no reviews";
  if (reviews(false) == nullptr && g_not_made_for) text = "0 due";
  if (g_reviews != nullptr) {
    const question::ClassCode code = question::class_code_of(program_buffers.class_code);
    const std::vector<int32_t> numbers = class_numbers(program_files().base_name(), code);
    text = std::to_string(due_count(code, numbers, now_seconds())) + " due";
  }
  // Files this copy may only read: said first, before anything is tried.
  if (program_bank().read_only()) text = "read-only  " + text;
  // Each further part only when it fits whole: a seed cut short would walk another order.
  const auto add = [&text](const std::string& part) {
    if (text.size() + part.size() < sizeof note) text += part;
  };
  if (g_next_days) {
    add("  next in " + std::to_string(*g_next_days) + (*g_next_days == 1 ? " day" : " days"));
  }
  if (g_seed) add("  seed " + std::to_string(*g_seed));
  std::snprintf(note, sizeof note, "%s", text.c_str());
}

}  // namespace app
