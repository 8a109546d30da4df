// A private tmux server for one test, running full-screen programs in terminals of a chosen
// size: send-keys types, capture-pane reads the screen back as text. Each Tmux has its own
// socket in a temporary directory of its own (tmux -S), so tests running at once never share a
// server; the destructor kills the server and whatever still runs in it. Several programs can
// run at once, each in a session the test names.
//
// The terminal: TERM=xterm-256color and LC_ALL=C.UTF-8 (the test's env may change either), and
// a pane that stays after its program has ended, so that its last screen and its exit status
// can still be read. Every wait here polls with a deadline (see wait.h). A test that needs tmux
// skips when available() is false.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace test_support {

struct Terminal {
  int cols = 80, rows = 25;
  std::string cwd;               // where the program starts; empty: where the test runs
  std::vector<std::string> env;  // "NAME=value" sets, "NAME" removes, for the program alone
};

class Tmux {
 public:
  static bool available();

  Tmux();
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Starts argv in a new session of that name, from a shell: argv[0] without a "/" is found
  // through the PATH (the test's, or the one env gives), and the program sees argv[0] as
  // given. Fails, with tmux's words, when tmux refuses. Session names are words of letters
  // and digits, each used once per Tmux.
  ::testing::AssertionResult start(const std::string& session, const std::vector<std::string>& argv,
                                   const Terminal& terminal = {});
  // Presses keys by tmux's names, separated by blanks: "Enter", "F5 Escape", "C-Home", "IC".
  void keys(const std::string& session, const std::string& names);
  // Types the text as it is.
  void type(const std::string& session, const std::string& text);
  void resize(const std::string& session, int cols, int rows);

  // The screen now: each row's text without its trailing blanks, and "\n" after each.
  std::string screen(const std::string& session);
  // A tmux format expanded for the session's pane, without the final newline:
  // "#{cursor_flag}" is 1 while the pane shows its cursor, "#{cursor_x},#{cursor_y}" where.
  std::string pane_format(const std::string& session, const std::string& format);
  // Waits until `ready(screen)` holds; returns the last screen seen either way, so that the
  // checks after the wait show what was there.
  std::string wait_for_screen(const std::string& session,
                              const std::function<bool(const std::string&)>& ready,
                              std::chrono::milliseconds limit = kPatience);
  // Waits until `ready(screen)` holds; a failure says what was awaited and shows the screen.
  ::testing::AssertionResult wait_for(const std::string& session, const std::string& what,
                                      const std::function<bool(const std::string&)>& ready,
                                      std::chrono::milliseconds limit = kPatience);
  // Waits for `text` anywhere on the screen; a failure names the text and shows the screen.
  ::testing::AssertionResult wait_for_text(const std::string& session, const std::string& text,
                                           std::chrono::milliseconds limit = kPatience);
  // Waits for the session's program to end: its exit status (128 + the signal's number when a
  // signal ended it), or nothing when it still runs at the deadline.
  std::optional<int> wait_for_exit(const std::string& session,
                                   std::chrono::milliseconds limit = kPatience);

 private:
  RunResult tmux(const std::vector<std::string>& args) const;
  // Runs a command that must succeed; a refusal fails the test, not fatally.
  void command(const std::vector<std::string>& args) const;
  // Where the shell that started the session's program writes its exit status.
  std::string status_file(const std::string& session) const;

  TempDir dir_{"drillpad-tmux"};
  std::string socket_, config_;
};

// The rows of a screen as screen() returns it.
std::vector<std::string> screen_rows(const std::string& screen);

}  // namespace test_support
