/*
 * Times reviews and due lists on three review engines and prints the results as Markdown tables.
 * One plan, drawn up front, gives every engine the same orders, times and verdicts. The engines
 * run one after another, each in its own scratch directory: a first review of every question, a
 * second review timed from the due time the first one gave, then the list of questions due at the
 * median due time. The first engine's final states are the reference for the later ones, and a
 * failure or mismatch in any engine ends the run before a table is printed.
 */
#include "bench/review_phases.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "bench/review_engines.h"
#include "bench/scratch_dir.h"
#include "store/check.h"
#include "study/review_record.h"

namespace bench {
namespace {

constexpr int64_t kStart = 1717243200;  // 2024-06-01T12:00:00Z
constexpr int64_t kDay = 86400;
constexpr int kDueLists = 5;
const std::string kClass = "R0";

// kReviewPhases must stay last: it is the count that sizes the result array and the name table, so
// a new phase goes before it, with its name at the same index.
enum ReviewPhase { kFirst, kAgain, kDueList, kReviewPhases };
const char* const kReviewPhaseNames[kReviewPhases] = {"record a first review", "record a review",
                                                      "list the due questions"};

struct PhaseResult {
  long ops = 0;
  double seconds = 0;
  Counts calls;
  double rate() const { return seconds > 0 ? static_cast<double>(ops) / seconds : 0; }
};

struct EngineResult {
  std::string name;
  bool counted = false;
  PhaseResult phase[kReviewPhases];
  std::vector<study::CardState> states;  // by number - 1, after both reviews
  std::vector<DueRow> due;               // the last due list
};

// What every engine is asked to do: the same orders, times and verdicts.
struct Plan {
  std::vector<int32_t> first_order, again_order;
  std::vector<int64_t> first_time;   // by number - 1
  std::vector<int64_t> again_delay;  // after the due time the first review gave
  std::vector<study::Verdict> first_verdict, again_verdict;
};

Plan make_plan(long n) {
  Plan p;
  // The fixed seed gives the same plan on each run with the same n. The algorithms behind shuffle
  // and the distributions are left to the standard library, so another library may draw a
  // different plan from this seed.
  std::mt19937_64 rng(20240601);
  p.first_order.resize(static_cast<size_t>(n));
  std::iota(p.first_order.begin(), p.first_order.end(), 1);
  p.again_order = p.first_order;
  std::shuffle(p.first_order.begin(), p.first_order.end(), rng);
  std::shuffle(p.again_order.begin(), p.again_order.end(), rng);
  std::uniform_int_distribution<int64_t> first(0, 30 * kDay - 1), delay(0, 2 * kDay - 1);
  std::bernoulli_distribution pass(0.8);
  auto verdict = [&] { return pass(rng) ? study::Verdict::kPass : study::Verdict::kFail; };
  for (long i = 0; i < n; ++i) {
    // Times are drawn independently of first_order, so successive reviews jump back and forth
    // within the 30 days instead of moving forward in time.
    p.first_time.push_back(kStart + first(rng));
    p.again_delay.push_back(delay(rng));
    p.first_verdict.push_back(verdict());
    p.again_verdict.push_back(verdict());
  }
  return p;
}

// The result is false in every case, so a caller can report and give up in one expression, as in
// `e.close() || failed(e, "close")`.
bool failed(const ReviewEngine& e, const std::string& what) {
  std::fprintf(stderr, "drillpad-bench: %s: %s: %s\n", e.name(), what.c_str(), e.error().c_str());
  return false;
}

// The median due time and the due list at it, from the states alone.
std::vector<DueRow> expected_due(const std::vector<study::CardState>& states, int64_t* at) {
  std::vector<int64_t> dues;
  for (const auto& s : states) dues.push_back(s.due);
  // Partial sorting is enough to find the middle value, and it reorders only this copy, so states
  // keeps its order by number. With an even count the upper middle is taken: dues 50, 10, 40, 20
  // give index 2, so `*at` is 40 and the rows are numbers 2, 4 and 3. Ties at the median all get
  // in, which can make the list longer than half.
  std::nth_element(dues.begin(), dues.begin() + static_cast<std::ptrdiff_t>(dues.size() / 2),
                   dues.end());
  *at = dues.empty() ? kStart : dues[dues.size() / 2];
  std::vector<DueRow> rows;
  for (size_t i = 0; i < states.size(); ++i)
    if (states[i].due <= *at) rows.push_back({static_cast<int32_t>(i + 1), states[i].due});
  std::sort(rows.begin(), rows.end(), [](const DueRow& a, const DueRow& b) {
    return a.due != b.due ? a.due < b.due : a.number < b.number;
  });
  return rows;
}

// Equality is exact, without a tolerance: both engines get the same scheduler, times and verdicts.
// The second review builds on the state kept from the first, so precision lost in between can show
// up here.
bool same_state(const study::CardState& a, const study::CardState& b) {
  return a.due == b.due && a.stability == b.stability && a.difficulty == b.difficulty &&
         a.reps == b.reps && a.lapses == b.lapses && a.last_review == b.last_review;
}

bool run_engine(ReviewEngine& e, const Plan& plan, long n, long session, const std::string& dir,
                EngineResult* r) {
  r->name = e.name();
  r->counted = e.counter() != nullptr;
  r->states.assign(static_cast<size_t>(n), {});
  if (!e.open(dir)) return failed(e, "open");
  long changes = 0;
  // The count runs on across both review phases. With session 100 and 150 questions, the files are
  // reopened after the 100th first review and after the 50th and 150th second reviews. A session
  // of zero or less never reopens. The call sits inside the timed bodies, so reopening counts
  // towards the phase's time and system calls.
  auto changed = [&] {
    return session <= 0 || ++changes % session != 0 || e.reopen() || failed(e, "reopen");
  };
  // The counts are read outside the clocked stretch, so only the body is timed. The body raises
  // ops itself, once per completed operation.
  auto timed = [&](ReviewPhase p, const std::function<bool(long*)>& body) {
    PhaseResult& pr = r->phase[p];
    const Counts before = e.counts();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = body(&pr.ops);
    pr.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    pr.calls = e.counts() - before;
    return ok;
  };

  const bool ok = timed(kFirst,
                        [&](long* ops) {
                          for (int32_t number : plan.first_order) {
                            const size_t i = static_cast<size_t>(number - 1);
                            if (!e.record(kClass, number, plan.first_verdict[i], plan.first_time[i],
                                          &r->states[i]))
                              return failed(e, "first review");
                            if (!changed()) return false;
                            ++*ops;
                          }
                          return true;
                        }) &&
                  timed(kAgain, [&](long* ops) {
                    for (int32_t number : plan.again_order) {
                      const size_t i = static_cast<size_t>(number - 1);
                      // This needs the due time left by the first phase, so it is read before
                      // record() overwrites the same state. The delay is never negative, so no
                      // second review comes before its question is due.
                      const int64_t now = r->states[i].due + plan.again_delay[i];
                      if (!e.record(kClass, number, plan.again_verdict[i], now, &r->states[i]))
                        return failed(e, "review");
                      if (!changed()) return false;
                      ++*ops;
                    }
                    return true;
                  });
  if (!ok) return false;

  int64_t at = 0;
  const std::vector<DueRow> expected = expected_due(r->states, &at);
  if (!timed(kDueList, [&](long* ops) {
        for (int k = 0; k < kDueLists; ++k) {
          if (!e.due(kClass, at, &r->due)) return failed(e, "due list");
          // Only the sizes are compared while the clock runs, which costs next to nothing. The row
          // by row comparison waits until after the timing and covers the last list.
          if (r->due.size() != expected.size()) {
            std::fprintf(stderr, "drillpad-bench: %s: %zu due where %zu are\n", e.name(),
                         r->due.size(), expected.size());
            return false;
          }
          ++*ops;
        }
        return true;
      }))
    return false;
  if (r->due != expected) {
    std::fprintf(stderr, "drillpad-bench: %s: the due list is not the one expected\n", e.name());
    return false;
  }
  return e.close() || failed(e, "close");
}

std::string cell(double v) {
  if (v <= 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.0f", v);
  return b;
}

std::string ratio(double a, double b) {
  if (a <= 0 || b <= 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", a / b);
  return buf;
}

void print_tables(long n, long session, size_t due_count,
                  const std::vector<EngineResult>& results) {
  // The temporary string lives until the end of the full printf expression, so its c_str() stays
  // valid for the call.
  std::printf("\n## Reviews: %ld reviewed questions in one class%s\n\n", n,
              session > 0
                  ? (", files reopened every " + std::to_string(session) + " reviews").c_str()
                  : "");
  const EngineResult* ours = nullptr;
  for (const auto& r : results)
    if (r.counted) ours = &r;
  std::printf(
      "Operations per second (a due list is one operation: %zu of the %ld questions due, "
      "%d lists)\n\n| operation",
      due_count, n, kDueLists);
  for (const auto& r : results) {
    std::printf(" | %s", r.name.c_str());
    // The header, the separator and the rows must add the ratio column under the same condition,
    // or the table's columns no longer line up.
    if (&r != ours && ours) std::printf(" | ours/%s", r.name.c_str());
  }
  std::printf(" |\n|---|");
  for (const auto& r : results) std::fputs(&r != ours && ours ? "---:|---:|" : "---:|", stdout);
  std::printf("\n");
  for (int p = 0; p < kReviewPhases; ++p) {
    std::printf("| %s", kReviewPhaseNames[p]);
    for (const auto& r : results) {
      std::printf(" | %s", cell(r.phase[p].rate()).c_str());
      if (&r != ours && ours)
        std::printf(" | %s", ratio(ours->phase[p].rate(), r.phase[p].rate()).c_str());
    }
    std::printf(" |\n");
  }
  if (ours == nullptr) return;
  // The lock file figures in this text are literals, not measurements, so they need updating by
  // hand when the review store's locking changes.
  std::printf(
      "\nStore shared, per operation: preads, reads served from the file mapping (no system "
      "call), writes,\nlocks, releases, other calls (open, close, size, map), identity "
      "checks, all system calls through\nthe Env (the review store's calls on its lock "
      "file are not among them: flock and\nunlock, and the change count's pread and pwrite, "
      "four per review; flock, pread and unlock per due list)\n\n");
  std::printf(
      "| operation | preads | mapped reads | writes | locks | releases | other | checks | "
      "system calls |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int p = 0; p < kReviewPhases; ++p) {
    const PhaseResult& r = ours->phase[p];
    // The floor of 1 avoids dividing by zero when no reviews were asked for.
    const double ops = static_cast<double>(std::max(1L, r.ops));
    auto per = [&](uint64_t v) { return static_cast<double>(v) / ops; };
    const Counts& c = r.calls;
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
                kReviewPhaseNames[p], per(c.reads), per(c.mapped), per(c.writes), per(c.locks),
                per(c.unlocks), per(c.other), per(c.checks), per(c.total()));
  }
  std::fflush(stdout);
}

}  // namespace

bool run_review_phases(const ReviewOptions& o) {
  // Declared before the engines so that it is destroyed after them, as they require.
  const study::Scheduler scheduler;
  const Plan plan = make_plan(o.reviews);
  std::vector<std::unique_ptr<ReviewEngine>> engines;
  engines.push_back(make_store_review_engine(scheduler));
  engines.push_back(make_sqlite_review_engine(scheduler, true));
  engines.push_back(make_sqlite_review_engine(scheduler, false));

  std::vector<EngineResult> results;
  for (auto& e : engines) {
    const std::string dir = make_scratch_dir(o.dir);
    if (dir.empty()) return false;
    std::fprintf(stderr, "%s, reviews of %ld questions...\n", e->name(), o.reviews);
    EngineResult r;
    bool ok = run_engine(*e, plan, o.reviews, o.session, dir, &r);
    if (ok && !results.empty()) {
      for (size_t i = 0; ok && i < r.states.size(); ++i)
        ok = same_state(r.states[i], results[0].states[i]);
      if (!ok)
        std::fprintf(stderr, "drillpad-bench: %s: states differ from %s's\n", e->name(),
                     results[0].name.c_str());
    }
    // By now run_engine has closed the files. The check goes through the default Env, so its own
    // calls stay out of the reported counts.
    if (ok && o.check && e->counter() != nullptr) {
      study::ReviewFileDef def(e->base_path());
      const store::CheckReport report =
          store::check_file_set(def.def(), e->base_path(), *store::default_env());
      for (const auto& f : report.findings)
        std::fprintf(stderr, "  %s %s at %u: %s\n", store::check_kind_name(f.kind), f.file.c_str(),
                     f.position, f.what.c_str());
      // Each question has one record however often it was reviewed: 1000 questions reviewed twice
      // must leave 1000 records, not 2000.
      ok = report.sound() && report.counts.records == static_cast<uint32_t>(o.reviews);
      if (!ok)
        std::fprintf(stderr, "drillpad-bench: %s: the review file check failed (%u records)\n",
                     e->name(), report.counts.records);
    }
    // The engine goes before its directory, since its files lie inside.
    e.reset();
    remove_scratch_dir(dir);
    if (!ok) return false;
    results.push_back(std::move(r));
  }
  print_tables(o.reviews, o.session, results.empty() ? 0 : results[0].due.size(), results);
  return true;
}

}  // namespace bench
