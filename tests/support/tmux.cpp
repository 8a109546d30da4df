#include "tests/support/tmux.h"

#include <sstream>

#include "tests/support/files.h"

namespace test_support {
namespace {

// The server's settings: panes outlive their programs without a "Pane is dead" line written
// over the last screen, programs start under /bin/sh whatever the test's SHELL is.
constexpr char kConfig[] =
    "set -g remain-on-exit on\n"
    "set -g remain-on-exit-format ''\n"
    "set -g default-shell /bin/sh\n"
    "set -g default-terminal xterm-256color\n";

// A word for /bin/sh that stands for exactly `text`.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The exact session, not the first whose name begins so.
std::string target(const std::string& session) {
  return "=" + session + ":";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

std::string Tmux::status_file(const std::string& session) const {
  return dir_.file("status-" + session);
}

bool Tmux::available() {
  return run_program({"sh", "-c", "command -v tmux"}).status == 0;
}

Tmux::Tmux() : socket_(dir_.file("socket")), config_(dir_.file("tmux.conf")) {
  write_file(config_, kConfig);
}

Tmux::~Tmux() {
  tmux({"kill-server"});
  // The server leaves just after it has answered: wait until nothing answers on its socket,
  // so that it is gone before the test removes the folders its programs worked in.
  (void)wait_until([&] { return tmux({"list-sessions"}).status != 0; }, std::chrono::seconds(5));
}

RunResult Tmux::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"tmux", "-u", "-f", config_, "-S", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  // Without TMUX, tmux cannot take this test for one running inside another server.
  RunOptions options;
  options.env = {"TMUX", "TMUX_PANE"};
  options.time_limit = kPatience;
  return run_program(argv, options);
}

void Tmux::command(const std::vector<std::string>& args) const {
  const RunResult r = tmux(args);
  EXPECT_EQ(r.status, 0) << "tmux " << args.front() << ": " << r.err;
}

::testing::AssertionResult Tmux::start(const std::string& session,
                                       const std::vector<std::string>& argv,
                                       const Terminal& terminal) {
  std::string shell_command = "export TERM=xterm-256color LC_ALL=C.UTF-8;";
  for (const std::string& change : terminal.env) {
    const size_t eq = change.find('=');
    shell_command += eq == std::string::npos ? " unset " + change + ";"
                                             : " export " + change.substr(0, eq) + "=" +
                                                   quoted(change.substr(eq + 1)) + ";";
  }
  // The shell stays to write the program's exit status, which tmux does not always keep for a
  // pane whose program ended (tmux 3.3 can mark it dead before it has collected the status).
  for (const std::string& arg : argv) shell_command += " " + quoted(arg);
  shell_command += "; echo $? >" + quoted(status_file(session));

  std::vector<std::string> args{"new-session", "-d", "-s", session};
  args.insert(args.end(), {"-x", std::to_string(terminal.cols)});
  args.insert(args.end(), {"-y", std::to_string(terminal.rows)});
  if (!terminal.cwd.empty()) args.insert(args.end(), {"-c", terminal.cwd});
  args.push_back(shell_command);
  const RunResult r = tmux(args);
  if (r.status != 0) {
    return ::testing::AssertionFailure() << "tmux cannot start " << session << ": " << r.err;
  }
  return ::testing::AssertionSuccess();
}

void Tmux::keys(const std::string& session, const std::string& names) {
  std::vector<std::string> args{"send-keys", "-t", target(session), "--"};
  std::istringstream words(names);
  for (std::string name; words >> name;) args.push_back(name);
  command(args);
}

void Tmux::type(const std::string& session, const std::string& text) {
  command({"send-keys", "-t", target(session), "-l", "--", text});
}

void Tmux::resize(const std::string& session, int cols, int rows) {
  command({"resize-window", "-t", target(session), "-x", std::to_string(cols), "-y",
           std::to_string(rows)});
}

std::string Tmux::screen(const std::string& session) {
  return tmux({"capture-pane", "-p", "-t", target(session)}).out;
}

std::string Tmux::pane_format(const std::string& session, const std::string& format) {
  std::string out = tmux({"display-message", "-p", "-t", target(session), format}).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string Tmux::wait_for_screen(const std::string& session,
                                  const std::function<bool(const std::string&)>& ready,
                                  std::chrono::milliseconds limit) {
  std::string last;
  (void)wait_until(
      [&] {
        last = screen(session);
        return ready(last);
      },
      limit);
  return last;
}

::testing::AssertionResult Tmux::wait_for(const std::string& session, const std::string& what,
                                          const std::function<bool(const std::string&)>& ready,
                                          std::chrono::milliseconds limit) {
  const std::string last = wait_for_screen(session, ready, limit);
  if (ready(last)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "waited for " << what << " on " << session << "'s screen:\n"
         << last;
}

::testing::AssertionResult Tmux::wait_for_text(const std::string& session, const std::string& text,
                                               std::chrono::milliseconds limit) {
  return wait_for(
      session, "\"" + text + "\"", [&](const std::string& s) { return contains(s, text); }, limit);
}

std::optional<int> Tmux::wait_for_exit(const std::string& session,
                                       std::chrono::milliseconds limit) {
  std::string written;
  // The shell makes the file and then writes the line: only a whole line counts.
  if (!wait_until(
          [&] {
            written = read_file(status_file(session));
            return !written.empty() && written.back() == '\n';
          },
          limit)) {
    return std::nullopt;
  }
  return std::stoi(written);
}

std::vector<std::string> screen_rows(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

}  // namespace test_support
