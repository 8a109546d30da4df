// Key translation of both backends, and the ncursesw backend in a real terminal under tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kit/curses_terminal.h"
#include "kit/keys.h"
#include "kit/pc_keys.h"

namespace kit {
namespace {

TEST(PcKeysTest, TypedBytesBecomePcKeyCodes) {
  struct Case {
    uint8_t byte;
    KeyCode key;
  };
  const Case cases[] = {
      {'a', 0x1E61}, {'A', 0x1E41}, {'s', 0x1F73}, {'1', 0x0231}, {'!', 0x0221}, {' ', 0x3920},
      {'-', 0x0C2D}, {'+', 0x0D2B}, {'/', 0x352F}, {'\r', kKeyEnter}, {'\n', kKeyEnter},
      {'\t', kKeyTab}, {0x08, kKeyBackspace}, {0x7F, kKeyBackspace}, {0x1B, kKeyEsc},
      {0x01, 0x1E01},  // Ctrl-A
      {0xC3, 0x00C3}, {0xA9, 0x00A9},  // bytes of UTF-8 characters come one by one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_for_byte(c.byte), c.key) << "byte " << int(c.byte);
  }
  // The plain "-" and "+" are characters, not the keypad keys.
  EXPECT_NE(key_for_byte('-'), kKeyPadMinus);
  EXPECT_NE(key_for_byte('+'), kKeyPadPlus);
  EXPECT_TRUE(is_printable_key(key_for_byte('-')));
}

TEST(PcKeysTest, AltLetters) {
  EXPECT_EQ(alt_key_for('m'), kKeyAltM);
  EXPECT_EQ(alt_key_for('M'), kKeyAltM);
  EXPECT_EQ(alt_key_for('c'), kKeyAltC);
  EXPECT_EQ(alt_key_for('s'), kKeyAltS);
  EXPECT_EQ(alt_key_for('r'), kKeyAltR);
  EXPECT_EQ(alt_key_for('1'), 0);
}

TEST(CursesKeysTest, TerminalCodesBecomePcKeyCodes) {
  CursesKeyCodes codes{1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 2000, {}};
  codes.extra[3000] = kKeyCtrlHome;
  codes.extra[3001] = kKeyPadMinus;
  struct Case {
    int code;
    KeyCode key;
  };
  const Case cases[] = {
      {1001, kKeyUp},    {1002, kKeyDown},     {1003, kKeyLeft},     {1004, kKeyRight},
      {1005, kKeyHome},  {1006, kKeyEnd},      {1007, kKeyPgUp},     {1008, kKeyPgDn},
      {1009, kKeyIns},   {1010, kKeyDel},      {1011, kKeyShiftTab}, {1012, kKeyEnter},
      {1013, kKeyBackspace}, {2001, kKeyF1},   {2003, kKeyF3},       {2010, kKeyF10},
      {2011, 0},         {3000, kKeyCtrlHome}, {3001, kKeyPadMinus}, {'x', 0x2D78},
      {0xE9, 0x00E9},    {4000, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(translate_curses_key(c.code, codes), c.key) << "code " << c.code;
}

// ---- The demo under tmux ----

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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TmuxDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    char pattern[] = "/tmp/kit_tmux_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    tmux_ = "TERM=xterm-256color tmux -f /dev/null -S " + dir_ + "/socket ";
  }
  void TearDown() override {
    if (dir_.empty()) return;
    run(tmux_ + "kill-server 2>/dev/null");
    run("rm -rf " + dir_);
  }

  std::string capture() { return run(tmux_ + "capture-pane -p -t demo"); }
  void send(const std::string& keys) { run(tmux_ + "send-keys -t demo " + keys); }

  // Waits (up to about 10 seconds) until the screen satisfies the condition; returns the last
  // screen seen either way, so that a failing check prints what was there.
  std::string wait_for(const std::function<bool(const std::vector<std::string>&)>& ready) {
    std::string screen;
    for (int attempt = 0; attempt < 200; ++attempt) {
      screen = capture();
      if (ready(lines_of(screen))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return screen;
  }
  static bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  std::string wait_for_text(const std::string& part) {
    return wait_for([&](const std::vector<std::string>& lines) {
      for (const auto& line : lines) {
        if (contains(line, part)) return true;
      }
      return false;
    });
  }
  std::string last_line(const std::string& screen) {
    const auto lines = lines_of(screen);
    return lines.empty() ? "" : lines.back();
  }

  std::string dir_;
  std::string tmux_;
};

TEST_F(TmuxDemo, RunsAFormInARealTerminal) {
  const std::string result = dir_ + "/result";
  run(tmux_ + "new-session -d -x 80 -y 25 -s demo 'TERM=xterm-256color " KIT_DEMO_PATH " " + result +
      "; echo DEMO-EXITED; sleep 60'");
  std::string screen = wait_for_text("TEST101");
  auto lines = lines_of(screen);
  ASSERT_GE(lines.size(), 12u) << screen;
  EXPECT_EQ(lines[0].rfind("▒▒▒▒▒▒▒▒ Kit demo ▒▒▒▒▒▒▒▒", 0), 0u) << screen;
  EXPECT_EQ(lines[9], "                             ┌────────────────────┐") << screen;
  EXPECT_EQ(lines[10], "                             │Enter Name          │") << screen;
  EXPECT_EQ(lines[11], "                             │TEST101             │") << screen;

  // Keys as the terminal sends them: F5 and then the key shows its PC code on the message line.
  struct KeyCase {
    const char* tmux_key;
    const char* shown;
  };
  const KeyCase keys[] = {
      {"M-m", "key 3200"},  {"C-Home", "key 7700"}, {"C-End", "key 7500"}, {"BTab", "key 0F00"},
      {"Escape", "key 011B"}, {"KP-", "key 4A2D"},  {"KP+", "key 4E2B"},  {"F10", "key 4400"},
      {"Home", "key 4700"}, {"End", "key 4F00"},    {"PgUp", "key 4900"}, {"NPage", "key 5100"},
      {"IC", "key 5200"},   {"DC", "key 5300"},     {"Up", "key 4800"},   {"BSpace", "key 0E08"},
  };
  for (const KeyCase& k : keys) {
    send(std::string("F5 ") + k.tmux_key);
    screen = wait_for([&](const std::vector<std::string>& l) { return !l.empty() && contains(l.back(), k.shown); });
    EXPECT_TRUE(contains(last_line(screen), k.shown)) << k.tmux_key << "\n" << screen;
  }

  // UTF-8 typing: the first character clears the field, Left and Backspace work by characters.
  send("-l 'xyé'");
  send("Left BSpace");
  screen = wait_for_text("│xé ");
  EXPECT_TRUE(contains(screen, "│xé                  │")) << screen;

  // A resize redraws everything at the new size: the message line moves to the new last row.
  run(tmux_ + "resize-window -t demo -x 100 -y 30");
  screen = wait_for([](const std::vector<std::string>& l) { return l.size() == 30 && contains(l[29], "key 0E08"); });
  lines = lines_of(screen);
  ASSERT_EQ(lines.size(), 30u) << screen;
  EXPECT_TRUE(contains(lines[29], "key 0E08")) << screen;
  EXPECT_FALSE(contains(lines[24], "key")) << screen;
  EXPECT_EQ(lines[0].rfind("▒▒▒▒▒▒▒▒ Kit demo", 0), 0u) << screen;

  send("Enter");
  screen = wait_for_text("Got: xé");
  EXPECT_TRUE(contains(screen, "│Got: xé             │")) << screen;
  send("Enter");
  screen = wait_for_text("DEMO-EXITED");
  // The screen is given back: the kit's screen is gone, the shell's lines are there.
  EXPECT_TRUE(contains(screen, "demo done: xé")) << screen;
  EXPECT_FALSE(contains(screen, "Kit demo")) << screen;
  std::ifstream in(result);
  std::string typed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(typed, "xé");
}

}  // namespace
}  // namespace kit
