// drillpad [CLASS] | --help | --version: the study program. Answers its command line first,
// then refuses a terminal it cannot draw on or one too small for its screen, then runs.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/startup.h"
#include "kit/kit.h"
#include "kit/terminal.h"
#include "question/location.h"

namespace {

constexpr int kTerminalTooSmallStatus = 2;
constexpr int kNoUsableTerminalStatus = 2;

// Says on standard error why the screen cannot be drawn here (no terminal, TERM unset, a terminal
// that cannot place the cursor) and returns false; true when it can.
bool terminal_usable() {
  const std::string problem = kit::curses_terminal_problem();
  if (problem.empty()) return true;
  std::fprintf(stderr, "drillpad: %s\n", problem.c_str());
  return false;
}

void open_display() {
  kit::display_open();
}
void close_display() {
  kit::display_close();
}

}  // namespace

int main(int argc, char** argv) {
  // --help, --version, a bad option and a refused DRILLPAD_FILES are answered before the
  // terminal is looked at or a file touched: they work in a pipe and on any terminal.
  const question::FileSetPlace place = question::file_set_for_run();
  if (const std::optional<int> status =
          app::answer_command_line(argc, argv, place, stdout, stderr)) {
    return *status;
  }
  if (!terminal_usable()) return kNoUsableTerminalStatus;
  // Checked before any file is touched. When the terminal does not tell its size, the screen kit
  // decides what it can draw on.
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
      size.ws_col > 0) {
    const std::string problem = app::terminal_size_problem(size.ws_row, size.ws_col);
    if (!problem.empty()) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      return kTerminalTooSmallStatus;
    }
  }
  return app::run_program(argc, argv, app::DisplayOps{open_display, close_display}, place.base);
}
