// drillpad-bench: the question store against SQLite on the program's own work, in one run.
//
//   drillpad-bench                       100,000 questions in 1 class, then 1,000,000 in 100
//   drillpad-bench --questions N --classes K [--engines LIST] [--session M] [--dir DIR] [--check]
//   drillpad-bench [...] --reviews R      the review phases too, over R reviewed questions
//   drillpad-bench [...] --floor          the protocol's calls alone too (bench/call_floor.h)
//   drillpad-bench [...] --fit            the fit phase too (bench/fit_phase.h), at 1,000 and
//                                         10,000 cards; --fit-cards C at C cards instead;
//                                         --fit-logs DIR also writes the logs there as text
//   drillpad-bench --package-import N     a flash-card package of N cards imported
//                                         (bench/package_import.h), alone
//   drillpad-bench --help | --version
//
// Every engine runs the same phases on its own fresh files in a temporary directory: add the
// questions one at a time; walk each class with first + next and with last + prev, reading
// every question whole; read random questions by key; rewrite them with a text of the same
// length and with a longer one; delete every other question and add those again. The table
// gives operations per second and the store's ratio to each SQLite mode, then the store's
// system calls per operation beside the minimum its sharing protocol needs, then memory.
// --session M closes and reopens every engine's files after every M changes, as successive
// runs of the program would; by default one open serves the whole run. --check walks the store's
// files with the file-set check after the run and fails on damage.
// --reviews R adds the review phases (bench/review_phases.h) over a class of R questions; given
// without --questions and --classes it runs only those. With no options they run at 100,000.
// --database-socket LOCATION and --database-tcp LOCATION add the database bank (bench/pg_engine.h)
// over a Unix socket and over TCP as engines, in a schema of their own; --class-load N then runs
// N clients making a change a second each (30 by default) for --class-seconds S (20), and
// prints the latency of each change.
// The fit phase likewise: alone when given alone, and in a run with no options.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/call_floor.h"
#include "bench/engines.h"
#ifdef DRILLPAD_HAVE_LIBPQ
#include "bench/pg_engine.h"
#endif
#include "bench/fit_phase.h"
#include "bench/package_import.h"
#include "bench/review_phases.h"
#include "bench/scratch_dir.h"
#include "question/file_set.h"
#include "store/check.h"

namespace bench {
namespace {

constexpr size_t kQuestionLength = 60;
constexpr size_t kLongerLength = 90;
constexpr size_t kAnswerLength = 40;

struct Options {
  std::vector<std::pair<long, int>> sizes;  // (questions, classes)
  std::vector<std::string> engines = {"store", "wal", "delete", "store-excl", "wal-excl"};
  std::string dir;
  bool check = false;
  bool floor = false;  // time the protocol's calls alone too (bench/call_floor.h)
  long session = 0;    // close and reopen every this many changes (0: never)
  long reviews = 0;    // questions in the review phases' class (0: no review phases)
  std::string database_socket, database_tcp;  // the database engines' locations
  int class_clients = 0;                      // clients of the class load (0: none)
  int class_seconds = 20;
};

// The database engines' locations, for make_engine.
std::string g_database_socket, g_database_tcp;

// Phases, in the order they run.
enum Phase { kAdd, kNext, kPrev, kFind, kRewriteSame, kRewriteLonger, kDelete, kReAdd, kPhases };
const char* const kPhaseNames[kPhases] = {"add",
                                          "first+next, re-read",
                                          "last+prev, re-read",
                                          "find by key, re-read",
                                          "rewrite same length",
                                          "rewrite longer",
                                          "delete every other",
                                          "add again (reuse)"};

struct PhaseResult {
  long ops = 0;
  double seconds = 0;
  Counts calls;
  int index_depth = 0;
  int space_depth = 0;
  uint64_t index_nodes_added = 0;  // nodes the question index grew by
};

struct EngineResult {
  std::string name;
  bool counted = false;
  PhaseResult phase[kPhases];
  long peak_kib = 0;      // peak resident memory during the engine's run
  long baseline_kib = 0;  // resident memory before it
  // Resident memory by kind, sampled every few thousand operations: private (heap, stacks)
  // and file pages mapped into the process (the store reads its files through mappings).
  long anon_baseline_kib = 0;
  long anon_peak_kib = 0;
  long file_baseline_kib = 0;
  long file_peak_kib = 0;
  size_t locks_held = 0;
};

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  }
  return 0;
}

// Resets the peak resident size to the current one, so each engine's peak is its own.
void reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

// Class codes of at most 7 characters: C0 to C999.
std::string class_code(int k) {
  return "C" + std::to_string(k);
}

std::string text(char fill, size_t length, long n) {
  std::string s = std::to_string(n) + ":";
  s.resize(length, fill);
  return s;
}

off_t file_size(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<off_t>(in.tellg()) : 0;
}

[[noreturn]] void die(const Engine& e, const std::string& what) {
  std::fprintf(stderr, "drillpad-bench: %s: %s: %s\n", e.name(), what.c_str(), e.error().c_str());
  std::exit(1);
}

class Runner {
 public:
  Runner(long questions, int classes, long session)
      : n_(questions), k_(classes), session_(session) {
    // The same random order for every engine.
    order_.resize(static_cast<size_t>(n_));
    std::iota(order_.begin(), order_.end(), 0L);
    std::mt19937_64 rng(20240531);
    std::shuffle(order_.begin(), order_.end(), rng);
  }

  // Question i lives in class i % K with number i / K + 1: adds go round the classes.
  std::string cls(long i) const { return class_code(static_cast<int>(i % k_)); }
  int32_t number(long i) const { return static_cast<int32_t>(i / k_ + 1); }
  long per_class() const { return (n_ + k_ - 1) / k_; }

  EngineResult run(Engine& e, const std::string& dir) {
    EngineResult r;
    r.name = e.name();
    r.counted = e.counter() != nullptr;
    reset_peak();
    r.baseline_kib = status_kib("VmRSS");
    r.anon_baseline_kib = r.anon_peak_kib = status_kib("RssAnon");
    r.file_baseline_kib = r.file_peak_kib = status_kib("RssFile");
    memory_ = &r;
    if (!e.open(dir)) die(e, "open");
    const std::string index_path = e.base_path() + ".idx";

    auto timed = [&](Phase p, const std::function<long()>& body) {
      PhaseResult& pr = r.phase[p];
      const Counts before = r.counted ? e.counts() : Counts{};
      const off_t idx_before = r.counted ? file_size(index_path) : 0;
      const auto t0 = std::chrono::steady_clock::now();
      pr.ops = body();
      sample_memory();
      pr.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (r.counted) {
        pr.calls = e.counts() - before;
        pr.index_nodes_added = static_cast<uint64_t>(file_size(index_path) - idx_before) / 512;
        e.depths(&pr.index_depth, &pr.space_depth);
      }
    };

    const std::string answer = text('a', kAnswerLength, 0);
    timed(kAdd, [&] {
      for (long i = 0; i < n_; ++i) {
        if (!e.add(cls(i), number(i), text('q', kQuestionLength, i), answer)) die(e, "add");
        changed(e);
      }
      return n_;
    });
    timed(kNext, [&] { return walk(e, true); });
    timed(kPrev, [&] { return walk(e, false); });
    timed(kFind, [&] {
      Row row;
      for (long i : order_) {
        if (e.find(cls(i), number(i), &row) != Step::kFound) die(e, "find");
        if (row.number != number(i) || row.question.size() != kQuestionLength)
          die(e, "find: wrong question");
        tick();
      }
      return n_;
    });
    timed(kRewriteSame, [&] {
      for (long i : order_) {
        if (!e.rewrite(cls(i), number(i), text('r', kQuestionLength, i), answer)) die(e, "rewrite");
        changed(e);
      }
      return n_;
    });
    timed(kRewriteLonger, [&] {
      for (long i : order_) {
        if (!e.rewrite(cls(i), number(i), text('l', kLongerLength, i), answer))
          die(e, "rewrite longer");
        changed(e);
      }
      return n_;
    });
    timed(kDelete, [&] {
      long ops = 0;
      for (long i = 0; i < n_; ++i) {
        if (number(i) % 2 != 0) continue;
        if (!e.remove(cls(i), number(i))) die(e, "delete");
        changed(e);
        ++ops;
      }
      return ops;
    });
    timed(kReAdd, [&] {
      long ops = 0;
      for (long i = 0; i < n_; ++i) {
        if (number(i) % 2 != 0) continue;
        if (!e.add(cls(i), number(i), text('n', kQuestionLength, i), answer)) die(e, "add again");
        changed(e);
        ++ops;
      }
      return ops;
    });
    if (walk(e, true) != n_) die(e, "final walk: wrong count");
    r.locks_held = e.locks_held();
    r.peak_kib = status_kib("VmHWM");
    sample_memory();
    memory_ = nullptr;
    if (!e.close()) die(e, "close");
    return r;
  }

 private:
  void sample_memory() {
    memory_->anon_peak_kib = std::max(memory_->anon_peak_kib, status_kib("RssAnon"));
    memory_->file_peak_kib = std::max(memory_->file_peak_kib, status_kib("RssFile"));
  }
  // Called once per operation; samples the resident memory every 4096 operations.
  void tick() {
    if (++ticks_ % 4096 == 0) sample_memory();
  }

  // Every class walked from one end to the other; each step must give the next number.
  long walk(Engine& e, bool forward) {
    long steps = 0;
    Row row;
    for (int c = 0; c < k_; ++c) {
      const std::string code = class_code(c);
      const long count = n_ / k_ + (c < n_ % k_ ? 1 : 0);
      int32_t expect = forward ? 1 : static_cast<int32_t>(count);
      Step s = forward ? e.first(code, &row) : e.last(code, &row);
      while (s == Step::kFound) {
        if (row.number != expect) die(e, "walk: out of order");
        expect += forward ? 1 : -1;
        ++steps;
        tick();
        s = forward ? e.next(&row) : e.prev(&row);
      }
      if (s == Step::kFailed) die(e, "walk");
      if (expect != (forward ? count + 1 : 0)) die(e, "walk: questions missing");
    }
    return steps;
  }

  // After each change: every `session_` changes the engine closes and reopens its files.
  void changed(Engine& e) {
    tick();
    if (session_ > 0 && ++changes_ % session_ == 0 && !e.reopen()) die(e, "reopen");
  }

  long n_;
  int k_;
  long session_;
  long changes_ = 0;
  long ticks_ = 0;
  EngineResult* memory_ = nullptr;
  std::vector<long> order_;
};

// The accesses the sharing protocol needs for one operation of a phase on the path that phase
// mostly takes, with D levels in the question index and S in the free-space index, as reads and
// as the other calls (writes, locks, releases). Header re-reads where the protocol asks for them,
// one read per node level (the leaf read again under its lock when it is changed), one write per
// changed block, node or header (both header halves at once), one call per lock and per release.
// Splits: each new index node adds its allocation (header and file-start locks with their
// re-reads, the header write, the releases), its lock and release, its write, and the parent's
// lock, read, write, release.
struct Minimum {
  double reads = 0;
  double calls = 0;
  Minimum operator+(const Minimum& o) const { return {reads + o.reads, calls + o.calls}; }
  double total() const { return reads + calls; }
};

Minimum protocol_minimum(Phase p, const PhaseResult& r) {
  const double d = r.index_depth;
  const double s = r.space_depth;
  const Minimum find{1 + d + 1, 0};      // header, the levels, the fixed part
  const Minimum reread{2, 0};            // block header, record
  const Minimum index_change{d + 2, 3};  // header, levels, leaf again; lock, write, release
  const Minimum count_change{1, 3};      // header again; lock, write, release
  const Minimum space_add = Minimum{2 + s, 3} + count_change;
  // Search, header; lock, block lock, block, header, release, and the block lock let go when the
  // change ends.
  const Minimum append{2 + s, 6};
  const Minimum write{0, 1};
  const Minimum old_block{2, 1};  // its header and the one behind; free header
  Minimum base;
  switch (p) {
    case kAdd:
      base = append + write + index_change + count_change;
      break;
    case kNext:
    case kPrev:
    case kFind:
      base = find + reread;
      break;
    case kRewriteSame:
      base = find + Minimum{1, 1};  // block header; record
      break;
    case kRewriteLonger:
      // Block header and the one behind it; new block at the end; position replaced in the
      // index; record; the old block released, its space key added.
      base = find + Minimum{2, 0} + append + index_change + write + old_block + space_add;
      break;
    case kDelete:
      base = find + index_change + count_change + old_block + space_add;
      break;
    case kReAdd:
      // Best fit: search, block lock, exact search, block header, key deleted with the serial
      // raised in the same header change; the record; the question's key; the block lock let go.
      base = Minimum{1 + s, 1} + Minimum{1 + s, 0} + Minimum{1, 0} + Minimum{2 + s, 3} +
             count_change + write + index_change + count_change + Minimum{0, 1};
      break;
    case kPhases:
      break;
  }
  const double nodes =
      r.ops > 0 ? static_cast<double>(r.index_nodes_added) / static_cast<double>(r.ops) : 0;
  return base + Minimum{3 * nodes, 11 * nodes};
}

// a / b with two decimals, or "-" where either is missing.
std::string ratio_cell(double a, double b) {
  char buf[32];
  if (a <= 0 || b <= 0) return std::string("-");
  std::snprintf(buf, sizeof buf, "%.2f", a / b);
  return std::string(buf);
}

void print_tables(long n, int k, const std::string& session_note,
                  const std::vector<EngineResult>& results) {
  std::printf("\n## %ld questions in %d class%s%s\n\n", n, k, k == 1 ? "" : "es",
              session_note.c_str());
  auto find = [&](const char* name) -> const EngineResult* {
    for (const auto& r : results)
      if (r.name == name) return &r;
    return nullptr;
  };
  const EngineResult* ours = find("store shared");
  const EngineResult* wal = find("sqlite wal");
  const EngineResult* del = find("sqlite delete");
  const EngineResult* excl = find("store exclusive");
  const EngineResult* walx = find("sqlite wal exclusive");
  auto rate = [](const EngineResult* r, int p) {
    return r && r->phase[p].seconds > 0 ? static_cast<double>(r->phase[p].ops) / r->phase[p].seconds
                                        : 0.0;
  };
  auto cell = [](double v) {
    char b[32];
    if (v <= 0) return std::string("-");
    std::snprintf(b, sizeof b, "%.0f", v);
    return std::string(b);
  };
  std::printf(
      "Operations per second (shared: the store as the program opens it, SQLite with normal "
      "locking;\n"
      "exclusive: the store without the shared bit, SQLite WAL with locking_mode=EXCLUSIVE)\n\n");
  std::printf(
      "| operation | store shared | sqlite wal | ours/wal | sqlite delete | ours/delete | store "
      "exclusive | sqlite wal excl. | ours/excl. |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int p = 0; p < kPhases; ++p) {
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", kPhaseNames[p],
                cell(rate(ours, p)).c_str(), cell(rate(wal, p)).c_str(),
                ratio_cell(rate(ours, p), rate(wal, p)).c_str(), cell(rate(del, p)).c_str(),
                ratio_cell(rate(ours, p), rate(del, p)).c_str(), cell(rate(excl, p)).c_str(),
                cell(rate(walx, p)).c_str(), ratio_cell(rate(excl, p), rate(walx, p)).c_str());
  }
  const EngineResult* db_socket = find("database socket");
  const EngineResult* db_tcp = find("database tcp");
  if (db_socket || db_tcp) {
    std::printf(
        "\nThe database bank (one statement per operation, a server on this machine), "
        "operations per second\n\n");
    std::printf(
        "| operation | store shared | database socket | database tcp | socket/store | "
        "tcp/store | sqlite wal |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    for (int p = 0; p < kPhases; ++p) {
      std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", kPhaseNames[p],
                  cell(rate(ours, p)).c_str(), cell(rate(db_socket, p)).c_str(),
                  cell(rate(db_tcp, p)).c_str(),
                  ratio_cell(rate(db_socket, p), rate(ours, p)).c_str(),
                  ratio_cell(rate(db_tcp, p), rate(ours, p)).c_str(), cell(rate(wal, p)).c_str());
    }
  }
  if (ours) {
    std::printf(
        "\nStore shared, per operation: file reads (of them served from the file mapping, no "
        "system call),\n"
        "writes, locks and releases against the protocol's minimum of these accesses; then all "
        "system calls\n"
        "(preads, writes, locks, releases, size queries and maps, and the link-count queries of "
        "the check that\n"
        "the files are still those of the file set: one per file and change), beside the "
        "protocol's writes,\n"
        "locks and releases and the two link-count queries\n\n");
    std::printf(
        "| operation | reads | of them mapped | writes | locks | releases | accesses | minimum | "
        "accesses/minimum | system calls | minimum system calls | index depth | space depth | "
        "store exclusive system calls |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int p = 0; p < kPhases; ++p) {
      const PhaseResult& r = ours->phase[p];
      const Counts& c = r.calls;
      const double ops = static_cast<double>(std::max(1L, r.ops));
      auto per = [&](uint64_t v) { return static_cast<double>(v) / ops; };
      const double reads = per(c.reads + c.mapped);
      const double accesses = reads + per(c.writes + c.locks + c.unlocks);
      const Minimum m = protocol_minimum(static_cast<Phase>(p), r);
      const double min = m.total();
      // Reads through the mapping cost no call; every change asks both files' link count once.
      const bool change = m.calls > 0;
      const double min_calls = m.calls + (change ? 2 : 0);
      const double excl_total = excl ? static_cast<double>(excl->phase[p].calls.total()) /
                                           static_cast<double>(std::max(1L, excl->phase[p].ops))
                                     : 0;
      std::printf(
          "| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %d | %d | "
          "%.2f |\n",
          kPhaseNames[p], reads, per(c.mapped), per(c.writes), per(c.locks), per(c.unlocks),
          accesses, min, accesses / min, per(c.total()), min_calls, r.index_depth, r.space_depth,
          excl_total);
    }
  }
  std::printf(
      "\nResident memory during each engine's run: peak of the whole process and above its start; "
      "private\n"
      "memory (heap, stacks) and file pages mapped into the process, each at its highest sample "
      "above the start\n\n");
  std::printf(
      "| engine | peak KiB | above start KiB | private above start KiB | mapped file pages above "
      "start KiB | store lock calls not released at the end |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  for (const auto& r : results) {
    std::printf("| %s | %ld | %ld | %ld | %ld | %s |\n", r.name.c_str(), r.peak_kib,
                r.peak_kib - r.baseline_kib, r.anon_peak_kib - r.anon_baseline_kib,
                r.file_peak_kib - r.file_baseline_kib,
                r.counted ? std::to_string(r.locks_held).c_str() : "-");
  }
  std::fflush(stdout);
}

// The call floor beside the store and SQLite WAL: how far the store is from the most any store
// keeping the protocol reaches, and that against SQLite.
void print_floor(long changes, const std::vector<FloorRate>& floors,
                 const std::vector<EngineResult>& results) {
  // The phase `phase` of `engine`, or null.
  auto phase_of = [&](const char* engine, const char* phase) -> const PhaseResult* {
    for (const auto& r : results) {
      if (r.name != engine) continue;
      for (int p = 0; p < kPhases; ++p)
        if (std::strcmp(kPhaseNames[p], phase) == 0 && r.phase[p].seconds > 0) return &r.phase[p];
    }
    return nullptr;
  };
  auto rate = [](const PhaseResult* r) {
    return r ? static_cast<double>(r->ops) / r->seconds : 0.0;
  };
  std::printf(
      "\nCall floor: the protocol's system calls for each change alone, %ld changes each, nothing\n"
      "computed between them (bench/call_floor.h), beside the store's system calls per change;\n"
      "floor/wal is the most a store keeping the protocol reaches against SQLite WAL here\n\n",
      changes);
  std::printf(
      "| operation | floor calls | store calls | floor per second | store shared | sqlite wal | "
      "floor/wal | ours/wal | ours/floor |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const FloorRate& f : floors) {
    const PhaseResult* store = phase_of("store shared", f.phase);
    const double ours = rate(store);
    const double wal = rate(phase_of("sqlite wal", f.phase));
    char calls[32] = "-";
    if (store != nullptr)
      std::snprintf(calls, sizeof calls, "%.2f",
                    static_cast<double>(store->calls.total()) /
                        static_cast<double>(std::max(1L, store->ops)));
    std::printf("| %s | %.2f | %s | %.0f | %.0f | %.0f | %s | %s | %s |\n", f.phase, f.calls, calls,
                f.per_second, ours, wal, ratio_cell(f.per_second, wal).c_str(),
                ratio_cell(ours, wal).c_str(), ratio_cell(ours, f.per_second).c_str());
  }
  std::fflush(stdout);
}

std::unique_ptr<Engine> make_engine(const std::string& name) {
#ifdef DRILLPAD_HAVE_LIBPQ
  if (name == "db-socket" && !g_database_socket.empty())
    return make_database_engine(g_database_socket, "database socket");
  if (name == "db-tcp" && !g_database_tcp.empty())
    return make_database_engine(g_database_tcp, "database tcp");
#endif
  if (name == "store") return make_store_engine(true);
  if (name == "store-excl") return make_store_engine(false);
  if (name == "wal") return make_sqlite_engine(SqliteJournal::kWal, false);
  if (name == "delete") return make_sqlite_engine(SqliteJournal::kDelete, false);
  if (name == "wal-excl") return make_sqlite_engine(SqliteJournal::kWal, true);
  return nullptr;
}

// The usage: on standard output with exit 0 when asked for (--help), else on standard error
// with exit 2.
int usage(bool asked = false) {
  std::fprintf(
      asked ? stdout : stderr,
      "usage: drillpad-bench [--questions N] [--classes K] [--engines LIST] [--session M]\n"
      "                      [--dir DIR] [--check] [--floor] [--reviews R]\n"
      "                      [--fit | --fit-cards C] [--fit-logs DIR]\n"
      "                      [--database-socket LOCATION] [--database-tcp LOCATION]\n"
      "                      [--class-load N] [--class-seconds S]\n"
      "       drillpad-bench --package-import N\n"
      "       drillpad-bench --help | --version\n"
      "\n"
      "  --questions N   N questions (default 100,000)\n"
      "  --classes K     in K classes (default 1; at most 1,000)\n"
      "  --engines LIST  some of store,wal,delete,store-excl,wal-excl, comma-separated\n"
      "                  (default: all five)\n"
      "  --session M     close and reopen the files after every M changes (0: one open)\n"
      "  --dir DIR       the scratch files go under DIR (default $TMPDIR or /tmp)\n"
      "  --check         check the store's files after the run, fail on damage\n"
      "  --floor         the protocol's system calls alone beside each change\n"
      "  --reviews R     the review phases over R reviewed questions (alone: only those)\n"
      "  --fit           the fit phase at 1,000 and 10,000 cards (alone: only that)\n"
      "  --fit-cards C   the fit phase at C cards instead\n"
      "  --fit-logs DIR  the fit phase also writes its logs in DIR as text\n"
      "  --package-import N  a flash-card package of N cards imported, alone\n"
      "  --database-socket LOCATION, --database-tcp LOCATION\n"
      "                  the database bank as engines too, over a socket and over TCP\n"
      "  --class-load N  N clients at a change a second each (with a database)\n"
      "  --class-seconds S  for S seconds (default 20)\n"
      "Without options: 100,000 questions in 1 class, then 1,000,000 in 100, the review\n"
      "phases over 100,000 and the fit phase at 1,000 and 10,000 cards.\n");
  return asked ? 0 : 2;
}

int run(int argc, char** argv) {
  Options o;
  FitOptions fit;
  long questions = 0;
  int classes = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--questions" && has_value) {
      questions = std::atol(argv[++i]);
    } else if (a == "--classes" && has_value) {
      classes = std::atoi(argv[++i]);
    } else if (a == "--engines" && has_value) {
      o.engines.clear();
      std::stringstream ss(argv[++i]);
      for (std::string e; std::getline(ss, e, ',');) o.engines.push_back(e);
    } else if (a == "--dir" && has_value) {
      o.dir = argv[++i];
    } else if (a == "--session" && has_value) {
      o.session = std::atol(argv[++i]);
    } else if (a == "--reviews" && has_value) {
      o.reviews = std::atol(argv[++i]);
      if (o.reviews <= 0) return usage();
    } else if (a == "--database-socket" && has_value) {
      o.database_socket = argv[++i];
    } else if (a == "--database-tcp" && has_value) {
      o.database_tcp = argv[++i];
    } else if (a == "--class-load" && has_value) {
      o.class_clients = std::atoi(argv[++i]);
      if (o.class_clients <= 0 || o.class_clients > 500) return usage();
    } else if (a == "--class-seconds" && has_value) {
      o.class_seconds = std::atoi(argv[++i]);
      if (o.class_seconds <= 0 || o.class_seconds > 3600) return usage();
    } else if (a == "--fit") {
      fit.cards = {1000, 10000};
    } else if (a == "--fit-cards" && has_value) {
      const long cards = std::atol(argv[++i]);
      if (cards <= 0) return usage();
      fit.cards = {cards};
    } else if (a == "--fit-logs" && has_value) {
      fit.write_dir = argv[++i];
    } else if (a == "--package-import" && has_value) {
      const long cards = std::atol(argv[++i]);
      if (cards <= 0) return usage();
#ifdef DRILLPAD_ADMIN_PATH
      const char* tmp = std::getenv("TMPDIR");
      return run_package_import(cards, tmp && *tmp ? tmp : "/tmp", DRILLPAD_ADMIN_PATH) ? 0 : 1;
#else
      return run_package_import(cards, "", "") ? 0 : 1;
#endif
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--floor") {
      o.floor = true;
    } else if (a == "--help") {
      return usage(true);
    } else if (a == "--version") {
      std::printf("drillpad-bench %s\n", DRILLPAD_VERSION);
      return 0;
    } else {
      return usage();
    }
  }
#ifndef DRILLPAD_HAVE_LIBPQ
  if (!o.database_socket.empty() || !o.database_tcp.empty() || o.class_clients > 0) {
    std::fprintf(stderr,
                 "drillpad-bench: the database bank was not built in (Debian: libpq-dev)\n");
    return 2;
  }
#endif
  g_database_socket = o.database_socket;
  g_database_tcp = o.database_tcp;
  if (!o.database_socket.empty()) o.engines.push_back("db-socket");
  if (!o.database_tcp.empty()) o.engines.push_back("db-tcp");
  if (o.class_clients > 0 && o.database_socket.empty() && o.database_tcp.empty()) return usage();
  for (const auto& e : o.engines)
    if (!make_engine(e)) return usage();
  if (questions == 0 && classes == 0 && (o.reviews > 0 || !fit.cards.empty())) {
    // --reviews or --fit alone: those phases only.
  } else if (questions == 0 && classes == 0) {
    o.sizes = {{100000, 1}, {1000000, 100}};
    o.reviews = 100000;
    fit.cards = {1000, 10000};
  } else {
    if (questions <= 0) questions = 100000;
    if (classes <= 0) classes = 1;
    if (classes > 1000 || questions / classes > 1000000000L) return usage();
    o.sizes = {{questions, classes}};
  }
  if (o.dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    o.dir = tmp && *tmp ? tmp : "/tmp";
  }

  for (const auto& [n, k] : o.sizes) {
    Runner runner(n, k, o.session);
    std::vector<EngineResult> results;
    for (const auto& name : o.engines) {
      const std::string templ = make_scratch_dir(o.dir);
      if (templ.empty()) return 1;
      auto engine = make_engine(name);
      std::fprintf(stderr, "%s, %ld questions in %d classes...\n", engine->name(), n, k);
      results.push_back(runner.run(*engine, templ));
      if (o.check && engine->counter() != nullptr) {
        const store::CheckReport report =
            question::check_question_files(engine->base_path(), *store::default_env());
        for (const auto& f : report.findings)
          std::fprintf(stderr, "  %s %s at %u: %s\n", store::check_kind_name(f.kind),
                       f.file.c_str(), f.position, f.what.c_str());
        if (!report.sound() || report.counts.records != static_cast<uint32_t>(n)) {
          std::fprintf(stderr, "drillpad-bench: %s: the file check failed (%u records)\n",
                       engine->name(), report.counts.records);
          remove_scratch_dir(templ);
          return 1;
        }
      }
      engine.reset();
      remove_scratch_dir(templ);
    }
    print_tables(
        n, k,
        o.session > 0 ? ", files reopened every " + std::to_string(o.session) + " changes" : "",
        results);
    if (o.floor) {
      const std::string dir = make_scratch_dir(o.dir);
      if (dir.empty()) return 1;
      const std::vector<FloorRate> floors = measure_call_floor(dir, n);
      remove_scratch_dir(dir);
      if (floors.empty()) {
        std::fprintf(stderr, "drillpad-bench: the call floor's files could not be made in %s\n",
                     dir.c_str());
        return 1;
      }
      print_floor(n, floors, results);
    }
  }
#ifdef DRILLPAD_HAVE_LIBPQ
  if (o.class_clients > 0 &&
      !run_class_load(o.database_tcp.empty() ? o.database_socket : o.database_tcp, o.class_clients,
                      o.class_seconds)) {
    return 1;
  }
#endif
  if (o.reviews > 0) {
    ReviewOptions r;
    r.reviews = o.reviews;
    r.session = o.session;
    r.dir = o.dir;
    r.check = o.check;
    if (!run_review_phases(r)) return 1;
  }
  if (!fit.cards.empty() && !run_fit_phase(fit)) return 1;
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  return bench::run(argc, argv);
}
