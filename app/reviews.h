// This user's review state for the run's question file set, as the program keeps it: start-up
// opens it after the question files, the drill records each verdict in it, a delete drops the
// question's state, and the status line's note counts the class's questions due now.
//
// The state lives in the user's own files (study/review_bank.h), never in the shared question
// files. Files that are not there yet are made at the first verdict, not at start: a run that
// drills nothing leaves nothing behind. Until then nothing is due and every question is new. When
// it cannot be opened the program goes on without it: every function here then does nothing, and
// the note says "no reviews". A verdict or a deletion the state refuses is told in a message box;
// the question files are not touched either way.
//
// Verdicts are scheduled with the user's own settings (study/learner_settings.h: the retention
// and the weights in use, fitted by drillpad-admin optimize or the defaults), read at each one.
// After a verdict the note says when that question comes back ("next in 3 days"). The note also
// carries the seed of a shuffled walk (`set_note_seed`), so that the user can walk the same order
// again with --seed; each part shows only when it fits whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "question/record.h"
#include "study/due.h"

namespace app {

// Opens the state for the question file set `question_base` (or notes that it is made at the
// first verdict, when it is not there yet). Empty when it is open, else what went wrong, in
// words. `*notice` (may be null) gets what the open changed to keep the review directory
// private, for the program to say; empty when nothing (a state made at the first verdict says
// its own in a box).
std::string open_program_reviews(const std::string& question_base, std::string* notice = nullptr);
void close_program_reviews();
bool program_reviews_open();

// Seconds since the epoch, from the clock.
int64_t now_seconds();

// The drill's verdict on `question`: a pass or a fail, at now_seconds().
void record_verdict(const question::QuestionRecord& question, bool passed);
// Drops the state of a question just deleted.
void forget_reviews(const question::QuestionRecord& question);

// What --due walks: the class's questions due at `now`, the oldest due first, then at most
// `new_limit` of those never reviewed, in number order. `class_numbers` are the class's
// questions; state of a question no longer there is passed over.
std::vector<int32_t> due_walk(const question::ClassCode& code,
                              const std::vector<int32_t>& class_numbers, int new_limit,
                              int64_t now);
// The question of `class_numbers` due soonest (or longest ago), with its due time; none when
// none has a review state.
std::optional<study::DueItem> next_due(const question::ClassCode& code,
                                       const std::vector<int32_t>& class_numbers);
// How many of `class_numbers` are due at `now`.
std::size_t due_count(const question::ClassCode& code, const std::vector<int32_t>& class_numbers,
                      int64_t now);

// The seed shown in the note; none: no shuffle.
void set_note_seed(std::optional<uint64_t> seed);
// Fills program_buffers.status_note for the selected class at now_seconds(): "12 due", then
// after a verdict the days until its question comes back, then the seed when there is one
// ("12 due  next in 3 days", "12 due  seed 7"); "read-only" comes first on files this copy may
// only read. Does not repaint.
void update_status_note();

}  // namespace app
