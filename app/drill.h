// The answer drill and the score: the menu bar items "Answer" and "Score".
//
// `cmd_answer` lets the student type a response to the question on the screen, then shows the
// stored answer beside it and asks whether the response was correct; `cmd_score` shows the ratio
// of correct to attempted drills and offers to reset it. The counts cover this run only.
// `answer_mode` is 1 only while the response area runs on its own, so that the text-area key
// handler keeps the student inside it. The main screen must be built before either command runs.
#pragma once

#include <cstdint>

namespace app {

int cmd_answer();
int cmd_score();

extern int16_t answer_mode;  // 1 while the response area runs alone during a drill
extern int32_t correct_count, attempted_count;

// The score text for the given counts: "%ld/%ld = %6.2f%%".
void format_score(char* out, unsigned long size, int32_t correct, int32_t attempted);

}  // namespace app
