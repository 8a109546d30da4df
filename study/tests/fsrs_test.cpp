/*
 * Holds the scheduler to a worked example, a table of reference rows and a set of rules on
 * intervals, lapses and day counting. A card's life is a chain: review takes null for a new card,
 * then the state it last returned, so an error in one step carries into those after it. Elapsed
 * days follow the local calendar, which hangs on the process-wide TZ. A ZoneScope therefore
 * surrounds the reviews and day counts whose results depend on the zone, and ends before the next
 * zone is set.
 */
#include "study/fsrs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace study {
namespace {

constexpr int64_t kDay = 86400;

// Runs the scope under the time zone `zone`, then puts back the one before.
class ZoneScope {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. The
  // tzset call makes the library take up the new zone.
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Restores on every way out of the scope, including the return of a failed ASSERT. An empty
  // saved_ means TZ was unset before, so it is unset again.
  ~ZoneScope() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // A copy would put the old zone back a second time, at the end of its own scope.
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Seconds since the epoch of a UTC date and time.
int64_t utc(int year, int month, int day, int hour = 0, int minute = 0) {
  // Zeroing the struct leaves seconds at 0. Years count from 1900 and months from 0, so January
  // 2026 becomes 126 and 0.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // timegm reads the fields as UTC whatever TZ says, so times may be built inside or outside any
  // ZoneScope.
  return static_cast<int64_t>(timegm(&tm));
}

TEST(FsrsTest, WorkedExampleFromANewCard) {
  ZoneScope zone("UTC");
  const Scheduler scheduler;
  struct Step {
    int64_t now;
    Verdict verdict;
    int64_t due;
    double stability;
    // Left empty where the example gives no value to check.
    std::optional<double> difficulty;
  };
  const Step steps[] = {
      {utc(2026, 1, 1, 9), Verdict::kPass, utc(2026, 1, 4, 9), 2.3065, 2.1181},
      {utc(2026, 1, 4, 9), Verdict::kPass, utc(2026, 1, 18, 9), 13.8269, std::nullopt},
      {utc(2026, 1, 18, 9), Verdict::kFail, utc(2026, 1, 20, 9), 1.7264, 7.3922},
      {utc(2026, 1, 20, 9), Verdict::kPass, utc(2026, 1, 25, 9), 5.1238, std::nullopt},
  };
  std::optional<CardState> state;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.now);
    // The call finishes before the assignment overwrites the state its argument points to, so the
    // old state is intact while it is read.
    state = scheduler.review(state ? &*state : nullptr, step.verdict, step.now);
    EXPECT_EQ(state->due, step.due);
    EXPECT_NEAR(state->stability, step.stability, 5e-5);
    if (step.difficulty) {
      EXPECT_NEAR(state->difficulty, *step.difficulty, 5e-5);
    }
    EXPECT_EQ(state->last_review, step.now);
  }
  EXPECT_EQ(state->reps, 4u);
  // The fail in the third step counts, since the card had been passed before it.
  EXPECT_EQ(state->lapses, 1u);
}

// Filled by position from the included table, so these fields keep the order of its columns.
struct Row {
  const char* zone;
  int sequence;
  int64_t time;
  int verdict;
  int64_t due;
  double stability;
  double difficulty;
  uint32_t reps;
  uint32_t lapses;
};

const Row kReference[] = {
#include "study/tests/fsrs_reference_table.inc"
};

// The reference rows cut into sequences, each reviewed from a new card.
struct Sequence {
  std::string zone;
  std::vector<Row> rows;
};

std::vector<Sequence> reference_sequences() {
  std::vector<Sequence> out;
  for (const Row& row : kReference) {
    // Only neighbouring rows are joined, so the table must keep a sequence's rows together and in
    // review order. The zone is compared too, as one sequence number may occur under several
    // zones. Reading rows[0] needs no check for emptiness because each new sequence gets its first
    // row straight away.
    if (out.empty() || out.back().zone != row.zone || out.back().rows[0].sequence != row.sequence) {
      out.push_back({row.zone, {}});
    }
    out.back().rows.push_back(row);
  }
  return out;
}

TEST(FsrsTest, MatchesReferenceScheduler) {
  const Scheduler scheduler;
  for (const Sequence& sequence : reference_sequences()) {
    // Made inside the loop, so the old zone is back before the next sequence sets its own.
    ZoneScope zone(sequence.zone.c_str());
    std::optional<CardState> state;
    for (const Row& row : sequence.rows) {
      SCOPED_TRACE(sequence.zone + " sequence " + std::to_string(row.sequence) + " review at " +
                   std::to_string(row.time));
      state =
          scheduler.review(state ? &*state : nullptr, static_cast<Verdict>(row.verdict), row.time);
      EXPECT_EQ(state->due, row.due);
      EXPECT_NEAR(state->stability, row.stability, 5e-5);
      EXPECT_NEAR(state->difficulty, row.difficulty, 5e-5);
      EXPECT_EQ(state->reps, row.reps);
      EXPECT_EQ(state->lapses, row.lapses);
      // HasFailure looks at the whole test, and the return leaves it: later sequences are not run
      // either.
      if (HasFailure()) return;  // the rest of the sequence would only repeat the first fault
    }
  }
}

TEST(FsrsTest, RebuildFromLogEqualsReviewByReview) {
  const Scheduler scheduler;
  // An empty log means a card never reviewed, so there is no state to return.
  EXPECT_FALSE(rebuild(scheduler, {}).has_value());
  for (const Sequence& sequence : reference_sequences()) {
    ZoneScope zone(sequence.zone.c_str());
    std::vector<ReviewEntry> log;
    std::optional<CardState> state;
    for (const Row& row : sequence.rows) {
      const Verdict verdict = static_cast<Verdict>(row.verdict);
      log.push_back({row.time, verdict});
      state = scheduler.review(state ? &*state : nullptr, verdict, row.time);
    }
    // Still inside the sequence's zone, which rebuild needs to count the same days as the reviews
    // above.
    const std::optional<CardState> rebuilt = rebuild(scheduler, log);
    SCOPED_TRACE(sequence.zone + " sequence " + std::to_string(sequence.rows[0].sequence));
    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_EQ(rebuilt->due, state->due);
    // Compared without tolerance: replaying a log must go through the same arithmetic in the same
    // order as the live reviews.
    EXPECT_EQ(rebuilt->stability, state->stability);
    EXPECT_EQ(rebuilt->difficulty, state->difficulty);
    EXPECT_EQ(rebuilt->reps, state->reps);
    EXPECT_EQ(rebuilt->lapses, state->lapses);
    EXPECT_EQ(rebuilt->last_review, state->last_review);
  }
}

TEST(FsrsTest, HigherRetentionNeverLengthensAnInterval) {
  const double retentions[] = {0.70, 0.75, 0.80, 0.85, 0.90, 0.93, 0.95, 0.97, 0.99};
  const double stabilities[] = {0.5, 2.3065, 13.8269, 100, 4000};
  for (const double s : stabilities) {
    SCOPED_TRACE(s);
    // Starts below the first retention in the list. The list must stay ascending, as each interval
    // is compared with the one before.
    int previous = Scheduler(0.65).interval(s);
    for (const double r : retentions) {
      const int days = Scheduler(r).interval(s);
      // Equality is allowed because intervals are whole days of at least 1. A stability of 0.5
      // already gives 1 day at 0.90, so the higher retentions can only repeat it.
      EXPECT_LE(days, previous) << "retention " << r;
      previous = days;
    }
    if (s >= 13) {
      EXPECT_LT(Scheduler(0.99).interval(s), Scheduler(0.7).interval(s));
    }
  }

  // The same history reviewed under two settings: the stricter one is due no later.
  ZoneScope zone("UTC");
  const Scheduler loose(0.8);
  const Scheduler strict(0.95);
  // Both schedulers continue from this one state, so their due times can differ only through the
  // retention.
  const CardState first = loose.review(nullptr, Verdict::kPass, utc(2026, 1, 1, 9));
  const int64_t later = utc(2026, 1, 6, 9);
  EXPECT_LT(strict.review(&first, Verdict::kPass, later).due,
            loose.review(&first, Verdict::kPass, later).due);
}

TEST(FsrsTest, ForgettingCurveAndInterval) {
  const Scheduler scheduler;
  for (const double s : {0.1, 2.3065, 50.0, 1000.0}) {
    SCOPED_TRACE(s);
    EXPECT_DOUBLE_EQ(scheduler.retrievability(0, s), 1.0);
    // Stability is the number of days after which recall has dropped to 0.9, whatever its size;
    // the tolerance absorbs floating-point rounding.
    EXPECT_NEAR(scheduler.retrievability(s, s), 0.9, 1e-12);
    EXPECT_GT(scheduler.retrievability(s, s), scheduler.retrievability(s + 1, s));
  }
  // At a retention of 0.9 the interval is the stability, rounded, within 1 and the maximum.
  EXPECT_EQ(scheduler.interval(0.212), 1);
  EXPECT_EQ(scheduler.interval(2.3065), 2);
  EXPECT_EQ(scheduler.interval(13.5), 14);
  // The two ends of the clamp: 0.212 above would round to 0 and is raised to 1, while a million
  // days is cut to the default maximum.
  EXPECT_EQ(scheduler.interval(1e6), kDefaultMaxInterval);
  EXPECT_EQ(Scheduler(0.9, kFsrs6Weights, 30).interval(100), 30);
  // A first pass would be due in 3 days (Again 1, Hard 2, Good 3), but never past the maximum.
  EXPECT_EQ(Scheduler(0.9, kFsrs6Weights, 2).review(nullptr, Verdict::kPass, 0).due, 2 * kDay);
}

TEST(FsrsTest, SameDayReviewCountsNoDaysAndGoodStaysBeyondHard) {
  ZoneScope zone("UTC");
  const Scheduler scheduler;
  CardState state = scheduler.review(nullptr, Verdict::kPass, utc(2026, 1, 1, 9));
  state = scheduler.review(&state, Verdict::kPass, utc(2026, 1, 4, 9));
  // Eleven hours later but on the same local date, so zero days have elapsed.
  const CardState again = scheduler.review(&state, Verdict::kPass, utc(2026, 1, 4, 20));
  // Recall is still 1, so stability does not grow; Good and Hard would both give 14 days, and
  // Good is kept a day beyond Hard.
  EXPECT_DOUBLE_EQ(again.stability, state.stability);
  // 14 days for Hard and one more for Good make 15: 4 January 20:00 becomes 19 January 20:00.
  EXPECT_EQ(again.due, utc(2026, 1, 19, 20));
}

TEST(FsrsTest, DueNeverPassesTheLatestTime) {
  const Scheduler scheduler;
  // With a stability of 400 days and a last review some 400 days back, a pass earns far more than
  // the day, the second or nothing at all that is left before the latest time.
  const CardState before{.due = kLatestDue - 86'400,
                         .stability = 400.0,
                         .difficulty = 5.0,
                         .reps = 9,
                         .lapses = 0,
                         .last_review = kLatestDue - 400 * 86'400};
  // Each a pass whose interval would end after 9999-12-31T23:59:59Z, reviewed up to that second.
  for (const int64_t now : {kLatestDue - 86'400, kLatestDue - 1, kLatestDue}) {
    const CardState after = scheduler.review(&before, Verdict::kPass, now);
    EXPECT_EQ(after.due, kLatestDue) << now;
    EXPECT_EQ(after.last_review, now);
  }
  // A new card is cut off as well: its three days shrink to the two seconds left.
  EXPECT_EQ(scheduler.review(nullptr, Verdict::kPass, kLatestDue - 2).due, kLatestDue);
}

TEST(FsrsTest, FirstFailIsNoLapse) {
  const Scheduler scheduler;
  // The card had not been learnt yet, so nothing was forgotten; the review still counts in reps.
  // Failing again a day later is the first lapse.
  const CardState failed = scheduler.review(nullptr, Verdict::kFail, 1'000'000);
  EXPECT_EQ(failed.lapses, 0u);
  EXPECT_EQ(failed.reps, 1u);
  EXPECT_EQ(failed.due, 1'000'000 + kDay);
  EXPECT_EQ(scheduler.review(&failed, Verdict::kFail, 1'000'000 + kDay).lapses, 1u);
}

TEST(FsrsTest, ElapsedDaysCountLocalMidnights) {
  struct Case {
    const char* zone;
    int64_t from;
    int64_t to;
    int64_t days;
  };
  // Times that run backwards count as 0 days, not as a negative number. From 31 December to 1
  // March is 31 + 28 + 1 = 60. The Tokyo pair is 23:30 and 00:30 local time, nine hours ahead of
  // UTC.
  const Case cases[] = {
      {"UTC", utc(2026, 1, 1, 0, 1), utc(2026, 1, 1, 23, 59), 0},
      {"UTC", utc(2026, 1, 1, 23, 59), utc(2026, 1, 2, 0, 1), 1},
      {"UTC", utc(2026, 1, 2), utc(2026, 1, 1), 0},
      {"UTC", utc(2025, 12, 31, 12), utc(2026, 3, 1, 12), 60},
      // 23:00 and 01:00 New York time: a local midnight between, none in UTC.
      {"America/New_York", utc(2026, 1, 2, 4), utc(2026, 1, 2, 6), 1},
      // 17:00 and 21:00 New York time: a UTC midnight between, no local one.
      {"America/New_York", utc(2026, 1, 1, 22), utc(2026, 1, 2, 2), 0},
      // 23:30 to 23:30 over the 23-hour day the clocks spring forward (2026-03-08).
      {"America/New_York", utc(2026, 3, 8, 4, 30), utc(2026, 3, 9, 3, 30), 1},
      {"Asia/Tokyo", utc(2026, 1, 1, 14, 30), utc(2026, 1, 1, 15, 30), 1},
  };
  for (const Case& c : cases) {
    ZoneScope zone(c.zone);
    EXPECT_EQ(local_days_between(c.from, c.to), c.days) << c.zone << " " << c.from << " " << c.to;
  }
}

}  // namespace
}  // namespace study
