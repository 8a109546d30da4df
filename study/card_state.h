// One user's schedule of one question, and the verdicts that made it.
//
// A `CardState` is what the scheduler (study/fsrs.h) turns into the next state at each review,
// and what the user's review file set (study/review_store.h) keeps per question. Times are
// instants in whole seconds since 1970-01-01T00:00:00Z; elapsed time between reviews is counted
// by the scheduler in calendar days of the local time zone. Plain values; nothing here touches a
// file.
#pragma once

#include <cstdint>

namespace study {

// The drill's verdict: Ok at "Correct Answer?" is a pass (rated Good), Cancel a fail (Again).
enum class Verdict : uint8_t { kFail = 1, kPass = 3 };

struct CardState {
  int64_t due = 0;          // when the question is next due
  double stability = 0;     // days until recall falls to 90 %
  double difficulty = 0;    // 1 (easiest) to 10
  uint32_t reps = 0;        // reviews so far
  uint32_t lapses = 0;      // failed reviews after the first
  int64_t last_review = 0;  // when it was last reviewed
};

// One review as the log keeps it.
struct ReviewEntry {
  int64_t time = 0;
  Verdict verdict = Verdict::kFail;
};

}  // namespace study
