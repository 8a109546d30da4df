// drillpad [CLASS]: the study program. Refuses a terminal too small for its screen, then runs.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "app/startup.h"
#include "kit/kit.h"

namespace {

constexpr int kTerminalTooSmallStatus = 2;

void open_display() { kit::display_open(); }
void close_display() { kit::display_close(); }

}  // namespace

int main(int argc, char** argv) {
  // Checked before any file is touched. When standard output is no terminal, or the terminal
  // does not tell its size, the screen kit decides what it can draw on.
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
      size.ws_col > 0) {
    const std::string problem = app::terminal_size_problem(size.ws_row, size.ws_col);
    if (!problem.empty()) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      return kTerminalTooSmallStatus;
    }
  }
  return app::run_program(argc, argv, app::DisplayOps{open_display, close_display});
}
