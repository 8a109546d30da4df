// drillpad-stress: many copies of the store at once on one question file set, and copies
// killed in the middle of their writes.
//
//   drillpad-stress stress [--dir DIR] [--procs P] [--ops M] [--seed S] [--keep]
//   drillpad-stress crash  [--dir DIR] [--kills K] [--writers W] [--seed S] [--max-delay MS]
//                          [--keep]
//
// Without --dir a fresh temporary directory is made and removed at the end (kept with --keep
// or when a fault was found, so the files can be looked at). Exit status: 0 no fault, 1 faults
// found (each printed as a "FAULT" line), 2 bad usage or a set-up failure.
//
// stress: P processes, each with its own question bank, run M random operations on four shared
// classes: adds of their own questions and of contested ones (numbers several processes try to
// add), rewrites (growing and shrinking) and deletes of the version last read, first/next and
// last/prev walks. Each process writes a log of what it did and saw (DIR/log.P) and checks as
// it goes that walks never go back, that every record read is the question its key names and whole,
// and that its own questions read back as it last wrote them. At the end the parent rebuilds the
// expected file set from the logs and compares every class with it, checks that no two records'
// blocks overlap, and runs the file-set check.
//
// crash: a child adds, rewrites and deletes at random and is killed with SIGKILL after a random
// delay, K times in a row on the same files. The child notes each operation in a journal before
// it starts and its result when it returns (a line the kill cut short counts as not written:
// stress/crash_journal.h). After each kill a fresh process reads every question, walks every
// class and runs the file-set check: every question whose operation had returned must be there
// as written; the one operation cut off may show its old or its new state, never anything else;
// the check may report the states an interrupted operation leaves behind, but no damage. The
// next round works on the same files, so the store is shown to keep working on them.
//
// With --writers W, each round forks W such children at once on the same files and kills them
// all together. Writer w has its own journal and its own questions (the numbers n with
// (n - 1) mod W == w, stamped with writer w), so each writer's record of what must be there is
// its own; the verifier allows each writer its one cut-off operation.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "question/bank.h"
#include "question/file_set.h"
#include "question/file_set_bank.h"
#include "question/location.h"
#include "store/block_format.h"
#include "store/check.h"
#include "store/errors.h"
#include "store/store.h"
#include "stress/crash_journal.h"
#include "stress/stress_records.h"

namespace stress {
namespace {

constexpr int kClasses = 4;
constexpr int32_t kContestedBase = 900'000'000;
constexpr uint32_t kContestedPerClass = 40;
constexpr int kWalkSteps = 40;

// The verifier's view of the files: a store with the question file set open shared, read
// through the store's own operations so that every record's place in the data file is seen.
class Files {
 public:
  explicit Files(const std::string& base) : def_(base) {}
  ~Files() {
    if (open_) {
      // A destructor has nobody to tell; what the run saw is judged from the files.
      (void)store_.isam_close_files(def_.def());
      (void)store_.isam_shutdown();
    }
  }
  int16_t open() {
    if (const int16_t e = question::init_store(store_)) return e;
    const int16_t e = store_.isam_open_files(def_.def());
    open_ = e == store::kOk;
    return e;
  }
  int data_no() const { return def_.def().data_file_no; }
  int index_no() const { return data_no() + 1; }
  store::Store& store() { return store_; }
  std::string data_path() const { return question::data_file_name(def_.base_name()); }

  // Makes question (c, n) current by an equal search over the whole key.
  int16_t find(const ClassCode& c, int32_t n) {
    const auto key = question_key(c, n);
    uint8_t fixed[kFixedPart];
    return store_.isam_first_in_set(index_no(), key.data(), fixed, static_cast<int>(kFixedPart));
  }
  int16_t reread(std::vector<uint8_t>* out) {
    out->assign(kRecordBuffer, 0);
    return store_.isam_reread_vrecord(data_no(), out->data(), static_cast<int32_t>(out->size()));
  }

 private:
  store::Store store_;
  question::QuestionFileDef def_;
  bool open_ = false;
};

// Makes the question file set of `base`, and closes it again.
int16_t create_files(const std::string& base) {
  question::FileSetBank bank(base);
  if (const int16_t e = bank.create()) return e;
  return bank.close();
}

// One copy of the program as the writers run it: the question bank over the shared file set.
// The verifier reads the files through the store itself (Files), to see the records' places.
class Copy {
 public:
  explicit Copy(const std::string& base) : bank_(base) {}
  int16_t open() { return bank_.open(); }
  question::Bank& bank() { return bank_; }
  // Reads question (c, n) into `*out`.
  int16_t get(const ClassCode& c, int32_t n, question::StoredQuestion* out) {
    return bank_.get(c, n, out);
  }
  int16_t add(const ClassCode& c, const Version& v) {
    return bank_.add(question_of(c, v), nullptr);
  }
  // Rewrites the question `v` names, which must still be as `since` was read.
  int16_t rewrite(const ClassCode& c, const Version& v, const question::Version& since) {
    return bank_.rewrite(question_of(c, v), &since, nullptr);
  }
  int16_t remove(const ClassCode& c, int32_t n, const question::Version& since) {
    return bank_.remove(c, n, &since);
  }

 private:
  static question::Question question_of(const ClassCode& c, const Version& v) {
    const std::vector<uint8_t> r = make_record(c, v);
    return question::unpack(r.data(), r.size());
  }
  question::FileSetBank bank_;
};

std::string key_text(const QKey& k) {
  return class_name(class_code(k.first)) + "/" + std::to_string(k.second);
}

// Every question of every class as one walk of each class reads it: key -> version. Adds a
// line to `faults` for a walk that goes back, a record that is not its key's, or a walk error.
// `positions` receives every record's position.
std::map<QKey, Version> read_all(Files& f, std::vector<std::string>* faults,
                                 std::vector<uint32_t>* positions) {
  std::map<QKey, Version> seen;
  for (int ci = 0; ci < kClasses; ++ci) {
    const ClassCode c = class_code(ci);
    uint8_t fixed[kFixedPart];
    std::optional<int32_t> last;
    int16_t r = f.store().isam_first_in_set(f.index_no(), c.data(), fixed, 8);
    for (; r == store::kOk || r == store::kRecordMismatch;
         r = f.store().isam_next_in_set(f.index_no(), fixed)) {
      const int32_t n = number_of(fixed);
      if (r == store::kRecordMismatch) {
        // Nobody else writes while this walk runs: a key leading to no record of its own.
        faults->push_back("the key of " + key_text({ci, n}) + " leads to no record of its own");
        continue;
      }
      if (last && n <= *last)
        faults->push_back("walk of " + class_name(c) + " went from " + std::to_string(*last) +
                          " to " + std::to_string(n));
      last = n;
      if (positions) positions->push_back(f.store().current_position(f.data_no()));
      std::vector<uint8_t> rec;
      const int16_t rr = f.reread(&rec);
      if (rr != store::kOk) {
        faults->push_back("re-read of " + key_text({ci, n}) + " gave error " + std::to_string(rr));
        continue;
      }
      Version v;
      const std::string why = verify_record(c, n, rec.data(), 0, &v);
      if (!why.empty()) {
        faults->push_back("record of " + key_text({ci, n}) + ": " + why);
        continue;
      }
      seen[{ci, n}] = v;
    }
    if (r != store::kNotFound)
      faults->push_back("walk of " + class_name(c) + " ended with error " + std::to_string(r));
    // Backwards, the same questions in the reverse order.
    std::vector<int32_t> forwards;
    for (auto it = seen.lower_bound({ci, INT32_MIN}); it != seen.end() && it->first.first == ci;
         ++it)
      forwards.push_back(it->first.second);
    std::vector<int32_t> backwards;
    r = f.store().isam_last_in_set(f.index_no(), c.data(), fixed, 8);
    for (; r == store::kOk || r == store::kRecordMismatch;
         r = f.store().isam_prev_in_set(f.index_no(), fixed)) {
      if (r == store::kOk) backwards.insert(backwards.begin(), number_of(fixed));
    }
    if (r != store::kNotFound)
      faults->push_back("backward walk of " + class_name(c) + " ended with error " +
                        std::to_string(r));
    if (backwards != forwards)
      faults->push_back("walking " + class_name(c) + " backwards met " +
                        std::to_string(backwards.size()) + " questions, forwards " +
                        std::to_string(forwards.size()));
  }
  return seen;
}

// No two records' blocks overlap: each block ends at or before the next one starts. The block
// headers are read from the data file itself, through the store's Env.
void check_overlaps(Files& f, std::vector<uint32_t> positions, std::vector<std::string>* faults) {
  std::sort(positions.begin(), positions.end());
  store::Env* env = f.store().env();
  const store::UniqueFd dat(env, env->open(f.data_path().c_str(), store::Env::Access::kReadOnly));
  uint64_t end = 0;
  uint32_t prev = 0;
  for (uint32_t p : positions) {
    if (p < end)
      faults->push_back("block at " + std::to_string(p) + " overlaps the block at " +
                        std::to_string(prev));
    uint8_t raw[store::blk::kHeaderSize];
    const bool read = dat.valid() && env->pread(dat.get(), raw, sizeof raw, p) == sizeof raw;
    const store::BlockHeader h = read ? store::BlockHeader::decode(raw) : store::BlockHeader{};
    if (!read || !store::blk::known_marker(h.marker)) {
      faults->push_back("block header at " + std::to_string(p) + " unreadable");
      continue;
    }
    end = uint64_t{p} + h.total;
    prev = p;
  }
}

struct CheckSummary {
  size_t damage = 0;
  std::map<std::string, size_t> benign;  // kind name -> count
};

CheckSummary run_check(const std::string& base, std::vector<std::string>* faults) {
  const store::CheckReport rep = question::check_question_files(base, *store::default_env());
  CheckSummary s;
  for (const store::CheckFinding& fi : rep.findings) {
    if (fi.kind == store::CheckFinding::kDamage || fi.kind == store::CheckFinding::kUnreadable) {
      ++s.damage;
      faults->push_back("check: " + fi.file + " " + std::to_string(fi.position) + " " +
                        store::check_kind_name(fi.kind) + ": " + fi.what);
    } else {
      ++s.benign[store::check_kind_name(fi.kind)];
    }
  }
  return s;
}

// ---------------------------------------------------------------- stress

struct StressOptions {
  std::string dir;
  int procs = 4;
  int ops = 500;
  uint64_t seed = 1;
};

class Worker {
 public:
  Worker(const std::string& base, int id, uint64_t seed, std::FILE* log)
      : copy_(base), id_(id), rng_(seed * 1000003u + static_cast<uint64_t>(id)), log_(log) {}

  int run(int ops) {
    if (const int16_t e = copy_.open()) {
      fault("open gave error " + std::to_string(e));
      return 1;
    }
    for (int i = 0; i < ops; ++i) step();
    std::fprintf(log_, "END\n");
    return faults_ == 0 ? 0 : 1;
  }

 private:
  void fault(const std::string& what) {
    ++faults_;
    std::fprintf(log_, "FAULT %s\n", what.c_str());
  }
  void expect(int16_t got, const char* op, const QKey& k) {
    if (got != store::kOk)
      fault(std::string(op) + " of own " + key_text(k) + " gave error " + std::to_string(got));
  }

  void step() {
    const uint32_t roll = rng_.below(100);
    if (own_.empty() || roll < 25) return add_own();
    if (roll < 30) return add_contested();
    if (roll < 50) return rewrite_own();
    if (roll < 62) return delete_own();
    if (roll < 90) return walk(roll < 76);
    return reread_own();
  }

  QKey pick_own() {
    auto it = own_.begin();
    std::advance(it, rng_.below(static_cast<uint32_t>(own_.size())));
    return it->first;
  }

  void add_own() {
    const int ci = static_cast<int>(rng_.below(kClasses));
    const int32_t n = 1 + id_ * 1'000'000 + next_number_++;
    const Version v{id_, n, 0, random_length(rng_)};
    const int16_t r = copy_.add(class_code(ci), v);
    std::fprintf(log_, "add %d %d %u %u %d\n", ci, n, v.version, v.length, r);
    expect(r, "add", {ci, n});
    if (r == store::kOk) own_[{ci, n}] = v;
  }

  void add_contested() {
    const int ci = static_cast<int>(rng_.below(kClasses));
    const int32_t n = kContestedBase + static_cast<int32_t>(rng_.below(kContestedPerClass));
    const Version v{id_, n, 0, random_length(rng_)};
    const int16_t r = copy_.add(class_code(ci), v);
    std::fprintf(log_, "contest %d %d %u %u %d\n", ci, n, v.version, v.length, r);
    if (r != store::kOk && r != store::kDuplicateKey)
      fault("contested add of " + key_text({ci, n}) + " gave error " + std::to_string(r));
  }

  // Reads an own question and checks that it reads back exactly as last written; `*since`
  // (may be null) gets the version read.
  bool find_own(const QKey& k, question::Version* since = nullptr) {
    question::StoredQuestion q;
    const int16_t r = copy_.get(class_code(k.first), k.second, &q);
    expect(r, "find", k);
    if (r != store::kOk) return false;
    const std::vector<uint8_t> want = make_record(class_code(k.first), own_[k]);
    if (question::pack(q.question) != want) {
      fault("own " + key_text(k) + " does not read back as last written");
      return false;
    }
    if (since != nullptr) *since = q.version;
    return true;
  }

  void rewrite_own() {
    const QKey k = pick_own();
    question::Version since;
    if (!find_own(k, &since)) return;
    Version v = own_[k];
    ++v.version;
    v.length = random_length(rng_);
    const int16_t r = copy_.rewrite(class_code(k.first), v, since);
    std::fprintf(log_, "rewrite %d %d %u %u %d\n", k.first, k.second, v.version, v.length, r);
    expect(r, "rewrite", k);
    if (r == store::kOk) own_[k] = v;
  }

  void delete_own() {
    const QKey k = pick_own();
    question::Version since;
    if (!find_own(k, &since)) return;
    const int16_t r = copy_.remove(class_code(k.first), k.second, since);
    std::fprintf(log_, "delete %d %d 0 0 %d\n", k.first, k.second, r);
    expect(r, "delete", k);
    if (r == store::kOk) own_.erase(k);
  }

  void reread_own() {
    const QKey k = pick_own();
    find_own(k);
  }

  // A walk of up to kWalkSteps questions of one class, forwards or backwards, checking some of
  // the questions it reads. Own questions between the first and the last one seen must all be
  // met.
  void walk(bool forward) {
    const int ci = static_cast<int>(rng_.below(kClasses));
    const ClassCode c = class_code(ci);
    question::Bank& bank = copy_.bank();
    question::StoredQuestion q;
    q.version.bytes.assign(1, 0);  // a question found but not read empties it
    int16_t r = forward ? bank.first(c, &q) : bank.last(c, &q);
    std::vector<int32_t> met;
    // Where the next step goes on from: the last key found. Before any, from the class's end
    // (numbers here are all from 1, which the index orders from 00000001 on).
    int32_t from = forward ? 0 : -1;
    int mismatches = 0;
    int steps = 0;
    for (; steps < kWalkSteps; ++steps) {
      const bool unread = r != store::kOk && q.version.bytes.empty();
      if (r == store::kRecordMismatch && !unread) {
        ++mismatches;  // changed by another copy between the search and the read
      } else if (unread) {
        from = q.question.number;
        const QKey k{ci, from};
        const bool mine = from / 1'000'000 == id_ && from < kContestedBase;
        if (r == store::kNotActiveRecord || r == store::kRecordMismatch) {
          ++mismatches;  // deleted by its owner meanwhile
          if (mine) fault("re-read of own " + key_text(k) + " gave error " + std::to_string(r));
        } else {
          fault("re-read of " + key_text(k) + " gave error " + std::to_string(r));
        }
      } else if (r != store::kOk) {
        break;
      } else {
        const int32_t n = q.question.number;
        from = n;
        if (!met.empty() && (forward ? n <= met.back() : n >= met.back()))
          fault("walk of " + class_name(c) + " went from " + std::to_string(met.back()) + " to " +
                std::to_string(n));
        met.push_back(n);
        const QKey k{ci, n};
        const bool mine = n / 1'000'000 == id_ && n < kContestedBase;
        if (mine && own_.count(k) == 0)
          fault("walk met own " + key_text(k) + ", which was deleted");
        if (rng_.below(2) == 0) check_read(c, k, mine, q.question);
      }
      q.version.bytes.assign(1, 0);
      r = forward ? bank.next(c, from, &q) : bank.previous(c, from, &q);
    }
    if (r != store::kOk && r != store::kNotFound && r != store::kRecordMismatch &&
        !q.version.bytes.empty())
      fault("walk of " + class_name(c) + " ended with error " + std::to_string(r));
    std::fprintf(log_, "walk %d %c steps %d met %zu mismatches %d end %d\n", ci,
                 forward ? 'f' : 'b', steps, met.size(), mismatches, r);
    if (met.empty()) return;
    const bool to_end = r == store::kNotFound;
    const int32_t lo = forward ? met.front() : (to_end ? INT32_MIN : met.back());
    const int32_t hi = forward ? (to_end ? INT32_MAX : met.back()) : met.front();
    const std::set<int32_t> met_set(met.begin(), met.end());
    std::vector<int32_t> passed;
    for (const auto& [k, v] : own_) {
      if (k.first == ci && k.second >= lo && k.second <= hi && met_set.count(k.second) == 0)
        passed.push_back(k.second);
    }
    if (!passed.empty()) {
      // Asked once more from the last question met: a second answer tells a passing fault (a
      // node read while it was being written) from one that stays.
      question::StoredQuestion again_q;
      const int16_t again =
          forward ? bank.next(c, met.back(), &again_q) : bank.previous(c, met.back(), &again_q);
      fault("walk of " + class_name(c) + (forward ? " forwards" : " backwards") + " ended with " +
            std::to_string(r) + " after " + std::to_string(met.back()) + " and passed over " +
            std::to_string(passed.size()) + " own questions from " +
            std::to_string(passed.front()) + "; asked again: " + std::to_string(again) + " at " +
            std::to_string(again_q.question.number));
    }
  }

  // The question a walk read is whole and, when it is this process's own, as last written.
  void check_read(const ClassCode& c, const QKey& k, bool mine, const question::Question& read) {
    const std::vector<uint8_t> rec = question::pack(read);
    Version v;
    const std::string why = verify_record(c, k.second, rec.data(), rec.size(), &v);
    if (!why.empty()) {
      fault("re-read of " + key_text(k) + ": " + why);
    } else if (mine && (v.version != own_[k].version || v.length != own_[k].length)) {
      fault("re-read of own " + key_text(k) + " shows an old version");
    }
  }

  Copy copy_;
  int id_;
  Rng rng_;
  std::FILE* log_;
  std::map<QKey, Version> own_;
  int32_t next_number_ = 0;
  int faults_ = 0;
};

// The expected file set from the logs: own questions by their last successful operation, and
// contested ones by their one winner. Adds a fault for a log without its END line, for a fault
// line, and for a contested question won twice.
std::map<QKey, Version> replay_logs(const std::string& dir, int procs,
                                    std::vector<std::string>* faults,
                                    std::map<std::string, long>* tally) {
  std::map<QKey, Version> want;
  for (int p = 0; p < procs; ++p) {
    std::ifstream in(dir + "/log." + std::to_string(p));
    std::string line;
    bool ended = false;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string op;
      ls >> op;
      if (op == "END") {
        ended = true;
      } else if (op == "FAULT") {
        faults->push_back("process " + std::to_string(p) + ": " + line.substr(6));
      } else if (op == "walk") {
        ++(*tally)["walks"];
        // walk CLASS f|b steps N met N mismatches N end N
        std::string w;
        int mism = 0;
        for (int i = 0; i < 7 && ls >> w;) ++i;
        ls >> mism;
        (*tally)["mismatches seen in walks"] += mism;
      } else {
        int ci = 0, n = 0, r = 0;
        unsigned v = 0, l = 0;
        ls >> ci >> n >> v >> l >> r;
        ++(*tally)[op + (r == 0 ? " ok" : " error " + std::to_string(r))];
        if (r != 0) continue;
        const QKey k{ci, n};
        if (op == "delete") {
          want.erase(k);
        } else if (op == "contest" && want.count(k) != 0) {
          faults->push_back("contested " + key_text(k) + " was added by two processes");
        } else {
          want[k] = Version{p, n, v, l};
        }
      }
    }
    if (!ended) faults->push_back("process " + std::to_string(p) + " did not finish its log");
  }
  return want;
}

int run_stress(const StressOptions& o) {
  const std::string base = o.dir + "/derira";
  {
    if (const int16_t e = create_files(base)) {
      std::fprintf(stderr, "drillpad-stress: create gave error %d\n", e);
      return 2;
    }
  }
  std::vector<pid_t> children;
  for (int p = 0; p < o.procs; ++p) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 2;
    }
    if (pid == 0) {
      std::FILE* log = std::fopen((o.dir + "/log." + std::to_string(p)).c_str(), "w");
      if (!log) _exit(2);
      int rc;
      {
        Worker w(base, p, o.seed, log);
        rc = w.run(o.ops);
      }
      std::fclose(log);
      _exit(rc);
    }
    children.push_back(pid);
  }
  std::vector<std::string> faults;
  for (size_t p = 0; p < children.size(); ++p) {
    int status = 0;
    waitpid(children[p], &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
      faults.push_back("process " + std::to_string(p) + " ended abnormally (status " +
                       std::to_string(status) + ")");
  }
  std::map<std::string, long> tally;
  const std::map<QKey, Version> want = replay_logs(o.dir, o.procs, &faults, &tally);

  Files f(base);
  if (const int16_t e = f.open()) {
    faults.push_back("final open gave error " + std::to_string(e));
  } else {
    std::vector<uint32_t> positions;
    const std::map<QKey, Version> got = read_all(f, &faults, &positions);
    for (const auto& [k, v] : want) {
      const auto it = got.find(k);
      if (it == got.end()) {
        faults.push_back(key_text(k) + " is missing");
      } else if (it->second.writer != v.writer || it->second.version != v.version ||
                 it->second.length != v.length) {
        faults.push_back(key_text(k) + " does not hold its last text");
      }
    }
    for (const auto& [k, v] : got) {
      if (want.count(k) == 0)
        faults.push_back(key_text(k) + " is present though it was never added or was deleted");
    }
    check_overlaps(f, positions, &faults);
    std::printf("questions at the end: %zu\n", got.size());
  }
  const CheckSummary cs = run_check(base, &faults);
  // Every operation here returned, so nothing may be left half done either.
  for (const auto& [kind, n] : cs.benign)
    faults.push_back("check: " + std::to_string(n) + " " + kind +
                     " findings, though no operation was cut off");

  std::printf("stress: %d processes x %d operations, seed %" PRIu64 "\n", o.procs, o.ops, o.seed);
  for (const auto& [what, n] : tally) std::printf("  %-28s %ld\n", what.c_str(), n);
  std::printf("check: %zu damaged", cs.damage);
  for (const auto& [k, n] : cs.benign) std::printf(", %zu %s", n, k.c_str());
  std::printf("\n");
  for (const std::string& s : faults) std::printf("FAULT %s\n", s.c_str());
  std::printf("%zu faults\n", faults.size());
  return faults.empty() ? 0 : 1;
}

// ---------------------------------------------------------------- crash

struct CrashOptions {
  std::string dir;
  int kills = 200;
  int writers = 1;
  uint64_t seed = 1;
  int max_delay_ms = 40;
};

void write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      _exit(3);
    }
    done += static_cast<size_t>(n);
  }
}

// The child of one round: random writes until it is killed. Never returns.
// Writer `writer` of `writers` adds only its own numbers: next_number onwards in steps of
// `writers`, and `model` holds only its own questions.
[[noreturn]] void crash_child(const std::string& base, const std::string& journal, int writer,
                              int writers, std::map<QKey, Version> model, int32_t next_number,
                              uint64_t seed) {
  const int jfd =
      ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (jfd < 0) _exit(2);
  Copy f(base);
  if (f.open() != store::kOk) _exit(2);
  Rng rng(seed);
  for (int i = 0; i < 1'000'000; ++i) {
    const uint32_t roll = rng.below(100);
    char line[128];
    if (model.size() < 5 || roll < 45) {
      const int ci = static_cast<int>(rng.below(kClasses));
      const int32_t n = next_number;
      next_number += writers;
      const Version v{writer, n, 0, random_length(rng)};
      std::snprintf(line, sizeof line, "B add %d %d %u %u\n", ci, n, v.version, v.length);
      write_all(jfd, line);
      const int16_t r = f.add(class_code(ci), v);
      write_all(jfd, "E " + std::to_string(r) + "\n");
      if (r == store::kOk) model[{ci, n}] = v;
      continue;
    }
    auto it = model.begin();
    std::advance(it, rng.below(static_cast<uint32_t>(model.size())));
    const QKey k = it->first;
    // Finding the question is a read: it changes nothing and needs no journal entry.
    question::StoredQuestion found;
    if (const int16_t r = f.get(class_code(k.first), k.second, &found)) {
      std::snprintf(line, sizeof line, "F %d %d %d\n", k.first, k.second, r);
      write_all(jfd, line);
      _exit(1);
    }
    if (roll < 80) {
      Version v = it->second;
      ++v.version;
      v.length = random_length(rng);
      std::snprintf(line, sizeof line, "B rewrite %d %d %u %u\n", k.first, k.second, v.version,
                    v.length);
      write_all(jfd, line);
      const int16_t r = f.rewrite(class_code(k.first), v, found.version);
      write_all(jfd, "E " + std::to_string(r) + "\n");
      if (r == store::kOk) it->second = v;
    } else {
      std::snprintf(line, sizeof line, "B delete %d %d 0 0\n", k.first, k.second);
      write_all(jfd, line);
      const int16_t r = f.remove(class_code(k.first), k.second, found.version);
      write_all(jfd, "E " + std::to_string(r) + "\n");
      if (r == store::kOk) model.erase(it);
    }
  }
  _exit(0);
}

// The fresh process of one round: reads everything, compares with the model and runs the
// check. `cuts` holds each writer's cut-off operation, if it had one (their questions are
// distinct, since no two writers share a question). Writes its verdict to `fd`: "FAULT ..."
// lines, "CUT w present V L" or "CUT w absent" for writer w's cut-off operation's question,
// "BENIGN kind" lines. Never returns.
[[noreturn]] void crash_verifier(const std::string& base, const std::map<QKey, Version>& model,
                                 const std::vector<std::optional<Entry>>& cuts, int fd) {
  std::vector<std::string> faults;
  std::string out;
  std::set<QKey> cut_keys;
  for (const std::optional<Entry>& cut : cuts)
    if (cut) cut_keys.insert(cut->key);
  {
    Files f(base);
    if (const int16_t e = f.open()) {
      faults.push_back("open after the kill gave error " + std::to_string(e));
    } else {
      std::vector<uint32_t> positions;
      const std::map<QKey, Version> got = read_all(f, &faults, &positions);
      check_overlaps(f, positions, &faults);
      // Every question by an equal search too, not only by walking.
      for (const auto& [k, v] : model) {
        if (cut_keys.count(k) != 0) continue;
        const int16_t r = f.find(class_code(k.first), k.second);
        if (r != store::kOk) {
          faults.push_back("search for " + key_text(k) + " gave error " + std::to_string(r));
          continue;
        }
        const auto it = got.find(k);
        if (it == got.end()) {
          faults.push_back(key_text(k) + " is missing from its class's walk");
        } else if (it->second.writer != v.writer || it->second.version != v.version ||
                   it->second.length != v.length) {
          faults.push_back(key_text(k) + " does not hold its last text");
        }
      }
      for (const auto& [k, v] : got) {
        if (model.count(k) == 0 && cut_keys.count(k) == 0)
          faults.push_back(key_text(k) + " is present though never added or deleted");
      }
      for (size_t w = 0; w < cuts.size(); ++w) {
        const std::optional<Entry>& cut = cuts[w];
        if (!cut) continue;
        const std::string tag = "CUT " + std::to_string(w);
        const auto it = got.find(cut->key);
        const auto old = model.find(cut->key);
        if (it == got.end()) {
          if (cut->op == "rewrite")
            faults.push_back("question " + key_text(cut->key) +
                             " lost by a rewrite cut off by the kill");
          out += tag + " absent\n";
        } else {
          const bool is_old = old != model.end() && it->second.writer == old->second.writer &&
                              it->second.version == old->second.version &&
                              it->second.length == old->second.length;
          const bool is_new = cut->op != "delete" && it->second.writer == cut->v.writer &&
                              it->second.version == cut->v.version &&
                              it->second.length == cut->v.length;
          if (!is_old && !is_new)
            faults.push_back(key_text(cut->key) + " shows neither its old nor its new state");
          out += tag + " present " + std::to_string(it->second.version) + " " +
                 std::to_string(it->second.length) + "\n";
        }
      }
    }
  }
  const store::CheckReport rep = question::check_question_files(base, *store::default_env());
  for (const store::CheckFinding& fi : rep.findings) {
    if (fi.kind == store::CheckFinding::kDamage || fi.kind == store::CheckFinding::kUnreadable) {
      faults.push_back("check: " + fi.file + " " + std::to_string(fi.position) + " " +
                       store::check_kind_name(fi.kind) + ": " + fi.what);
    } else {
      out += std::string("BENIGN ") + store::check_kind_name(fi.kind) + "\n";
    }
  }
  for (const std::string& s : faults) out += "FAULT " + s + "\n";
  write_all(fd, out);
  ::close(fd);
  _exit(0);
}

void sleep_ms(uint32_t ms) {
  struct timespec ts {
    static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The crash run, one round after another on the same files: the writers forked, killed
// together, their journals replayed into the model, and a fresh process's verdict on the files
// taken in.
class CrashRun {
 public:
  explicit CrashRun(const CrashOptions& o)
      : o_(o), base_(o.dir + "/derira"), writers_(o.writers), rng_(o.seed) {
    for (int w = 0; w < writers_; ++w) {
      journals_.push_back(o.dir + (writers_ == 1 ? "/journal" : "/journal." + std::to_string(w)));
      next_number_.push_back(1 + w);  // writer w's numbers are w + 1, w + 1 + writers, ...
    }
  }

  int run() {
    if (const int16_t e = create_files(base_)) {
      std::fprintf(stderr, "drillpad-stress: create gave error %d\n", e);
      return 2;
    }
    for (int round = 0; round < o_.kills; ++round) {
      std::vector<pid_t> pids;
      if (!start_writers(&pids)) return 2;
      sleep_ms(1 + rng_.below(static_cast<uint32_t>(o_.max_delay_ms)));
      kill_writers(round, pids);
      const std::vector<std::optional<Entry>> cuts = replay_journals(round);
      std::string verdict;
      if (!verify(round, cuts, &verdict)) return 2;
      if (take_verdict(round, verdict, cuts)) break;  // the model no longer says what is there
    }
    return report();
  }

 private:
  int owner(const QKey& k) const { return (k.second - 1) % writers_; }
  std::string round_text(int round) const { return "round " + std::to_string(round); }

  // Forks one child per writer, each with the model's questions of its own.
  bool start_writers(std::vector<pid_t>* pids) {
    std::fflush(nullptr);
    for (int w = 0; w < writers_; ++w) {
      const uint64_t child_seed = rng_.next();
      const pid_t pid = fork();
      if (pid < 0) {
        std::perror("fork");
        for (const pid_t p : *pids) kill(p, SIGKILL);
        for (const pid_t p : *pids) waitpid(p, nullptr, 0);
        return false;
      }
      if (pid == 0) {
        std::map<QKey, Version> own;
        for (const auto& [k, v] : model_)
          if (owner(k) == w) own.emplace(k, v);
        crash_child(base_, journals_[w], w, writers_, std::move(own), next_number_[w], child_seed);
      }
      pids->push_back(pid);
    }
    return true;
  }

  // All of them at once, then waits for all, so no writer outlives another by more than this.
  void kill_writers(int round, const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) kill(pid, SIGKILL);
    for (size_t w = 0; w < pids.size(); ++w) {
      int status = 0;
      waitpid(pids[w], &status, 0);
      if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
        faults_.push_back(round_text(round) +
                          (writers_ == 1 ? std::string() : ", writer " + std::to_string(w)) +
                          ": the child ended by itself (status " + std::to_string(status) + ")");
    }
  }

  // Each writer's operations that returned go into the model; the one cut off by the kill, if
  // any, is handed back for the verifier to judge.
  std::vector<std::optional<Entry>> replay_journals(int round) {
    std::vector<std::optional<Entry>> cuts(static_cast<size_t>(writers_));
    for (int w = 0; w < writers_; ++w) {
      for (const Entry& e : read_journal(journals_[w], w, &faults_)) {
        if (owner(e.key) != w) {
          faults_.push_back(round_text(round) + ": writer " + std::to_string(w) + " journalled " +
                            key_text(e.key) + ", which is not its own");
          break;
        }
        if (e.key.second >= next_number_[w]) next_number_[w] = e.key.second + writers_;
        if (!e.returned) {
          cuts[static_cast<size_t>(w)] = e;
          break;
        }
        ++ops_returned_;
        if (e.result != store::kOk) {
          faults_.push_back(round_text(round) + ": " + e.op + " of " + key_text(e.key) +
                            " gave error " + std::to_string(e.result));
          continue;
        }
        if (e.op == "delete")
          model_.erase(e.key);
        else
          model_[e.key] = e.v;
      }
      if (cuts[static_cast<size_t>(w)]) ++cut_ops_;
    }
    return cuts;
  }

  // The verifier's output, from a fresh process; false when it cannot be started.
  bool verify(int round, const std::vector<std::optional<Entry>>& cuts, std::string* verdict) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return false;
    std::fflush(nullptr);
    const pid_t vpid = fork();
    if (vpid == 0) {
      ::close(pipefd[0]);
      crash_verifier(base_, model_, cuts, pipefd[1]);
    }
    ::close(pipefd[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      verdict->append(buf, static_cast<size_t>(n));
    }
    ::close(pipefd[0]);
    int status = 0;
    waitpid(vpid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      faults_.push_back(round_text(round) + ": the checking process ended abnormally (status " +
                        std::to_string(status) + ")");
    return true;
  }

  // The verdict's faults and benign findings noted, the cut-off operations' outcomes put into
  // the model. True when a wrong question means the run stops here.
  bool take_verdict(int round, const std::string& verdict,
                    const std::vector<std::optional<Entry>>& cuts) {
    std::istringstream vs(verdict);
    std::string line;
    std::set<std::string> kinds;
    bool round_faulty = false;
    while (std::getline(vs, line)) {
      if (line.rfind("FAULT ", 0) == 0) {
        faults_.push_back(round_text(round) + ": " + line.substr(6));
        // A wrong question stops the run (the model no longer says what the files hold); a
        // finding of the check alone does not.
        if (line.rfind("FAULT check: ", 0) != 0) round_faulty = true;
      } else if (line.rfind("BENIGN ", 0) == 0) {
        kinds.insert(line.substr(7));
      } else if (line.rfind("CUT ", 0) == 0 && !take_cut(round, line, cuts)) {
        round_faulty = true;
      }
    }
    for (const std::string& k : kinds) ++benign_rounds_[k];
    return round_faulty;
  }

  // "CUT w present V L" or "CUT w absent": false when the line names no cut-off operation.
  bool take_cut(int round, const std::string& line, const std::vector<std::optional<Entry>>& cuts) {
    int w = -1;
    unsigned v = 0, l = 0;
    char state[16] = {};
    const int got = std::sscanf(line.c_str(), "CUT %d %15s %u %u", &w, state, &v, &l);
    if (got < 2 || w < 0 || w >= writers_ || !cuts[static_cast<size_t>(w)]) {
      faults_.push_back(round_text(round) + ": the checking process said " + line);
      return false;
    }
    const QKey k = cuts[static_cast<size_t>(w)]->key;
    if (std::strcmp(state, "absent") == 0)
      model_.erase(k);
    else
      model_[k] = Version{w, k.second, v, l};
    return true;
  }

  int report() const {
    if (writers_ == 1)
      std::printf("crash: %d kills, seed %" PRIu64 ", delays up to %d ms\n", o_.kills, o_.seed,
                  o_.max_delay_ms);
    else
      std::printf("crash: %d kills of %d writers, seed %" PRIu64 ", delays up to %d ms\n", o_.kills,
                  writers_, o_.seed, o_.max_delay_ms);
    std::printf("  operations returned before a kill: %ld; kills inside an operation: %ld\n",
                ops_returned_, cut_ops_);
    std::printf("  questions at the end: %zu\n", model_.size());
    for (const auto& [k, n] : benign_rounds_)
      std::printf("  check found %-16s after %ld kills\n", k.c_str(), n);
    for (const std::string& s : faults_) std::printf("FAULT %s\n", s.c_str());
    std::printf("%zu faults\n", faults_.size());
    return faults_.empty() ? 0 : 1;
  }

  const CrashOptions& o_;
  const std::string base_;
  const int writers_;
  Rng rng_;
  std::vector<std::string> journals_;
  std::vector<int32_t> next_number_;  // each writer's next number
  std::map<QKey, Version> model_;
  std::vector<std::string> faults_;
  std::map<std::string, long> benign_rounds_;  // kind -> rounds it was seen in
  long cut_ops_ = 0;
  long ops_returned_ = 0;
};

int run_crash(const CrashOptions& o) {
  return CrashRun(o).run();
}

// ---------------------------------------------------------------- main

void usage() {
  std::fprintf(
      stderr,
      "usage: drillpad-stress stress [--dir DIR] [--procs P] [--ops M] [--seed S] [--keep]\n"
      "       drillpad-stress crash  [--dir DIR] [--kills K] [--writers W] [--seed S]\n"
      "                              [--max-delay MS] [--keep]\n");
}

bool parse_number(const char* s, long long lo, long long hi, long long* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int main_impl(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  const std::string mode = argv[1];
  if (mode != "stress" && mode != "crash") {
    usage();
    return 2;
  }
  std::string dir;
  bool keep = false;
  StressOptions so;
  CrashOptions co;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    long long v = 0;
    auto number = [&](long long lo, long long hi) {
      return i + 1 < argc && parse_number(argv[++i], lo, hi, &v);
    };
    if (a == "--keep") {
      keep = true;
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--procs" && number(1, 64)) {
      so.procs = static_cast<int>(v);
    } else if (a == "--ops" && number(1, 10'000'000)) {
      so.ops = static_cast<int>(v);
    } else if (a == "--kills" && number(1, 1'000'000)) {
      co.kills = static_cast<int>(v);
    } else if (a == "--writers" && number(1, 64)) {
      co.writers = static_cast<int>(v);
    } else if (a == "--max-delay" && number(1, 10'000)) {
      co.max_delay_ms = static_cast<int>(v);
    } else if (a == "--seed" && number(0, INT64_MAX)) {
      so.seed = co.seed = static_cast<uint64_t>(v);
    } else {
      usage();
      return 2;
    }
  }
  bool made = false;
  if (dir.empty()) {
    char tmpl[] = "/tmp/drillpad-stress-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      std::perror("mkdtemp");
      return 2;
    }
    dir = tmpl;
    made = true;
  }
  so.dir = co.dir = dir;
  std::printf("files in %s\n", dir.c_str());
  const int rc = mode == "stress" ? run_stress(so) : run_crash(co);
  if (made && !keep && rc == 0)
    std::filesystem::remove_all(dir);
  else if (rc != 0)
    std::printf("files kept in %s\n", dir.c_str());
  return rc;
}

}  // namespace
}  // namespace stress

int main(int argc, char** argv) {
  return stress::main_impl(argc, argv);
}
