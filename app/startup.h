// Start-up and shutdown of the drillpad program, its command line, and the terminal size it
// needs.
//
//   drillpad [CLASS]            study CLASS (asked for when not given)
//   drillpad --due [--new N]    walk the questions due now, then N never reviewed (20)
//   drillpad --shuffle [--seed N]  walk the class in a shuffled order (seed from the clock)
//   drillpad --help | -h        usage, keys, where the files are, drillpad-admin's batch syntax
//   drillpad --version          "drillpad 0.91"
//
// Options and the class come in any order. An option's value is the next argument, a whole
// number; a missing or bad value, --due with --shuffle, --new without --due, or a second class
// is bad usage (kBadValue). An argument starting with "-" that is none of these is a bad
// option; "--" ends the options, so a class code starting with "-" can follow it. The argument
// that is no option is the class. `answer_command_line` is the step before anything else: main
// calls it before the terminal check, and it touches neither the terminal nor the files (the help
// text looks at the files' permissions with access(), no more).
//
// `run_program` is the whole run after the terminal check: it opens the display, shows the about
// text, opens (or first creates) the question file set (question/location.h: DRILLPAD_FILES, or
// beside the program; read-only when this user may not write it), then this user's review state
// (app/reviews.h; a failure is shown once and the run goes on without it), chooses and
// normalises the class (question/rules.h), sets the walk of the command line's order
// (app/walk.h; --due with nothing due says so), builds and runs the main screen, and takes
// everything down again in reverse order. It returns the exit status: 0 after a normal run, 1 when
// the store cannot be initialised or the file set cannot be created or opened (after the message
// has been shown). The display operations and the file set's base name are passed in so that tests
// can run the program on a kit they have made current over an in-memory terminal, on files of their
// own.
//
// The helpers are pure and own nothing.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "app/buffers.h"
#include "question/location.h"
#include "screens/main_screen.h"

namespace app {

// The one version of drillpad, drillpad-admin and the benchmark: CMake's project VERSION.
#ifdef DRILLPAD_VERSION
inline constexpr char kProgramVersion[] = DRILLPAD_VERSION;
#else
inline constexpr char kProgramVersion[] = "unknown";
#endif

// The exit status of bad usage: an unknown option, or a file set the store would not take.
inline constexpr int kUsageStatus = 2;

// The smallest terminal the main screen fits: 80 columns by 24 rows.
inline constexpr int kMinRows = screens::kMinimumRows;
inline constexpr int kMinCols = screens::kMinimumCols;
// Empty when a terminal of this size will do, else the message that says why not.
std::string terminal_size_problem(int rows, int cols);

// What the command line asks for.
inline constexpr int kDefaultNewLimit = 20;
struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kBadOption, kBadValue };
  // The order Home, End, PgDn and PgUp walk in (app/walk.h).
  enum class Order { kClass, kDue, kShuffle };
  Action action = Action::kRun;
  const char* class_argument = nullptr;  // the first argument that is no option; null: none
  std::string bad_option;                // kBadOption: the first unknown option
  std::string problem;                   // kBadValue: what is wrong, in words
  Order order = Order::kClass;
  int new_limit = kDefaultNewLimit;  // --new: never-reviewed questions after the due ones
  std::optional<uint64_t> seed;      // --seed; none: taken from the clock
};
CommandLine parse_command_line(int argc, const char* const* argv);

// The usage lines, each ending in "\n".
std::string usage_text();
// The text of --help, for the file set at `place`: at most 24 lines of at most 80 columns (the
// line with the files' path is longer only when the path is). `state` tells about the files.
enum class FilesState { kMissing, kWritable, kReadOnly };
std::string help_text(const question::FileSetPlace& place, FilesState state);
// The state of the files of `base` as far as access() tells, without opening them.
FilesState files_state(const std::string& base);

// Answers what needs neither the terminal nor the files: --help and --version on `out` (status
// 0), a bad option or value with the usage on `err` (status 2), and a file set place that was
// refused, with its reason, on `err` (status 2). Nothing (nullopt) when the program is to run.
std::optional<int> answer_command_line(int argc, const char* const* argv,
                                       const question::FileSetPlace& place, std::FILE* out,
                                       std::FILE* err);

struct DisplayOps {
  void (*open)();
  void (*close)();
};

// Runs on the file set with base name `file_set`, the class from the command line.
// REQUIRES: answer_command_line gave nothing for this command line.
int run_program(int argc, const char* const* argv, const DisplayOps& display,
                const std::string& file_set);

}  // namespace app
