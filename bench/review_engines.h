// The engines the review phases compare, behind one interface: a user's review state in our
// store (study/review_store.h, opened shared as the program opens it) and in SQLite.
//
// Every engine keeps one review state per question, keyed by (class code, number): the
// scheduler's state (study/card_state.h) and the log of reviews. Each operation is one unit of
// the program's own work and is complete, and visible to other processes, when it returns. Both
// engines schedule with the Scheduler they are given, which must outlive them, so the numbers are
// the same on both sides. An engine owns its files inside the directory it is given; the caller
// creates and removes that directory. Operations return false on an unexpected failure and leave
// a message in error().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/counting_env.h"
#include "study/card_state.h"
#include "study/fsrs.h"

namespace bench {

// One due question as listed.
struct DueRow {
  int32_t number = 0;
  int64_t due = 0;
  bool operator==(const DueRow&) const = default;
};

class ReviewEngine {
 public:
  virtual ~ReviewEngine() = default;

  virtual const char* name() const = 0;
  virtual bool open(const std::string& dir) = 0;
  virtual bool close() = 0;
  // Closes the files and opens them again, as a new run of the program would.
  virtual bool reopen() = 0;

  // One review at `now`: reads the question's state (none before its first review), schedules
  // it, writes the new state and appends the review to the log, as one change no other copy can
  // interleave with. `*after` is the new state.
  virtual bool record(const std::string& cls, int32_t number, study::Verdict verdict, int64_t now,
                      study::CardState* after) = 0;
  // The class's questions due at `at` (due <= at), by due time and then number.
  virtual bool due(const std::string& cls, int64_t at, std::vector<DueRow>* out) = 0;

  // System calls made through the store's Env; null for engines that do not go through one.
  virtual const CountingEnv* counter() const { return nullptr; }
  virtual Counts counts() const { return {}; }
  // Path of the review file set's base name (store engine), for the file check.
  virtual std::string base_path() const { return {}; }

  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

std::unique_ptr<ReviewEngine> make_store_review_engine(const study::Scheduler& scheduler);
// SQLite WAL with the question engines' settings; `due_index` adds the index on (class, due).
std::unique_ptr<ReviewEngine> make_sqlite_review_engine(const study::Scheduler& scheduler,
                                                        bool due_index);

}  // namespace bench
