// The program's store and question file definition, shared by start-up and the commands.
//
// Both are process-wide objects that live for the whole run. Every operation of the store runs
// with the ending signals held off (app/signal_guard.h). Start-up points the question file
// definition at the file set's path (`set_question_file_path`) before the store opens it; tests
// call `reset_program_state` between runs to start again from a fresh store.
#pragma once

#include <string>

#include "question/file_set.h"
#include "store/store.h"

namespace app {

store::Store& program_store();
question::QuestionFileDef& question_file();

// Replaces the question file definition by one whose base name is `path` (without extension).
// REQUIRES: the file set is closed.
void set_question_file_path(const std::string& path);

// A fresh store and definition ("derira"), zero buffers, counters and flags. For tests.
void reset_program_state();

}  // namespace app
