// Start-up and shutdown of the drillpad program, and the terminal size it needs.
//
// `run_program` is the whole run after the terminal check: it opens the display, shows the about
// text, opens (or first creates) the question file set beside the program (question/location.h),
// chooses and normalises the class (question/rules.h), builds and runs the main screen, and takes
// everything down again in reverse order. It returns the exit status: 0 after a normal run, 1 when
// the store cannot be initialised or the file set cannot be created or opened (after the message
// has been shown). The display operations, and for tests the file set's base name, are passed in
// so that tests can run the program on a kit they have made current over an in-memory terminal,
// on files of their own.
//
// The helpers are pure and own nothing.
#pragma once

#include <string>

#include "app/buffers.h"
#include "screens/main_screen.h"

namespace app {

// The smallest terminal the main screen fits: 80 columns by 24 rows.
inline constexpr int kMinRows = screens::kMinimumRows;
inline constexpr int kMinCols = screens::kMinimumCols;
// Empty when a terminal of this size will do, else the message that says why not.
std::string terminal_size_problem(int rows, int cols);

struct DisplayOps {
  void (*open)();
  void (*close)();
};

// Runs on the file set beside the program.
int run_program(int argc, const char* const* argv, const DisplayOps& display);
// Runs on the file set with base name `file_set`.
int run_program(int argc, const char* const* argv, const DisplayOps& display,
                const std::string& file_set);

}  // namespace app
