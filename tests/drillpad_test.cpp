// The drillpad program in a real terminal: tmux runs it on a private server, send-keys types,
// capture-pane reads the screen back. Every wait polls the screen with a time limit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    pclose(pipe);
  }
  return out;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A private tmux server with the program installed in <dir>/bin and started from <dir>/work, so
// that the question files must be found beside the program, not in the current directory.
class Drillpad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    char pattern[] = "/tmp/drillpad-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/bin");
    std::filesystem::create_directories(dir_ + "/work");
    // A copy, not a link: the files belong beside the program's real file.
    std::filesystem::copy_file(DRILLPAD_PATH, program());
    tmux_ = "tmux -f /dev/null -S " + dir_ + "/socket ";
  }
  void TearDown() override {
    if (dir_.empty()) return;
    run(tmux_ + "kill-server 2>/dev/null");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string program() const { return dir_ + "/bin/drillpad"; }
  std::string status_file(const std::string& session) const { return dir_ + "/status-" + session; }

  // Starts the program in its own session of the given size; its exit status lands in a file.
  void start(const std::string& session, const std::string& args, int rows = 25, int cols = 80) {
    const std::string command = "cd " + dir_ + "/work && TERM=xterm-256color " + program() + " " +
                                args + "; echo \\$? > " + status_file(session) + "; sleep 60";
    run(tmux_ + "new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
        " -s " + session + " \"" + command + "\"");
  }
  std::string capture(const std::string& session) {
    return run(tmux_ + "capture-pane -p -t " + session);
  }
  void send(const std::string& session, const std::string& keys) {
    run(tmux_ + "send-keys -t " + session + " " + keys);
  }
  void type(const std::string& session, const std::string& text) {
    run(tmux_ + "send-keys -t " + session + " -l '" + text + "'");
  }

  // Polls for up to about 20 seconds; returns the last screen either way.
  std::string wait_until(const std::string& session,
                         const std::function<bool(const std::string&)>& ready) {
    std::string screen;
    for (int attempt = 0; attempt < 400; ++attempt) {
      screen = capture(session);
      if (ready(screen)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return screen;
  }
  // Waits for `part` on the screen and fails the test (returning false) when it never comes.
  [[nodiscard]] bool expect(const std::string& session, const std::string& part) {
    const std::string screen =
        wait_until(session, [&](const std::string& s) { return contains(s, part); });
    EXPECT_TRUE(contains(screen, part)) << "waiting for \"" << part << "\" in\n" << screen;
    return contains(screen, part);
  }
  // The exit status written after the program ended, or -1 when it did not end in time.
  int exit_status(const std::string& session) {
    for (int attempt = 0; attempt < 400; ++attempt) {
      std::ifstream in(status_file(session));
      int status = -1;
      if (in >> status) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  // The text rows of the question area (screen rows 3-6) and of the answer area (from 19).
  std::string area(const std::string& screen, int top, int count) {
    const auto lines = lines_of(screen);
    std::string out;
    for (int r = top; r < top + count && r < static_cast<int>(lines.size()); ++r) {
      out += lines[static_cast<size_t>(r)] + "\n";
    }
    return out;
  }

  // Ins, question, Tab, answer, End: waits until the status line shows the new number.
  [[nodiscard]] bool add(const std::string& s, int number, const std::string& question,
                         const std::string& answer) {
    send(s, "IC");
    if (!expect(s, "-   " + std::to_string(number))) return false;
    type(s, question);
    send(s, "Tab");
    type(s, answer);
    send(s, "End");
    return expect(s, question) && expect(s, answer);
  }

  std::string dir_;
  std::string tmux_;
};

class DrillpadSession : public Drillpad, public ::testing::WithParamInterface<int> {};

TEST_P(DrillpadSession, AddBrowseDrillScoreDeleteAndFindTheRestAgain) {
  const int rows = GetParam();
  const std::string s = "main";
  start(s, "", rows);
  ASSERT_TRUE(expect(s, "DRILLPAD version"));
  send(s, "Enter");
  ASSERT_TRUE(expect(s, "Enter Class"));
  ASSERT_TRUE(expect(s, "TEST101"));
  send(s, "Enter");
  ASSERT_TRUE(expect(s, "Class: TEST101"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/bin/derira.dat"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/bin/derira.idx"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/work/derira.dat"));

  ASSERT_TRUE(add(s, 1, "first question", "answer one"));
  ASSERT_TRUE(add(s, 2, "second question", "answer two"));
  ASSERT_TRUE(add(s, 3, "third question", "answer three"));

  // Browsing shows each question with its number and an empty answer area.
  struct Step {
    const char* key;
    const char* question;
    const char* number;
  };
  const Step steps[] = {{"Home", "first question", "-   1"},
                        {"NPage", "second question", "-   2"},
                        {"PPage", "first question", "-   1"},
                        {"End", "third question", "-   3"}};
  for (const Step& step : steps) {
    send(s, step.key);
    const std::string screen = wait_until(s, [&](const std::string& sc) {
      return contains(area(sc, 3, 4), step.question) && contains(sc, step.number);
    });
    EXPECT_TRUE(contains(area(screen, 3, 4), step.question)) << step.key << "\n" << screen;
    EXPECT_TRUE(contains(screen, step.number)) << step.key << "\n" << screen;
    EXPECT_FALSE(contains(area(screen, 19, 5), "answer")) << step.key << "\n" << screen;
  }

  // The drill on question 3: the answer appears only after the response.
  send(s, "a");
  type(s, "my guess");
  std::string screen = wait_until(s, [](const std::string& sc) { return contains(sc, "my guess"); });
  EXPECT_FALSE(contains(area(screen, 19, 5), "answer three")) << screen;
  send(s, "End");
  screen = wait_until(s, [&](const std::string& sc) { return contains(area(sc, 19, 5), "answer three"); });
  EXPECT_TRUE(contains(area(screen, 19, 5), "answer three")) << screen;
  send(s, "End");
  ASSERT_TRUE(expect(s, "Correct Answer?"));
  send(s, "Enter");
  screen = wait_until(s, [&](const std::string& sc) {
    return !contains(sc, "Correct Answer?") && !contains(sc, "my guess");
  });
  EXPECT_FALSE(contains(area(screen, 19, 5), "answer three")) << screen;

  send(s, "s");
  ASSERT_TRUE(expect(s, "1/1 = 100.00%"));
  send(s, "Enter");
  ASSERT_TRUE(expect(s, "Keep the Scores?"));
  send(s, "Enter");

  // Delete question 1.
  send(s, "Home");
  screen = wait_until(s, [&](const std::string& sc) { return contains(area(sc, 3, 4), "first question"); });
  send(s, "DC");
  ASSERT_TRUE(expect(s, "Delete This Question?"));
  send(s, "Enter");
  screen = wait_until(s, [&](const std::string& sc) { return contains(sc, "-   0"); });
  EXPECT_FALSE(contains(screen, "first question")) << screen;

  send(s, "Escape");
  EXPECT_EQ(0, exit_status(s));

  // Again, with the class as the argument: no prompt, and the two questions left.
  const std::string again = "again";
  start(again, "test101", rows);
  ASSERT_TRUE(expect(again, "DRILLPAD version"));
  send(again, "Enter");
  ASSERT_TRUE(expect(again, "Class: TEST101"));
  EXPECT_FALSE(contains(capture(again), "Enter Class"));
  send(again, "Home");
  ASSERT_TRUE(expect(again, "second question"));
  EXPECT_TRUE(contains(capture(again), "-   2"));
  send(again, "NPage");
  ASSERT_TRUE(expect(again, "third question"));
  send(again, "Escape");
  EXPECT_EQ(0, exit_status(again));
}

INSTANTIATE_TEST_SUITE_P(Rows, DrillpadSession, ::testing::Values(25, 24),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return "80x" + std::to_string(param.param);
                         });

TEST_F(Drillpad, TwoCopiesShareTheFilesAndAClashOfNumbersIsReported) {
  for (const char* s : {"one", "two"}) {
    start(s, "bio");
    ASSERT_TRUE(expect(s, "DRILLPAD version"));
    send(s, "Enter");
    ASSERT_TRUE(expect(s, "Class: BIO"));
  }
  ASSERT_TRUE(add("one", 1, "from copy one", "one"));

  // The second copy sees the first one's question.
  send("two", "Home");
  ASSERT_TRUE(expect("two", "from copy one"));

  // Both start adding number 2; the first stores it, the second then clashes.
  send("two", "IC");
  ASSERT_TRUE(expect("two", "-   2"));
  ASSERT_TRUE(add("one", 2, "also from one", "x"));
  type("two", "from copy two");
  send("two", "End");
  ASSERT_TRUE(expect("two", "Add question error (2)"));
  send("two", "Enter");

  // The stored number 2 is the first copy's.
  send("two", "End");
  ASSERT_TRUE(expect("two", "also from one"));
  for (const char* s : {"one", "two"}) {
    send(s, "Escape");
    EXPECT_EQ(0, exit_status(s)) << s;
  }
}

TEST_F(Drillpad, ATerminalTooSmallIsRefusedBeforeAnyFileIsMade) {
  start("small", "", 24, 79);
  ASSERT_TRUE(expect("small", "at least 80 columns and 24 rows"));
  EXPECT_EQ(2, exit_status("small"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/bin/derira.dat"));
}

}  // namespace
