/*
 * Runs the study subcommands, and the review-file halves of check and repair, on the question
 * files and the user's own review files. Each command parses its arguments first, so bad input is
 * refused before a file is opened. Those that need both file sets read the questions first, copy
 * what they need into a set, map or vector, and close them before opening the reviews. The helpers
 * return an empty string for success and otherwise the words to print, which the command turns
 * into an exit status. Damaged review records are gathered during a walk and reported after the
 * results, making the exit status 1.
 */
#include "admin/study_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "admin/counted.h"
#include "admin/file_hints.h"
#include "admin/fit_commands.h"
#include "admin/questions.h"
#include "admin/review_time.h"
#include "question/bank_open.h"
#include "question/location.h"
#include "question/rules.h"
#include "question/text_find.h"
#include "store/check.h"
#include "store/errors.h"
#include "store/repair.h"
#include "store/signal_guard.h"
#include "store/store.h"
#include "study/due.h"
#include "study/fsrs.h"
#include "study/review_bank.h"
#include "study/review_bank_open.h"
#include "study/review_location.h"
#include "study/review_record.h"
#include "study/review_store.h"
#include "study/session.h"
#include "study/stats.h"

namespace admin {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// check_reviews() and repair_reviews() also return this value, there meaning files that cannot be
// read and damage still found after a repair.
constexpr int kExitUsage = 2;

using study::ReviewKey;
using study::ReviewStatus;
using QuestionSet = std::set<std::pair<ClassCode, int32_t>>;

// Returns the status it is given, so a command can print its reason and leave in one statement.
// Standard output stays free for results.
int fail(const char* command, const std::string& why, int status = kExitFailed) {
  std::fprintf(stderr, "drillpad-admin: %s: %s\n", command, why.c_str());
  return status;
}

// For input turned down. run_review() also uses it after the files are open, when the review's
// time is the part at fault and nothing was recorded.
int refuse(const char* command, const std::string& why) {
  return fail(command, why, kExitUsage);
}

// Arguments of the wrong number or shape: the command's own usage, as drillpad-admin gives it
// for a wrong count.
int usage_refuse(const char* command, const char* arguments) {
  std::fprintf(stderr, "drillpad-admin: %s: wrong arguments\n", command);
  std::fprintf(stderr, "usage: drillpad-admin [--files BASE] %s %s\n", command, arguments);
  std::fprintf(stderr, "more: drillpad-admin help %s\n", command);
  return kExitUsage;
}

std::string class_text(const ClassCode& cls) {
  return question::class_code_text(cls);
}

ReviewKey key_of(const ClassCode& cls, int32_t number) {
  return {cls, number};
}

// The arguments without the option `name` and its value, which goes to `*value`; empty on
// success, else why.
std::string take_option(Args* args, const char* name, std::optional<std::string>* value) {
  // With {"A", "--at", "T", "3"}, i = 1 matches, "T" goes to `*value`, and {"A", "3"} is left for
  // the positional checks.
  for (size_t i = 0; i < args->size(); ++i) {
    if ((*args)[i] != name) continue;
    // Only an option in last place lacks a value. Whatever follows the name is taken as the value,
    // even text that starts with dashes.
    if (i + 1 >= args->size()) return std::string(name) + " needs a value";
    // A repeat is noticed by `*value` being set already, so callers must pass it in empty.
    if (*value) return std::string(name) + " given twice";
    *value = (*args)[i + 1];
    args->erase(args->begin() + static_cast<std::ptrdiff_t>(i),
                args->begin() + static_cast<std::ptrdiff_t>(i + 2));
    // The next argument has moved into slot i, so step back to look at it. At i = 0 the unsigned
    // index wraps round and the loop's ++i brings it back to 0, which is well defined.
    --i;
  }
  return "";
}

// --at TIME taken from `*args` into `*at`, now when not given; empty on success, else why.
std::string take_time(Args* args, int64_t* at) {
  std::optional<std::string> text;
  if (std::string why = take_option(args, "--at", &text); !why.empty()) return why;
  // The clock is read once here, so a command measures all its records against the same instant.
  if (!text) {
    *at = static_cast<int64_t>(std::time(nullptr));
    return "";
  }
  return parse_time(*text, at);
}

// Whatever is left that looks like an option is refused.
std::string no_options(const Args& args) {
  // Runs after the known options have been taken out, or it would refuse those too. A bare "--" is
  // refused as well, while "-" or "-5" passes and is left to the parser of that argument.
  for (const std::string& a : args) {
    if (a.size() > 1 && a[0] == '-' && a[1] == '-') return "unknown option \"" + escape(a) + "\"";
  }
  return "";
}

std::string state_line(const ReviewKey& key, const study::CardState& s) {
  char buf[160];
  // The format starts with a space because the class and number go in front of it. snprintf bounds
  // the text to the buffer.
  std::snprintf(buf, sizeof buf, " due=%s stability=%.4f difficulty=%.4f reps=%u lapses=%u",
                format_time(s.due).c_str(), s.stability, s.difficulty,
                static_cast<unsigned>(s.reps), static_cast<unsigned>(s.lapses));
  return class_text(key.class_code) + " " + std::to_string(key.number) + buf;
}

// The question files of `base`, opened for reading whatever the command's needs.
class OpenQuestions {
 public:
  explicit OpenQuestions(const std::string& base) : base_(base), files_(base) {}
  ~OpenQuestions() {
    // Closed only when open() succeeded. The result is dropped because the files were only read,
    // so no write can be lost here.
    if (open_) (void)files_.close();
  }
  // Empty on success, else why not.
  std::string open() {
    const int16_t e = files_.open();
    if (e != store::kOk) {
      // The files' own description of the problem wins when there is one. Otherwise the text is
      // made from the store error and the system error, with ENOENT passed on so that the hint can
      // cater for missing files.
      if (!files_.problem().empty()) return files_.problem();
      return question::open_failure_text(base_, e, files_.system_error()) +
             file_hint(e, files_.system_error() == ENOENT);
    }
    open_ = true;
    return "";
  }
  // The reference is good only while this object lives, so callers copy out what they need before
  // its scope ends.
  QuestionFiles& files() { return files_; }

 private:
  std::string base_;
  QuestionFiles files_;
  bool open_ = false;
};

std::string store_words(int16_t e) {
  // The hint is added for damage codes only; for any other error the words stand alone.
  return question::error_words(e) + (is_damage_error(e) ? damage_hint() : "");
}

// A store error met reading the question files of `base`, naming them.
std::string reading_words(const std::string& base, int16_t e) {
  return "reading the questions in " + store::Store::file_name(base, ".dat") +
         " and .idx: " + store_words(e);
}

// This user's review files for `base`, opened (made on first use).
std::string open_reviews(const std::string& base, std::unique_ptr<study::ReviewBank>* reviews) {
  std::string notice;
  const ReviewStatus s =
      study::open_review_bank(base, reviews, &store::store_signal_bracket(), &notice);
  // Printed before the status is looked at, so the notice appears whether or not the open
  // succeeded.
  if (!notice.empty()) std::fprintf(stderr, "drillpad-admin: %s\n", notice.c_str());
  return s.ok() ? "" : "the review files: " + s.text();
}

// A review failure in words; a damaged review record or file names what to run.
std::string review_failure(const ReviewStatus& s) {
  std::string text = s.text();
  // Damage shows up in two ways: a record that does not decode, or a store error with a damage
  // code. `store_error` is looked at only when the failure came from the store.
  if (s.failure == study::ReviewFailure::kUndecodable ||
      (s.failure == study::ReviewFailure::kStore && is_damage_error(s.store_error))) {
    text += damage_hint();
  }
  return text;
}

// Names each review record left out as damaged on standard error; true when there was one.
bool report_damaged(const char* command, const std::vector<ReviewKey>& damaged) {
  // Commands call this last, so the sound results are already printed, and use the returned bool
  // to choose between exit 0 and 1.
  for (const ReviewKey& k : damaged) {
    std::fprintf(stderr, "drillpad-admin: %s: the review of %s %d is damaged and left out%s\n",
                 command, class_text(k.class_code).c_str(), static_cast<int>(k.number),
                 damage_hint().c_str());
  }
  return !damaged.empty();
}

// Exit 1 rather than 2: the class code was well formed, but the files hold nothing under it.
int no_questions(const char* command, const ClassCode& cls) {
  return fail(command, "class \"" + class_text(cls) + "\" has no questions");
}

// Every question of `cls` (of every class when null) into `*out`.
int16_t load_keys(QuestionFiles& files, const ClassCode* cls, QuestionSet* out) {
  // Returns the store's code, which callers test as a condition, zero being success. Being a set,
  // `*out` holds each class and number once, so its size counts distinct questions.
  return files.each(cls, [&](const Question& q) { out->emplace(q.class_code, q.number); });
}

}  // namespace

// Confirms that the question exists before the review files are opened, since opening makes them
// on first use: a mistyped number leaves no new files behind and no state for a question that is
// not there.
int run_review(const std::string& base, const Args& given) {
  const char* cmd = "review";
  // A copy, because taking out the options shortens the list.
  Args args = given;
  int64_t at = 0;
  // --at is taken out before the count is checked, so five arguments, CLASS NUM pass --at TIME,
  // become the three expected below.
  if (std::string why = take_time(&args, &at); !why.empty()) return refuse(cmd, why);
  if (std::string why = no_options(args); !why.empty()) return refuse(cmd, why);
  if (args.size() != 3) return usage_refuse(cmd, "CLASS NUM pass|fail [--at TIME]");
  ClassCode cls{};
  int32_t number = 0;
  if (std::string why = parse_class(args[0], &cls); !why.empty()) return refuse(cmd, why);
  if (std::string why = parse_number(args[1], &number); !why.empty()) return refuse(cmd, why);
  study::Verdict verdict;
  // The words must match exactly, in lower case. Both matching branches set `verdict` and the last
  // one returns, so it is never read unset.
  if (args[2] == "pass") {
    verdict = study::Verdict::kPass;
  } else if (args[2] == "fail") {
    verdict = study::Verdict::kFail;
  } else {
    return refuse(cmd, "the verdict \"" + escape(args[2]) + "\" is neither pass nor fail");
  }
  {
    // This scope closes the question files before the review files are opened.
    OpenQuestions q(base);
    if (std::string why = q.open(); !why.empty()) return fail(cmd, why);
    Question found;
    const int16_t e = q.files().show(cls, number, &found);
    // Starts true so that the "no questions" message can appear only after has_questions() has
    // said so. Any result other than kNotFound skips that lookup.
    bool any = true;
    if (e == store::kNotFound) {
      // The lookup's error has its own variable, so `e` still holds kNotFound for the test that
      // follows.
      if (const int16_t h = q.files().has_questions(cls, &any)) {
        return fail(cmd, reading_words(base, h));
      }
    }
    if (!any) return no_questions(cmd, cls);
    if (e == store::kNotFound) {
      return fail(cmd, "no question " + class_text(cls) + " " + std::to_string(number) +
                           " in the question files; nothing recorded");
    }
    if (e != store::kOk) return fail(cmd, reading_words(base, e));
  }
  std::unique_ptr<study::ReviewBank> opened;
  if (std::string why = open_reviews(base, &opened); !why.empty()) return fail(cmd, why);
  study::ReviewBank& reviews = *opened;
  study::Scheduler scheduler;
  // The scheduler is set up from the opened review files, so this has to come after open_reviews()
  // and before record_review().
  if (std::string why = user_scheduler(reviews, &scheduler); !why.empty()) return fail(cmd, why);
  study::CardState after;
  const ReviewKey key = key_of(cls, number);
  const ReviewStatus s = study::record_review(reviews, scheduler, key, verdict, at, &after);
  // Handled apart from other failures because the time given is what was wrong: the message shows
  // both instants and the exit status is 2.
  if (s.failure == study::ReviewFailure::kOutOfOrder) {
    return refuse(cmd, class_text(cls) + " " + std::to_string(number) + " was last reviewed at " +
                           format_time(s.last_review) + "; a review at " + format_time(at) +
                           " comes before it; nothing recorded");
  }
  if (!s.ok()) return fail(cmd, review_failure(s));
  std::printf("%s\n", state_line(key, after).c_str());
  return kExitOk;
}

// Joins the class's questions with its review records, so a question without a record is still
// listed, as "new". At least one argument must be passed: the count is not checked here, and at(0)
// throws std::out_of_range on an empty list.
int run_schedule(const std::string& base, const Args& args) {
  const char* cmd = "schedule";
  if (std::string why = no_options(args); !why.empty()) return refuse(cmd, why);
  ClassCode cls{};
  if (std::string why = parse_class(args.at(0), &cls); !why.empty()) return refuse(cmd, why);
  std::optional<int32_t> only;
  if (args.size() > 1) {
    int32_t n = 0;
    if (std::string why = parse_number(args[1], &n); !why.empty()) return refuse(cmd, why);
    only = n;
  }
  std::vector<int32_t> numbers;
  {
    OpenQuestions q(base);
    if (std::string why = q.open(); !why.empty()) return fail(cmd, why);
    const int16_t e = q.files().each(&cls, [&](const Question& x) {
      // Numbers are kept in the order the walk gives them, which is the order of the lines
      // printed. With NUM given, at most that question is kept.
      if (!only || x.number == *only) numbers.push_back(x.number);
    });
    if (e != store::kOk) return fail(cmd, reading_words(base, e));
  }
  // Nothing found has two meanings: a missing number when NUM was given, otherwise a class without
  // questions.
  if (numbers.empty()) {
    if (only) return fail(cmd, "no question " + class_text(cls) + " " + std::to_string(*only));
    return no_questions(cmd, cls);
  }
  std::unique_ptr<study::ReviewBank> opened;
  if (std::string why = open_reviews(base, &opened); !why.empty()) return fail(cmd, why);
  study::ReviewBank& reviews = *opened;
  std::map<int32_t, study::CardState> states;
  std::vector<ReviewKey> damaged;
  const ReviewStatus s = reviews.walk(
      &cls,
      [&](const study::ReviewRecord& r) {
        if (!only || r.key.number == *only) states.emplace(r.key.number, r.state);
        return true;
      },
      &damaged);
  if (!s.ok()) return fail(cmd, review_failure(s));
  // A damaged record never reaches `states`, so without this set its question would be printed as
  // "new" although it has been reviewed.
  std::set<int32_t> left_out;
  for (const ReviewKey& k : damaged) {
    if (!only || k.number == *only) left_out.insert(k.number);
  }
  // With NUM given, damage elsewhere in the class is neither reported nor allowed to change the
  // exit status. Without NUM the predicate is false throughout and nothing is removed.
  std::erase_if(damaged, [&](const ReviewKey& k) { return only && k.number != *only; });
  for (const int32_t n : numbers) {
    if (left_out.count(n) != 0) continue;
    const auto it = states.find(n);
    if (it == states.end()) {
      std::printf("%s %d new\n", class_text(cls).c_str(), static_cast<int>(n));
    } else {
      std::printf("%s\n", state_line(key_of(cls, n), it->second).c_str());
    }
  }
  return report_damaged(cmd, damaged) ? kExitFailed : kExitOk;
}

// Lists reviewed questions whose due time has come. A question never reviewed has no record and so
// does not appear here; schedule shows it as "new".
int run_due(const std::string& base, const Args& given) {
  const char* cmd = "due";
  Args args = given;
  int64_t at = 0;
  if (std::string why = take_time(&args, &at); !why.empty()) return refuse(cmd, why);
  if (std::string why = no_options(args); !why.empty()) return refuse(cmd, why);
  if (args.size() != 1) return usage_refuse(cmd, "CLASS [--at TIME]");
  ClassCode cls{};
  if (std::string why = parse_class(args[0], &cls); !why.empty()) return refuse(cmd, why);
  // Serves twice: it supplies the question text once the files are closed, and its keys tell which
  // review records still have a question.
  std::map<int32_t, std::string> texts;
  {
    OpenQuestions q(base);
    if (std::string why = q.open(); !why.empty()) return fail(cmd, why);
    const int16_t e =
        q.files().each(&cls, [&](const Question& x) { texts.emplace(x.number, x.question); });
    if (e != store::kOk) return fail(cmd, reading_words(base, e));
  }
  if (texts.empty()) return no_questions(cmd, cls);
  std::unique_ptr<study::ReviewBank> opened;
  if (std::string why = open_reviews(base, &opened); !why.empty()) return fail(cmd, why);
  study::ReviewBank& reviews = *opened;
  // Every record read whole, its seal checked, as for schedule: one run of the command has no
  // use for the due times the program keeps between walks.
  std::vector<study::DueItem> due;
  std::vector<ReviewKey> damaged;
  const ReviewStatus s = reviews.walk(
      &cls,
      [&](const study::ReviewRecord& r) {
        // A due time equal to `at` counts as due. Records whose question has been deleted are
        // passed over.
        if (r.state.due <= at && texts.count(r.key.number) != 0)
          due.push_back({r.key, r.state.due});
        return true;
      },
      &damaged);
  if (!s.ok()) return fail(cmd, review_failure(s));
  // Oldest due first, equal due times in number order, as the program walks them.
  std::stable_sort(due.begin(), due.end(),
                   [](const study::DueItem& a, const study::DueItem& b) { return a.due < b.due; });
  // The lookup in `texts` always finds an entry, because the walk kept only numbers present there;
  // operator[] adds nothing.
  for (const study::DueItem& d : due) {
    std::printf("%d\t%s\t%s\n", static_cast<int>(d.key.number), format_time(d.due).c_str(),
                escape(texts[d.key.number]).c_str());
  }
  return report_damaged(cmd, damaged) ? kExitFailed : kExitOk;
}

int run_stats(const std::string& base, const Args& given) {
  const char* cmd = "stats";
  Args args = given;
  int64_t at = 0;
  if (std::string why = take_time(&args, &at); !why.empty()) return refuse(cmd, why);
  if (std::string why = no_options(args); !why.empty()) return refuse(cmd, why);
  if (args.size() > 1) return usage_refuse(cmd, "[CLASS] [--at TIME]");
  ClassCode cls{};
  // Null stands for every class. When set, it points at the local `cls`, which outlives all its
  // uses below.
  const ClassCode* only = nullptr;
  if (!args.empty()) {
    if (std::string why = parse_class(args[0], &cls); !why.empty()) return refuse(cmd, why);
    only = &cls;
  }
  QuestionSet questions;
  {
    OpenQuestions q(base);
    if (std::string why = q.open(); !why.empty()) return fail(cmd, why);
    if (const int16_t e = load_keys(q.files(), only, &questions)) {
      return fail(cmd, reading_words(base, e));
    }
  }
  // Only a named class without questions is an error. With no class given, empty question files go
  // on to be counted as they are.
  if (only && questions.empty()) return no_questions(cmd, cls);
  std::unique_ptr<study::ReviewBank> opened;
  if (std::string why = open_reviews(base, &opened); !why.empty()) return fail(cmd, why);
  study::ReviewBank& reviews = *opened;
  study::StudyStats st;
  std::vector<ReviewKey> damaged;
  // The statistics are given the number of questions and a test for whether a record's question
  // still exists, as the question files are closed by now.
  const ReviewStatus s = study::study_stats(
      reviews, only, at, static_cast<int64_t>(questions.size()),
      [&](const ReviewKey& k) {
        return questions.count({k.class_code, k.number}) != 0;
      },
      &st, &damaged);
  if (!s.ok()) return fail(cmd, review_failure(s));
  // A window without reviews shows "-" rather than a rate, since there is nothing to divide by.
  // pass_rate() is a fraction, so 0.875 prints as "87.5%".
  const auto rate = [](const study::ReviewWindow& w) {
    if (w.reviews == 0) return std::string("-");
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * w.pass_rate());
    return std::string(buf);
  };
  std::printf("questions %lld\nnew %lld\ndue-now %lld\n", static_cast<long long>(st.questions),
              static_cast<long long>(st.new_questions), static_cast<long long>(st.due_now));
  std::printf("reviews-7-days %lld\npass-rate-7-days %s\n",
              static_cast<long long>(st.last_7_days.reviews), rate(st.last_7_days).c_str());
  std::printf("reviews-30-days %lld\npass-rate-30-days %s\n",
              static_cast<long long>(st.last_30_days.reviews), rate(st.last_30_days).c_str());
  std::printf("orphans %lld\n", static_cast<long long>(st.orphans));
  // One bar per day, the busiest day 40 marks long.
  constexpr int64_t kBarWidth = 40;
  // The result is dereferenced at once, so the forecast must hold at least one day.
  const int64_t most = *std::max_element(st.due_on_day.begin(), st.due_on_day.end());
  for (int day = 0; day < study::kForecastDays; ++day) {
    const int64_t n = st.due_on_day[static_cast<size_t>(day)];
    // Integer division, raised to one mark for a day that has anything due. With `most` = 200, n =
    // 100 gives 20 marks, and n = 3 gives 3 * 40 / 200 = 0, raised to 1. When no day has anything
    // due, the test on `most` avoids dividing by zero.
    const int64_t marks = most == 0 ? 0 : std::max<int64_t>(n > 0, n * kBarWidth / most);
    const std::string bar = marks == 0 ? "" : " " + std::string(static_cast<size_t>(marks), '#');
    // Day 0 is the local calendar date of `at`, whereas instants elsewhere are printed in UTC.
    std::printf("due %s %lld%s\n", format_local_date(at, day).c_str(), static_cast<long long>(n),
                bar.c_str());
  }
  return report_damaged(cmd, damaged) ? kExitFailed : kExitOk;
}

int run_find(const std::string& base, const Args& given) {
  const char* cmd = "find";
  Args args = given;
  std::optional<std::string> class_arg;
  if (std::string why = take_option(&args, "--class", &class_arg); !why.empty()) {
    return refuse(cmd, why);
  }
  // Unknown options are not looked for here, so a lone TEXT such as "--x" is searched for as it
  // stands. An unknown option beside a TEXT is turned away by this count.
  if (args.size() != 1) return usage_refuse(cmd, "TEXT [--class CLASS]");
  ClassCode cls{};
  if (class_arg) {
    if (std::string why = parse_class(*class_arg, &cls); !why.empty()) return refuse(cmd, why);
  }
  std::string needle;
  if (std::string why = unescape(args[0], &needle); !why.empty()) return refuse(cmd, why);
  // Tested after unescaping, so it judges the text that would really be searched for.
  if (needle.empty()) return refuse(cmd, "give a TEXT to find");
  // Refused as every command refuses such text: no stored text could hold it.
  if (!question::valid_utf8(needle)) return refuse(cmd, "text is not valid UTF-8");
  // Stays open to the end of the command, because matches are printed as the walk meets them
  // instead of being collected first.
  OpenQuestions q(base);
  if (std::string why = q.open(); !why.empty()) return fail(cmd, why);
  if (class_arg) {
    // Asked before the search, so that an empty class is an error while a class without a match
    // prints nothing and exits 0.
    bool any = true;
    if (const int16_t e = q.files().has_questions(cls, &any)) {
      return fail(cmd, reading_words(base, e));
    }
    if (!any) return no_questions(cmd, cls);
  }
  const int16_t e = q.files().each(class_arg ? &cls : nullptr, [&](const Question& x) {
    // A match in the answer alone also lists the question, and the line shows the question's text
    // either way.
    if (question::text_contains(x.question, needle) || question::text_contains(x.answer, needle)) {
      std::printf("%s\t%d\t%s\n", class_text(x.class_code).c_str(), static_cast<int>(x.number),
                  escape(x.question).c_str());
    }
  });
  // An error part way leaves the matches already printed in place; the message and exit status
  // tell that the list may be incomplete.
  if (e != store::kOk) return fail(cmd, reading_words(base, e));
  return kExitOk;
}

// Drops the review state of questions that are no longer in the files. A damaged record is not
// dropped, only reported, because orphans are picked from the records the walk could hand over.
int run_prune(const std::string& base, const Args&) {
  const char* cmd = "prune";
  QuestionSet questions;
  {
    OpenQuestions q(base);
    if (std::string why = q.open(); !why.empty()) return fail(cmd, why);
    // The set must cover every class: a question missing from it would look deleted and lose its
    // review state. Any read error therefore ends the command before a review is touched.
    if (const int16_t e = load_keys(q.files(), nullptr, &questions)) {
      return fail(cmd, reading_words(base, e));
    }
  }
  std::unique_ptr<study::ReviewBank> opened;
  if (std::string why = open_reviews(base, &opened); !why.empty()) return fail(cmd, why);
  study::ReviewBank& reviews = *opened;
  // Orphans are collected first and forgotten after the walk, so the files do not change under the
  // walk.
  std::vector<ReviewKey> orphans;
  std::vector<ReviewKey> damaged;
  ReviewStatus s = reviews.walk(
      nullptr,
      [&](const study::ReviewRecord& r) {
        if (questions.count({r.key.class_code, r.key.number}) == 0) orphans.push_back(r.key);
        return true;
      },
      &damaged);
  if (!s.ok()) return fail(cmd, review_failure(s));
  for (const ReviewKey& k : orphans) {
    s = study::forget_question(reviews, k);
    // Stops at the first failure without printing a count. Orphans forgotten before it stay
    // forgotten, and a later run finds the rest.
    if (!s.ok()) return fail(cmd, review_failure(s));
  }
  std::printf("pruned %zu\n", orphans.size());
  return report_damaged(cmd, damaged) ? kExitFailed : kExitOk;
}

// This and usage_refused() give other source files the helpers that are local to this one.
bool report_damaged_reviews(const char* command, const std::vector<ReviewKey>& damaged) {
  return report_damaged(command, damaged);
}

int usage_refused(const char* command, const char* arguments) {
  return usage_refuse(command, arguments);
}

std::string class_without_questions(const std::string& base, const ClassCode& cls) {
  // Closed again on each return by its destructor, so the caller holds no question files open
  // afterwards.
  OpenQuestions q(base);
  if (std::string why = q.open(); !why.empty()) return why;
  bool any = true;
  if (const int16_t e = q.files().has_questions(cls, &any)) return reading_words(base, e);
  return any ? "" : "class \"" + class_text(cls) + "\" has no questions";
}

namespace {

// This user's review base for the question files `base` into `*out`, empty when neither of its
// files exists; empty on success, else why there is no place for review state.
std::string existing_review_base(const std::string& base, std::string* out) {
  // Works out the path and only looks, rather than calling open_reviews(), which would make the
  // files.
  std::string dir;
  if (const ReviewStatus s = study::review_directory(&dir); !s.ok()) return s.text();
  const std::string review_base = dir + "/" + study::review_file_set_name(base);
  out->clear();
  // One of the two files is enough: a set that has lost its .dat or .idx still counts as present,
  // so check and repair look at it.
  if (::access((review_base + ".dat").c_str(), F_OK) == 0 ||
      ::access((review_base + ".idx").c_str(), F_OK) == 0) {
    *out = review_base;
  }
  return "";
}

// True when the log's times never go back: a log that reads whole.
bool log_in_order(const std::vector<study::ReviewEntry>& log) {
  // Equal times are allowed: 100, 100, 160 is in order, while 100, 90 is not.
  for (size_t i = 1; i < log.size(); ++i) {
    if (log[i].time < log[i - 1].time) return false;
  }
  // An empty log gives false, as there is nothing in it to rebuild a state from.
  return !log.empty();
}

}  // namespace

std::string forget_reviews(const std::string& base, const ClassCode& cls, int32_t number) {
  // A database location has no pair of files to look for, so it goes straight to opening the bank.
  if (!question::is_database_location(base)) {
    // A user who never reviewed has no review files: there is nothing to forget, and none are
    // made for it.
    std::string review_base;
    if (std::string why = existing_review_base(base, &review_base); !why.empty()) return why;
    if (review_base.empty()) return "";
  }
  std::unique_ptr<study::ReviewBank> opened;
  if (std::string why = open_reviews(base, &opened); !why.empty()) return why;
  study::ReviewBank& reviews = *opened;
  const ReviewStatus s = study::forget_question(reviews, key_of(cls, number));
  return s.ok() ? "" : s.text();
}

std::string review_unrebuilt_file(const std::string& review_base) {
  return review_base + ".unrebuilt.tsv";
}

// Works in two stages. The store first repairs the file set directly, handing records it cannot
// keep to `save`, which rebuilds them in memory or writes them to the TSV file. Then the repaired
// set is opened as a ReviewStore, where the rebuilt records are put back and the unsealed ones
// written again with a seal.
int repair_reviews(const std::string& base, std::FILE* out, std::FILE* err) {
  std::string review_base;
  if (const std::string why = existing_review_base(base, &review_base); !why.empty()) {
    std::fprintf(err, "drillpad-admin: repair: reviews: %s\n", why.c_str());
    return kExitFailed;
  }
  if (review_base.empty()) return kExitOk;
  study::ReviewFileDef def(review_base);
  const std::string tsv = review_unrebuilt_file(review_base);
  std::vector<study::ReviewRecord> rebuilt;
  std::FILE* saved = nullptr;
  unsigned saved_count = 0;
  const auto set_aside = [&](const ReviewKey& key, const std::string& hex) {
    // Opened on first need, so a repair that sets nothing aside makes no file. Append mode keeps
    // the records saved by earlier runs.
    if (saved == nullptr) saved = std::fopen(tsv.c_str(), "a");
    if (saved == nullptr) return false;
    const std::string line =
        class_text(key.class_code) + "\t" + std::to_string(key.number) + "\t" + hex + "\n";
    // Flushed line by line so that a failed write shows now, before the caller is told that the
    // record is saved, and not only when the file is closed.
    if (std::fwrite(line.data(), 1, line.size(), saved) != line.size() || std::fflush(saved) != 0)
      return false;
    ++saved_count;
    return true;
  };
  const auto hex_of = [](const uint8_t* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
      // High half first, two digits a byte, so zeros are kept: 0x3A gives "3a" and 0x05 gives
      // "05".
      hex += kDigits[bytes[i] >> 4];
      hex += kDigits[bytes[i] & 0x0F];
    }
    return hex;
  };
  const store::SaveRecord save = [&](const uint8_t* record, size_t length) {
    study::ReviewRecord r;
    // The seal is ignored because a record may fail it while its log still reads. The state stored
    // in the record is not kept but worked out again from that log.
    if (study::decode_review_ignoring_seal(record, length, &r) == study::ReviewDecode::kOk &&
        log_in_order(r.log)) {
      if (const std::optional<study::CardState> state = study::rebuild(study::Scheduler(), r.log)) {
        r.state = *state;
        rebuilt.push_back(std::move(r));
        return true;
      }
    }
    // Reached when the record could not be rebuilt. It is decoded again only for the key, which
    // labels the TSV line; the result of the decode does not matter here.
    ReviewKey key;
    study::ReviewRecord ignored;
    (void)study::decode_review(record, length, &ignored, &key);
    return set_aside(key, hex_of(record, length));
  };
  store::RepairResult result;
  const store::Error e = store::repair_file_set(def.def(), *store::default_env(),
                                                study::review_record_fault, save, &result);
  if (e != store::kOk) {
    // The TSV file may have been opened before the store gave up, so it is closed on this path
    // too.
    if (saved != nullptr) std::fclose(saved);
    if (!result.refused.empty()) {
      std::fprintf(err, "drillpad-admin: repair refused: reviews %s: %s\n", review_base.c_str(),
                   result.refused.c_str());
    } else {
      std::fprintf(err, "drillpad-admin: repair: reviews %s: %s\n", review_base.c_str(),
                   store_words(e).c_str());
    }
    return kExitFailed;
  }
  for (const std::string& fix : result.fixes) std::fprintf(out, "reviews: %s\n", fix.c_str());
  // The records rebuilt, and every unsealed one sealed, through the store as any review is.
  study::ReviewStore reviews;
  ReviewStatus s = reviews.open(review_base);
  // Copies, written back only after the walk has ended. They are gathered before the rebuilt
  // records go in, so the two lists do not overlap.
  std::vector<study::ReviewRecord> unsealed;
  if (s.ok()) {
    s = reviews.walk(nullptr, [&](const study::ReviewRecord& r) {
      if (!r.sealed) unsealed.push_back(r);
      return true;
    });
  }
  size_t rebuilt_count = 0;
  // `s` carries the first failure through both loops: once it is set, no further record is
  // written.
  for (const study::ReviewRecord& r : rebuilt) {
    if (!s.ok()) break;
    std::optional<study::ReviewRecord> there;
    s = reviews.get(r.key, &there);
    if (!s.ok()) break;
    if (there) {
      // The repair kept another record with its key: this one is set aside, not put over it.
      std::vector<uint8_t> bytes = study::encode_review(r);
      if (!set_aside(r.key, hex_of(bytes.data(), bytes.size()))) {
        // The failed save is turned into a review status, so it ends the loops and is reported
        // below like a store failure.
        s = ReviewStatus::location(tsv + " could not be written");
      }
      continue;
    }
    s = reviews.write_whole(r);
    rebuilt_count += s.ok();
  }
  for (const study::ReviewRecord& r : unsealed) {
    if (s.ok()) s = reviews.write_whole(r);
  }
  // Closing can fail too, so its result counts as part of the saving. With no TSV file opened
  // there is nothing to fail.
  const bool closed = saved == nullptr || std::fclose(saved) == 0;
  if (!s.ok() || !closed) {
    // The strings behind both c_str() calls are temporaries that last until the fprintf call is
    // over.
    std::fprintf(err, "drillpad-admin: repair: reviews: %s\n",
                 s.ok() ? (tsv + " could not be written").c_str() : s.text().c_str());
    return kExitFailed;
  }
  if (rebuilt_count != 0)
    std::fprintf(out, "reviews: rebuilt from their logs: %zu\n", rebuilt_count);
  if (!unsealed.empty()) std::fprintf(out, "reviews: sealed: %zu\n", unsealed.size());
  if (saved_count != 0) std::fprintf(out, "reviews: saved to %s: %u\n", tsv.c_str(), saved_count);
  const bool changed = !result.fixes.empty() || !unsealed.empty() || rebuilt_count != 0;
  std::fprintf(out, "reviews: %s\n", changed ? "repaired" : "nothing to repair");
  (void)reviews.close();
  // Runs after the store is closed, so the check reads the files as the repair left them.
  const store::CheckReport after = store::check_file_set(
      def.def(), review_base, *store::default_env(), study::review_record_fault);
  if (!after.sound()) {
    std::fprintf(err,
                 "drillpad-admin: repair: check still finds damage in the review files; "
                 "run check\n");
    return kExitUsage;
  }
  return kExitOk;
}

// Checks in two passes: the store's own check of the file set, then, if that finds it sound, a
// walk that decodes every record. Nothing is repaired here.
int check_reviews(const std::string& base) {
  std::string review_base;
  if (const std::string why = existing_review_base(base, &review_base); !why.empty()) {
    std::printf("reviews: %s\n", why.c_str());
    return kExitUsage;
  }
  if (review_base.empty()) {
    std::printf("reviews: none for this user\n");
    return kExitOk;
  }
  study::ReviewFileDef def(review_base);
  {
    // A file set made before records were sealed keeps its 21-byte fixed part: sound, not
    // damage (repair makes it the sealed layout's).
    study::ReviewStore probe;
    // The definition starts out with the sealed layout's length and is changed only when the files
    // say otherwise. The probe's scope ends before the check below opens the files.
    if (probe.open(review_base).ok() && probe.fixed_length() == study::kUnsealedFixedLength)
      def.def().fixed_length = static_cast<uint16_t>(study::kUnsealedFixedLength);
  }
  // The records are judged by the walk below, through the store as every reader reads them.
  const store::CheckReport r = store::check_file_set(def.def(), review_base, *store::default_env());
  for (const store::CheckFinding& f : r.findings) {
    std::printf("%s %u %s: %s\n", f.file.c_str(), static_cast<unsigned>(f.position),
                store::check_kind_name(f.kind), f.what.c_str());
  }
  size_t undecodable_count = 0;
  size_t unsealed_count = 0;
  // Records are decoded only when the file set itself is sound. Otherwise the summary's "0
  // undecodable" means that they were not looked at.
  if (!r.unreadable() && r.sound()) {
    study::ReviewStore reviews;
    ReviewStatus s = reviews.open(review_base);
    std::vector<ReviewKey> undecodable;
    if (s.ok()) {
      s = reviews.walk(
          nullptr,
          [&](const study::ReviewRecord& rec) {
            // Adds 1 for a record without a seal and 0 for one with it.
            unsealed_count += !rec.sealed;
            return true;
          },
          &undecodable);
    }
    // A walk that fails as a whole is treated as unreadable files, unlike single records that do
    // not decode, which are listed one by one.
    if (!s.ok()) {
      std::printf("reviews: %s\n", s.text().c_str());
      return kExitUsage;
    }
    for (const ReviewKey& k : undecodable) {
      std::printf("%s.dat record %s %d: damage: does not decode as a review record\n",
                  review_base.c_str(), class_text(k.class_code).c_str(),
                  static_cast<int>(k.number));
    }
    undecodable_count = undecodable.size();
  }
  const store::CheckCounts& c = r.counts;
  // Records of the older layout carry no seal: sound, but unchecked until sealed.
  const std::string unsealed =
      unsealed_count == 0 ? ""
                          : ", " + std::to_string(unsealed_count) +
                                " unsealed (written before records were sealed; repair seals them)";
  std::printf("reviews: %s, %s; %zu damaged, %zu benign, %zu undecodable%s\n",
              counted(c.records, "record", "records").c_str(),
              counted(c.index_entries, "index entry", "index entries").c_str(), r.damage_count(),
              r.benign_count(), undecodable_count, unsealed.c_str());
  if (r.unreadable() || !r.sound() || undecodable_count != 0) {
    std::fprintf(stderr, "drillpad-admin: check: the review files %s.dat and .idx %s\n",
                 review_base.c_str(),
                 r.unreadable() ? "cannot be read whole"
                                : "are damaged; \"drillpad-admin repair\" mends them");
  }
  // Unreadable files take precedence over damage, so this comes first. Unsealed records show up in
  // the summary but do not affect the status.
  if (r.unreadable()) return kExitUsage;
  return r.sound() && undecodable_count == 0 ? kExitOk : kExitFailed;
}

}  // namespace admin
