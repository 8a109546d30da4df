// The answer drill and the score: the menu bar items "Answer" and "Score".
//
// `cmd_answer` lets the student type a response to the question on the screen, then shows the
// stored answer beside it and asks whether the response was correct; the verdict also goes to
// the user's review state (app/reviews.h), and a walk of the due questions moves on to the next;
// `cmd_score` shows the ratio of correct to attempted drills and offers to reset it. The counts
// cover this run only. The main screen must be built before either command runs.
#pragma once

#include <cstdint>

namespace app {

// With no question read or saved on the screen, only says so in a box; the score is untouched.
void cmd_answer();
inline constexpr const char* kNoQuestionToDrill = "No question on the screen to drill";
void cmd_score();

extern int32_t correct_count, attempted_count;

// The score text for the given counts: "%ld/%ld = %6.2f%%".
void format_score(char* out, unsigned long size, int32_t correct, int32_t attempted);

}  // namespace app
