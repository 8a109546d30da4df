// The review phases of drillpad-bench: recording reviews and listing the due questions, our
// review store against SQLite (bench/review_engines.h), each engine on its own fresh files.
//
// One class of N questions. Every engine records a first review of each question in one random
// order (times spread over 30 days, four passes in five), then a second review of each in
// another order, at or soon after the time the first made it due; then it lists the class's due
// questions at the median due time (half of them due) a few times over. Every engine must come
// to the same states and lists as the first one, since all schedule with the same Scheduler.
// The tables give operations per second and ours/SQLite, then the store's system calls per
// operation.
#pragma once

#include <string>

namespace bench {

struct ReviewOptions {
  long reviews = 0;    // questions in the class
  long session = 0;    // close and reopen every this many reviews (0: never)
  std::string dir;     // where each engine's temporary directory is made
  bool check = false;  // check the store's review files after its run
};

// Runs the phases and prints the tables; false (with a message on stderr) on a failure.
bool run_review_phases(const ReviewOptions& options);

}  // namespace bench
