// The optimiser's fixture for its tests: simulated learners' review logs (optimizer_logs.inc,
// made by optimizer_fixture/make_fixture.mjs), and a step that records one log into a review
// bank as the drill would have.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "study/review_bank.h"
#include "study/session.h"

namespace study_test {

// One review of the fixture: learner log `log`, its card `card`, when and how it went.
struct LogRow {
  int log;
  int card;
  int64_t time;
  int verdict;
};

inline constexpr LogRow kLogRows[] = {
#include "study/tests/optimizer_logs.inc"
};

// Records fixture log `log` into `reviews`, card c as question BIO c + 1, scheduled with the
// defaults as the drill would have.
inline void record_log(study::ReviewBank& reviews, int log) {
  const study::Scheduler scheduler;
  for (const LogRow& row : kLogRows) {
    if (row.log != log) continue;
    study::ReviewKey key;
    std::memcpy(key.class_code.data(), "BIO", 3);
    key.number = row.card + 1;
    ASSERT_TRUE(study::record_review(reviews, scheduler, key,
                                     static_cast<study::Verdict>(row.verdict), row.time, nullptr)
                    .ok());
  }
}

}  // namespace study_test
