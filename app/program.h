// The program's store and question file definition, shared by start-up and the commands.
//
// Both are process-wide objects that live for the whole run. Every operation of the store runs
// with the ending signals held off (store/signal_guard.h). Start-up points the question file
// definition at the file set's path (`set_question_file_path`) before the store opens it; tests
// call `reset_program_state` between runs to start again from a fresh store.
//
// The message helpers put the store's errors into words for the screen's boxes.
#pragma once

#include <cstdint>
#include <string>

#include "question/file_set.h"
#include "store/store.h"

namespace app {

store::Store& program_store();
question::QuestionFileDef& question_file();

// Replaces the question file definition by one whose base name is `path` (without extension).
// REQUIRES: the file set is closed.
void set_question_file_path(const std::string& path);

// The widest line `box_text` makes: a box with its border and margin stays inside 80 columns.
inline constexpr std::size_t kBoxTextCols = 72;
// `text` for a message box: each line broken at blanks to at most kBoxTextCols columns (a word
// longer than that is cut), tabs made blanks, and "@" doubled, since the screen kit reads "@" as
// the start of its markup.
std::string box_text(const std::string& text);

// "WHAT question error (N): MEANING", the meaning from store::error_text; for a change refused
// because the file set is open read-only, "WHAT question error (54): the question files are
// read-only: ..." (question::read_only_text).
std::string question_error_text(const char* what, int16_t error);

// A fresh store and definition ("derira"), zero buffers, counters and flags, no review state and
// the class walk. For tests.
void reset_program_state();

}  // namespace app
