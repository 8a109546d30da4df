// The program's question bank, shared by start-up and the commands.
//
// A process-wide object that lives for the whole run: the question file set (question/
// file_set_bank.h), which start-up opens and creates, and which the commands use through the
// bank's face (`program_bank`). Every operation of its store runs with the ending signals held
// off (store/signal_guard.h); the bank acts in the editor mode (question/file_set_bank.h):
// modify and delete act on the question last read or written as the store has it. Start-up
// points it at the file set's path (`set_question_file_path`) before opening it; tests call
// `reset_program_state` between runs to start again from a fresh bank.
//
// The message helpers put the store's errors into words for the screen's boxes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "question/bank.h"
#include "question/file_set_bank.h"

namespace app {

question::FileSetBank& program_files();
// The bank the commands use: the file set, or the one given to use_program_bank.
question::Bank& program_bank();
// From now on the commands use `bank` (a database) in place of the file set.
void use_program_bank(std::unique_ptr<question::Bank> bank);

// Replaces the bank by one on the file set whose base name is `path` (without extension).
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

// A fresh bank ("derira"), zero buffers, counters and flags, no review state and
// the class walk. For tests.
void reset_program_state();

}  // namespace app
