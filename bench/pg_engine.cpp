/*
 * Benchmarks the question bank on a PostgreSQL server, both as one Engine among others and under
 * many clients at once. Either way starts by dropping and making the schema drillpad_bench through
 * the plain location, then opens banks through a location whose search path names that schema. The
 * engine keeps one bank and a position for set walks. The class load gives each client a thread
 * and a bank of its own, and merges their latencies once they finish.
 */
#include "bench/pg_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "question/packed_question.h"
#include "question/pg_bank.h"
#include "question/pg_connection.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kTimeout{30};

// Drops and makes the benchmark's schema.
bool fresh_schema(const std::string& location, std::string* why) {
  // Each statement runs only if the one before succeeded, so s keeps the first failure. CASCADE
  // takes everything left in the schema by an earlier run with it.
  std::unique_ptr<question::PgConnection> c;
  question::PgStatus s = question::PgConnection::connect(location, kTimeout, &c);
  if (s.ok()) s = c->exec("DROP SCHEMA IF EXISTS drillpad_bench CASCADE");
  if (s.ok()) s = c->exec("CREATE SCHEMA drillpad_bench");
  if (!s.ok()) *why = s.message;
  return s.ok();
}

// Adapts a PgBank to the Engine interface. cls_ and number_ are the walk's position: first, last
// and find set the class, every row found sets the number, and next and prev go on from there.
// After an end the number stays that of the last row found.
class DatabaseEngine final : public Engine {
 public:
  DatabaseEngine(std::string location, const char* name)
      : location_(bench_schema_location(location)),
        raw_location_(std::move(location)),
        name_(name) {}

  const char* name() const override { return name_; }

  // The directory is ignored, as this engine keeps no files in it. Opening empties the schema,
  // while reopen only connects again and so keeps the questions.
  bool open(const std::string&) override {
    if (!fresh_schema(raw_location_, &error_)) return false;
    return connect();
  }
  bool close() override {
    bank_.reset();
    return true;
  }
  bool reopen() override { return close() && connect(); }

  bool add(const std::string& cls, int32_t number, const std::string& question,
           const std::string& answer) override {
    return done(bank_->add({question::class_code_of(cls), number, question, answer}, nullptr),
                "add");
  }
  Step first(const std::string& cls, Row* row) override {
    cls_ = question::class_code_of(cls);
    return step(bank_->first(cls_, &got_), row);
  }
  Step next(Row* row) override { return step(bank_->next(cls_, number_, &got_), row); }
  Step last(const std::string& cls, Row* row) override {
    cls_ = question::class_code_of(cls);
    return step(bank_->last(cls_, &got_), row);
  }
  Step prev(Row* row) override { return step(bank_->previous(cls_, number_, &got_), row); }
  Step find(const std::string& cls, int32_t number, Row* row) override {
    cls_ = question::class_code_of(cls);
    return step(bank_->get(cls_, number, &got_), row);
  }
  bool rewrite(const std::string& cls, int32_t number, const std::string& question,
               const std::string& answer) override {
    return done(
        bank_->rewrite({question::class_code_of(cls), number, question, answer}, nullptr, nullptr),
        "rewrite");
  }
  bool remove(const std::string& cls, int32_t number) override {
    return done(bank_->remove(question::class_code_of(cls), number, nullptr), "remove");
  }

 private:
  bool connect() {
    return question::PgBank::open(location_, kTimeout, &bank_, &error_) == store::kOk;
  }
  // Needs an open bank, since the message includes the bank's own account of the problem.
  bool done(store::Error e, const char* what) {
    if (e == store::kOk) return true;
    error_ = std::string(what) + ": error " + std::to_string(e) + " " + bank_->problem();
    return false;
  }
  Step step(store::Error e, Row* row) {
    // Not found is the normal end of a walk or a missed find, so it leaves error_ alone. The row
    // is written only when a question was found.
    if (e == store::kNotFound) return Step::kEnd;
    if (e != store::kOk) {
      done(e, "read");
      return Step::kFailed;
    }
    row->number = number_ = got_.question.number;
    row->question = got_.question.question;
    row->answer = got_.question.answer;
    return Step::kFound;
  }

  // The order matters: members are initialised as declared, and location_ must be built from the
  // constructor's argument before raw_location_ moves it away.
  std::string location_, raw_location_;
  const char* name_;
  std::unique_ptr<question::PgBank> bank_;
  question::ClassCode cls_{};
  int32_t number_ = 0;
  question::StoredQuestion got_;
};

// Sorts the caller's vector in place. With 10 values and p = 0.5 the index is 5, the sixth
// smallest; the min keeps p = 1 inside the vector.
double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// Latencies cover failed changes as well as successful ones. A client that could not connect adds
// one failure and no latency.
struct LoadResult {
  std::vector<double> latencies_ms;
  long failures = 0;
  double seconds = 0;
};

// `clients` clients making changes until `end`, each at most one per `period` (zero: as fast
// as it can).
LoadResult load(const std::string& location, int clients, Clock::duration period,
                Clock::duration length, int32_t first_number) {
  LoadResult result;
  std::mutex mutex;
  std::vector<std::thread> threads;
  // The start lies 200 ms ahead to leave the threads time to connect before their first paced
  // change.
  const Clock::time_point start = Clock::now() + std::chrono::milliseconds(200);
  const Clock::time_point end = start + length;
  for (int c = 0; c < clients; ++c) {
    // c is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because every thread is joined before load returns.
    threads.emplace_back([&, c] {
      std::unique_ptr<question::PgBank> bank;
      std::string why;
      if (question::PgBank::open(location, kTimeout, &bank, &why) != store::kOk) {
        std::lock_guard<std::mutex> lock(mutex);
        ++result.failures;
        std::fprintf(stderr, "drillpad-bench: class load: %s\n", why.c_str());
        return;
      }
      // Each client works on a question number of its own, so no two clients of a load change the
      // same question.
      const int32_t number = first_number + c;
      std::vector<double> mine;
      long failed = 0;
      // Spread the clients over the period, as a class's students do not press keys at once.
      Clock::time_point next = start + period * c / std::max(1, clients);
      // With 4 clients and a period of one second, the first changes are due 0, 250, 500 and 750
      // ms after start.
      for (long k = 0;; ++k) {
        if (period.count() > 0) std::this_thread::sleep_until(next);
        // Checked after the sleep and before the change: one begun in time is finished and counted
        // even if it runs past end.
        if (Clock::now() >= end) break;
        const question::Question q{question::class_code_of("CLASS"), number,
                                   "question " + std::to_string(k), "answer"};
        const Clock::time_point t0 = Clock::now();
        // The first change adds the question and all later ones rewrite it, so the number must not
        // be in the schema yet.
        const store::Error e = k == 0 ? bank->add(q, nullptr) : bank->rewrite(q, nullptr, nullptr);
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (e != store::kOk) ++failed;
        // The next time follows from the schedule, not from when this change ended. A client that
        // falls behind makes its late changes without sleeping until it has caught up.
        next += period;
      }
      // Results are merged once per client, so the lock is never waited for between measured
      // changes.
      std::lock_guard<std::mutex> lock(mutex);
      result.latencies_ms.insert(result.latencies_ms.end(), mine.begin(), mine.end());
      result.failures += failed;
    });
  }
  for (std::thread& t : threads) t.join();
  // Taken after the joins, so the time includes changes that ran past end.
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

}  // namespace

// Adds the search path in the form the location is written in. A URI gets a query parameter, with
// the equals sign inside the value escaped as %3D; a keyword string such as dbname=x gets a quoted
// options setting after a space.
std::string bench_schema_location(const std::string& location) {
  const bool uri = location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
  if (uri) {
    return location + (location.find('?') == std::string::npos ? "?" : "&") +
           "options=-csearch_path%3Ddrillpad_bench";
  }
  return location + " options='-csearch_path=drillpad_bench'";
}

std::unique_ptr<Engine> make_database_engine(const std::string& location, const char* name) {
  return std::make_unique<DatabaseEngine>(location, name);
}

// Failed changes do not stop the run: the table is printed first, and then any failure in either
// load makes the result false.
bool run_class_load(const std::string& location, int clients, int seconds) {
  std::string why;
  if (!fresh_schema(location, &why)) {
    std::fprintf(stderr, "drillpad-bench: class load: %s\n", why.c_str());
    return false;
  }
  const std::string bench_location = bench_schema_location(location);
  std::fprintf(stderr, "class load: %d clients, one change a second each, %d s...\n", clients,
               seconds);
  LoadResult paced =
      load(bench_location, clients, std::chrono::seconds(1), std::chrono::seconds(seconds), 1);
  const int flat_seconds = std::min(seconds, 5);
  std::fprintf(stderr, "class load: %d clients as fast as they can, %d s...\n", clients,
               flat_seconds);
  // Starts at clients + 1 because the paced load left questions 1 to clients in the same schema.
  // With 30 clients this one uses 31 to 60.
  LoadResult flat = load(bench_location, clients, Clock::duration::zero(),
                         std::chrono::seconds(flat_seconds), clients + 1);
  std::printf("\n## A class on one server: %d clients\n\n", clients);
  std::printf(
      "| load | changes | failed | changes/s | median ms | 99th percentile ms | max ms |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (auto* r : {&paced, &flat}) {
    const size_t n = r->latencies_ms.size();
    // max_element on an empty vector returns its end, which must not be read; that happens when no
    // client made a change.
    const double max =
        n > 0 ? *std::max_element(r->latencies_ms.begin(), r->latencies_ms.end()) : 0;
    const double median = percentile(r->latencies_ms, 0.5);
    const double p99 = percentile(r->latencies_ms, 0.99);
    std::printf("| %s | %zu | %ld | %.0f | %.2f | %.2f | %.2f |\n",
                r == &paced ? "one change a second each" : "as fast as they can", n, r->failures,
                static_cast<double>(n) / std::max(1e-9, r->seconds), median, p99, max);
  }
  std::fflush(stdout);
  return paced.failures == 0 && flat.failures == 0;
}

}  // namespace bench
