// Start-up and shutdown of the drillpad program, and the small rules they are made of.
//
// `run_program` is the whole run after the terminal check: it opens the display, finds the
// question file set beside the program, shows the about text, opens (or first creates) the file
// set, chooses and normalises the class (question/rules.h), builds and runs the main screen, and
// takes everything down again in reverse order. It returns the exit status: 0 after a normal run,
// 1 when the store cannot be initialised or the file set cannot be created or opened (after the
// message has been shown). The display operations are passed in so that tests can run the
// program on a kit they have made current over an in-memory terminal.
//
// The helpers are pure and own nothing; `program_path` reads /proc/self/exe when it must.
#pragma once

#include <string>

#include "app/buffers.h"
#include "screens/main_screen.h"

namespace app {

// The program's own path: argument 0 when it names a directory, else (started through PATH, or
// no argument 0 at all) the path the kernel gives for the running executable.
std::string program_path(const char* argument0);

// The file set's base name for a program path: the program's directory followed by "derira", or
// "derira" alone when the path holds no "/" after its first character.
std::string file_set_path(const std::string& program);

// The smallest terminal the main screen fits: 80 columns by 24 rows.
inline constexpr int kMinRows = screens::kMinimumRows;
inline constexpr int kMinCols = screens::kMinimumCols;
// Empty when a terminal of this size will do, else the message that says why not.
std::string terminal_size_problem(int rows, int cols);

struct DisplayOps {
  void (*open)();
  void (*close)();
};

int run_program(int argc, const char* const* argv, const DisplayOps& display);

}  // namespace app
