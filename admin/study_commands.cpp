#include "admin/study_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "admin/counted.h"
#include "admin/fit_commands.h"
#include "admin/questions.h"
#include "admin/review_time.h"
#include "question/location.h"
#include "question/rules.h"
#include "question/text_find.h"
#include "store/check.h"
#include "store/errors.h"
#include "store/signal_guard.h"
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
constexpr int kExitUsage = 2;

using study::ReviewKey;
using study::ReviewStatus;
using QuestionSet = std::set<std::pair<ClassCode, int32_t>>;

int fail(const char* command, const std::string& why, int status = kExitFailed) {
  std::fprintf(stderr, "drillpad-admin: %s: %s\n", command, why.c_str());
  return status;
}

int refuse(const char* command, const std::string& why) {
  return fail(command, why, kExitUsage);
}

std::string class_text(const ClassCode& cls) {
  return escape(question::class_code_text(cls));
}

ReviewKey key_of(const ClassCode& cls, int32_t number) {
  return {cls, number};
}

// The arguments without the option `name` and its value, which goes to `*value`; empty on
// success, else why.
std::string take_option(Args* args, const char* name, std::optional<std::string>* value) {
  for (size_t i = 0; i < args->size(); ++i) {
    if ((*args)[i] != name) continue;
    if (i + 1 >= args->size()) return std::string(name) + " needs a value";
    if (*value) return std::string(name) + " given twice";
    *value = (*args)[i + 1];
    args->erase(args->begin() + static_cast<std::ptrdiff_t>(i),
                args->begin() + static_cast<std::ptrdiff_t>(i + 2));
    --i;
  }
  return "";
}

// --at TIME taken from `*args` into `*at`, now when not given; empty on success, else why.
std::string take_time(Args* args, int64_t* at) {
  std::optional<std::string> text;
  if (std::string why = take_option(args, "--at", &text); !why.empty()) return why;
  if (!text) {
    *at = static_cast<int64_t>(std::time(nullptr));
    return "";
  }
  return parse_time(*text, at);
}

// Whatever is left that looks like an option is refused.
std::string no_options(const Args& args) {
  for (const std::string& a : args) {
    if (a.size() > 1 && a[0] == '-' && a[1] == '-') return "unknown option \"" + escape(a) + "\"";
  }
  return "";
}

std::string state_line(const ReviewKey& key, const study::CardState& s) {
  char buf[160];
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
    if (open_) (void)files_.close();
  }
  // Empty on success, else why not.
  std::string open() {
    const int16_t e = files_.open();
    if (e != store::kOk) return question::open_failure_text(base_, e, files_.system_error());
    open_ = true;
    return "";
  }
  QuestionFiles& files() { return files_; }

 private:
  std::string base_;
  QuestionFiles files_;
  bool open_ = false;
};

std::string store_words(int16_t e) {
  return question::error_words(e);
}

// This user's review files for `base`, opened (made on first use).
std::string open_reviews(const std::string& base, std::unique_ptr<study::ReviewBank>* reviews) {
  const ReviewStatus s = study::open_review_bank(base, reviews, &store::store_signal_bracket());
  return s.ok() ? "" : "the review files: " + s.text();
}

// Every question of `cls` (of every class when null) into `*out`.
int16_t load_keys(QuestionFiles& files, const ClassCode* cls, QuestionSet* out) {
  return files.each(cls, [&](const Question& q) { out->emplace(q.class_code, q.number); });
}

}  // namespace

int run_review(const std::string& base, const Args& given) {
  const char* cmd = "review";
  Args args = given;
  int64_t at = 0;
  if (std::string why = take_time(&args, &at); !why.empty()) return refuse(cmd, why);
  if (std::string why = no_options(args); !why.empty()) return refuse(cmd, why);
  if (args.size() != 3) return refuse(cmd, "give CLASS NUM pass|fail [--at TIME]");
  ClassCode cls{};
  int32_t number = 0;
  if (std::string why = parse_class(args[0], &cls); !why.empty()) return refuse(cmd, why);
  if (std::string why = parse_number(args[1], &number); !why.empty()) return refuse(cmd, why);
  study::Verdict verdict;
  if (args[2] == "pass") {
    verdict = study::Verdict::kPass;
  } else if (args[2] == "fail") {
    verdict = study::Verdict::kFail;
  } else {
    return refuse(cmd, "the verdict \"" + escape(args[2]) + "\" is neither pass nor fail");
  }
  {
    OpenQuestions q(base);
    if (std::string why = q.open(); !why.empty()) return fail(cmd, why);
    Question found;
    const int16_t e = q.files().show(cls, number, &found);
    if (e == store::kNotFound) {
      return fail(cmd, "no question " + class_text(cls) + " " + std::to_string(number) +
                           " in the question files; nothing recorded");
    }
    if (e != store::kOk) return fail(cmd, "reading the question: " + store_words(e));
  }
  std::unique_ptr<study::ReviewBank> opened;
  if (std::string why = open_reviews(base, &opened); !why.empty()) return fail(cmd, why);
  study::ReviewBank& reviews = *opened;
  study::Scheduler scheduler;
  if (std::string why = user_scheduler(base, &scheduler); !why.empty()) return fail(cmd, why);
  study::CardState after;
  const ReviewKey key = key_of(cls, number);
  const ReviewStatus s = study::record_review(reviews, scheduler, key, verdict, at, &after);
  if (!s.ok()) return fail(cmd, s.text());
  std::printf("%s\n", state_line(key, after).c_str());
  return kExitOk;
}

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
      if (!only || x.number == *only) numbers.push_back(x.number);
    });
    if (e != store::kOk) return fail(cmd, "reading the questions: " + store_words(e));
  }
  if (numbers.empty()) {
    if (only) return fail(cmd, "no question " + class_text(cls) + " " + std::to_string(*only));
    return fail(cmd, "class \"" + class_text(cls) + "\" has no questions");
  }
  std::unique_ptr<study::ReviewBank> opened;
  if (std::string why = open_reviews(base, &opened); !why.empty()) return fail(cmd, why);
  study::ReviewBank& reviews = *opened;
  std::map<int32_t, study::CardState> states;
  const ReviewStatus s = reviews.walk(&cls, [&](const study::ReviewRecord& r) {
    if (!only || r.key.number == *only) states.emplace(r.key.number, r.state);
    return true;
  });
  if (!s.ok()) return fail(cmd, s.text());
  for (const int32_t n : numbers) {
    const auto it = states.find(n);
    if (it == states.end()) {
      std::printf("%s %d new\n", class_text(cls).c_str(), static_cast<int>(n));
    } else {
      std::printf("%s\n", state_line(key_of(cls, n), it->second).c_str());
    }
  }
  return kExitOk;
}

int run_due(const std::string& base, const Args& given) {
  const char* cmd = "due";
  Args args = given;
  int64_t at = 0;
  if (std::string why = take_time(&args, &at); !why.empty()) return refuse(cmd, why);
  if (std::string why = no_options(args); !why.empty()) return refuse(cmd, why);
  if (args.size() != 1) return refuse(cmd, "give CLASS [--at TIME]");
  ClassCode cls{};
  if (std::string why = parse_class(args[0], &cls); !why.empty()) return refuse(cmd, why);
  std::map<int32_t, std::string> texts;
  {
    OpenQuestions q(base);
    if (std::string why = q.open(); !why.empty()) return fail(cmd, why);
    const int16_t e =
        q.files().each(&cls, [&](const Question& x) { texts.emplace(x.number, x.question); });
    if (e != store::kOk) return fail(cmd, "reading the questions: " + store_words(e));
  }
  std::unique_ptr<study::ReviewBank> opened;
  if (std::string why = open_reviews(base, &opened); !why.empty()) return fail(cmd, why);
  study::ReviewBank& reviews = *opened;
  std::vector<study::DueItem> due;
  const ReviewStatus s = study::due_list(
      reviews, &cls, at, [&](const ReviewKey& k) { return texts.count(k.number) != 0; }, &due);
  if (!s.ok()) return fail(cmd, s.text());
  for (const study::DueItem& d : due) {
    std::printf("%d\t%s\t%s\n", static_cast<int>(d.key.number), format_time(d.due).c_str(),
                escape(texts[d.key.number]).c_str());
  }
  return kExitOk;
}

int run_stats(const std::string& base, const Args& given) {
  const char* cmd = "stats";
  Args args = given;
  int64_t at = 0;
  if (std::string why = take_time(&args, &at); !why.empty()) return refuse(cmd, why);
  if (std::string why = no_options(args); !why.empty()) return refuse(cmd, why);
  if (args.size() > 1) return refuse(cmd, "give at most one CLASS");
  ClassCode cls{};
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
      return fail(cmd, "reading the questions: " + store_words(e));
    }
  }
  std::unique_ptr<study::ReviewBank> opened;
  if (std::string why = open_reviews(base, &opened); !why.empty()) return fail(cmd, why);
  study::ReviewBank& reviews = *opened;
  study::StudyStats st;
  const ReviewStatus s = study::study_stats(
      reviews, only, at, static_cast<int64_t>(questions.size()),
      [&](const ReviewKey& k) {
        return questions.count({k.class_code, k.number}) != 0;
      },
      &st);
  if (!s.ok()) return fail(cmd, s.text());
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
  const int64_t most = *std::max_element(st.due_on_day.begin(), st.due_on_day.end());
  for (int day = 0; day < study::kForecastDays; ++day) {
    const int64_t n = st.due_on_day[static_cast<size_t>(day)];
    const int64_t marks = most == 0 ? 0 : std::max<int64_t>(n > 0, n * kBarWidth / most);
    const std::string bar = marks == 0 ? "" : " " + std::string(static_cast<size_t>(marks), '#');
    std::printf("due %s %lld%s\n", format_local_date(at, day).c_str(), static_cast<long long>(n),
                bar.c_str());
  }
  return kExitOk;
}

int run_find(const std::string& base, const Args& given) {
  const char* cmd = "find";
  Args args = given;
  std::optional<std::string> class_arg;
  if (std::string why = take_option(&args, "--class", &class_arg); !why.empty()) {
    return refuse(cmd, why);
  }
  if (args.size() != 1) return refuse(cmd, "give one TEXT [--class CLASS]");
  ClassCode cls{};
  if (class_arg) {
    if (std::string why = parse_class(*class_arg, &cls); !why.empty()) return refuse(cmd, why);
  }
  std::string needle;
  if (std::string why = unescape(args[0], &needle); !why.empty()) return refuse(cmd, why);
  if (needle.empty()) return refuse(cmd, "give a TEXT to find");
  OpenQuestions q(base);
  if (std::string why = q.open(); !why.empty()) return fail(cmd, why);
  const int16_t e = q.files().each(class_arg ? &cls : nullptr, [&](const Question& x) {
    if (question::text_contains(x.question, needle) || question::text_contains(x.answer, needle)) {
      std::printf("%s\t%d\t%s\n", class_text(x.class_code).c_str(), static_cast<int>(x.number),
                  escape(x.question).c_str());
    }
  });
  if (e != store::kOk) return fail(cmd, "reading the questions: " + store_words(e));
  return kExitOk;
}

int run_prune(const std::string& base, const Args&) {
  const char* cmd = "prune";
  QuestionSet questions;
  {
    OpenQuestions q(base);
    if (std::string why = q.open(); !why.empty()) return fail(cmd, why);
    if (const int16_t e = load_keys(q.files(), nullptr, &questions)) {
      return fail(cmd, "reading the questions: " + store_words(e));
    }
  }
  std::unique_ptr<study::ReviewBank> opened;
  if (std::string why = open_reviews(base, &opened); !why.empty()) return fail(cmd, why);
  study::ReviewBank& reviews = *opened;
  std::vector<ReviewKey> orphans;
  ReviewStatus s = reviews.walk(nullptr, [&](const study::ReviewRecord& r) {
    if (questions.count({r.key.class_code, r.key.number}) == 0) orphans.push_back(r.key);
    return true;
  });
  if (!s.ok()) return fail(cmd, s.text());
  for (const ReviewKey& k : orphans) {
    s = study::forget_question(reviews, k);
    if (!s.ok()) return fail(cmd, s.text());
  }
  std::printf("pruned %zu\n", orphans.size());
  return kExitOk;
}

std::string forget_reviews(const std::string& base, const ClassCode& cls, int32_t number) {
  std::unique_ptr<study::ReviewBank> opened;
  if (std::string why = open_reviews(base, &opened); !why.empty()) return why;
  study::ReviewBank& reviews = *opened;
  const ReviewStatus s = study::forget_question(reviews, key_of(cls, number));
  return s.ok() ? "" : s.text();
}

int check_reviews(const std::string& base) {
  std::string dir;
  if (const ReviewStatus s = study::review_directory(&dir); !s.ok()) {
    std::printf("reviews: %s\n", s.text().c_str());
    return kExitUsage;
  }
  const std::string review_base = dir + "/" + study::review_file_set_name(base);
  if (::access((review_base + ".dat").c_str(), F_OK) != 0 &&
      ::access((review_base + ".idx").c_str(), F_OK) != 0) {
    std::printf("reviews: none for this user\n");
    return kExitOk;
  }
  study::ReviewFileDef def(review_base);
  const store::CheckReport r = store::check_file_set(def.def(), review_base, *store::default_env());
  for (const store::CheckFinding& f : r.findings) {
    std::printf("%s %u %s: %s\n", f.file.c_str(), static_cast<unsigned>(f.position),
                store::check_kind_name(f.kind), f.what.c_str());
  }
  size_t undecodable_count = 0;
  if (!r.unreadable() && r.sound()) {
    study::ReviewStore reviews;
    ReviewStatus s = reviews.open(review_base);
    std::vector<ReviewKey> undecodable;
    if (s.ok())
      s = reviews.walk(
          nullptr, [](const study::ReviewRecord&) { return true; }, &undecodable);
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
  std::printf("reviews: %s, %s; %zu damaged, %zu benign, %zu undecodable\n",
              counted(c.records, "record", "records").c_str(),
              counted(c.index_entries, "index entry", "index entries").c_str(), r.damage_count(),
              r.benign_count(), undecodable_count);
  if (r.unreadable()) return kExitUsage;
  return r.sound() && undecodable_count == 0 ? kExitOk : kExitFailed;
}

}  // namespace admin
