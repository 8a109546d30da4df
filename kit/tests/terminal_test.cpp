// Key translation of both backends, and the ncursesw backend in a real terminal under tmux.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kit/curses_terminal.h"
#include "kit/keys.h"
#include "kit/pc_keys.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace kit {
namespace {

TEST(PcKeysTest, TypedBytesBecomePcKeyCodes) {
  struct Case {
    uint8_t byte;
    KeyCode key;
  };
  const Case cases[] = {
      {'a', 0x1E61},         {'A', 0x1E41},         {'s', 0x1F73},     {'1', 0x0231},
      {'!', 0x0221},         {' ', 0x3920},         {'-', 0x0C2D},     {'+', 0x0D2B},
      {'/', 0x352F},         {'\r', kKeyEnter},     {'\n', kKeyEnter}, {'\t', kKeyTab},
      {0x08, kKeyBackspace}, {0x7F, kKeyBackspace}, {0x1B, kKeyEsc},   {0x01, 0x1E01},  // Ctrl-A
      {0xC3, 0x00C3},        {0xA9, 0x00A9},  // bytes of UTF-8 characters come one by one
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
  CursesKeyCodes codes{1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008,
                       1009, 1010, 1011, 1012, 1013, 2000, {}};
  codes.extra[3000] = kKeyCtrlHome;
  codes.extra[3001] = kKeyPadMinus;
  struct Case {
    int code;
    KeyCode key;
  };
  const Case cases[] = {
      {1001, kKeyUp},
      {1002, kKeyDown},
      {1003, kKeyLeft},
      {1004, kKeyRight},
      {1005, kKeyHome},
      {1006, kKeyEnd},
      {1007, kKeyPgUp},
      {1008, kKeyPgDn},
      {1009, kKeyIns},
      {1010, kKeyDel},
      {1011, kKeyShiftTab},
      {1012, kKeyEnter},
      {1013, kKeyBackspace},
      {2001, kKeyF1},
      {2003, kKeyF3},
      {2010, kKeyF10},
      {2011, 0},
      {3000, kKeyCtrlHome},
      {3001, kKeyPadMinus},
      {'x', 0x2D78},
      {0xE9, 0x00E9},
      {4000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(translate_curses_key(c.code, codes), c.key) << "code " << c.code;
}

// ---- The demo under tmux ----

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class TmuxDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  }

  // Waits until the screen's rows satisfy the condition; returns the last screen seen either
  // way, so that the checks after the wait print what was there.
  std::string wait_for(const std::function<bool(const std::vector<std::string>&)>& ready) {
    return tmux_.wait_for_screen("demo", [&](const std::string& screen) {
      return ready(test_support::screen_rows(screen));
    });
  }
  static std::string last_line(const std::string& screen) {
    const auto lines = test_support::screen_rows(screen);
    return lines.empty() ? "" : lines.back();
  }

  test_support::TempDir dir_{"kit-tmux"};
  test_support::Tmux tmux_;
};

TEST_F(TmuxDemo, RunsAFormInARealTerminal) {
  const std::string result = dir_.file("result");
  ASSERT_TRUE(tmux_.start("demo", {KIT_DEMO_PATH, result}));

  // The first screen: the wait ends when every one of these rows is drawn.
  struct Row {
    size_t row;
    std::string text;
    bool whole;  // the row is exactly the text, not only its beginning
  };
  const Row first_screen[] = {
      {0, "▒▒▒▒▒▒▒▒ Kit demo ▒▒▒▒▒▒▒▒", false},
      {9, "                             ┌────────────────────┐", true},
      {10, "                             │Enter Name          │", true},
      {11, "                             │TEST101             │", true},
  };
  const auto drawn = [](const std::vector<std::string>& lines, const Row& r) {
    return r.row < lines.size() &&
           (r.whole ? lines[r.row] == r.text : lines[r.row].rfind(r.text, 0) == 0);
  };
  std::string screen = wait_for([&](const std::vector<std::string>& lines) {
    for (const Row& r : first_screen) {
      if (!drawn(lines, r)) return false;
    }
    return true;
  });
  for (const Row& r : first_screen) {
    EXPECT_TRUE(drawn(test_support::screen_rows(screen), r)) << "row " << r.row << "\n" << screen;
  }

  // Keys as the terminal sends them: F5 and then the key shows its PC code on the message line.
  struct KeyCase {
    const char* tmux_key;
    const char* shown;
  };
  const KeyCase keys[] = {
      {"M-m", "key 3200"},    {"C-Home", "key 7700"}, {"C-End", "key 7500"}, {"BTab", "key 0F00"},
      {"Escape", "key 011B"}, {"KP-", "key 4A2D"},    {"KP+", "key 4E2B"},   {"F10", "key 4400"},
      {"Home", "key 4700"},   {"End", "key 4F00"},    {"PgUp", "key 4900"},  {"NPage", "key 5100"},
      {"IC", "key 5200"},     {"DC", "key 5300"},     {"Up", "key 4800"},    {"BSpace", "key 0E08"},
  };
  for (const KeyCase& k : keys) {
    tmux_.keys("demo", std::string("F5 ") + k.tmux_key);
    screen = wait_for([&](const std::vector<std::string>& l) {
      return !l.empty() && contains(l.back(), k.shown);
    });
    EXPECT_TRUE(contains(last_line(screen), k.shown)) << k.tmux_key << "\n" << screen;
  }

  // UTF-8 typing: the first character clears the field, Left and Backspace work by characters.
  tmux_.type("demo", "xyé");
  tmux_.keys("demo", "Left BSpace");
  EXPECT_TRUE(tmux_.wait_for_text("demo", "│xé                  │"));

  // A resize redraws everything at the new size: the message line moves to the new last row.
  tmux_.resize("demo", 100, 30);
  const auto redrawn = [](const std::vector<std::string>& l) {
    return l.size() == 30 && contains(l[29], "key 0E08") && !contains(l[24], "key") &&
           l[0].rfind("▒▒▒▒▒▒▒▒ Kit demo", 0) == 0;
  };
  screen = wait_for(redrawn);
  EXPECT_TRUE(redrawn(test_support::screen_rows(screen))) << screen;

  tmux_.keys("demo", "Enter");
  EXPECT_TRUE(tmux_.wait_for_text("demo", "│Got: xé             │"));
  tmux_.keys("demo", "Enter");
  EXPECT_EQ(tmux_.wait_for_exit("demo"), 0);
  // The screen is given back: the kit's screen is gone, the line the demo prints after it is there.
  EXPECT_TRUE(tmux_.wait_for("demo", "the screen given back", [](const std::string& s) {
    return contains(s, "demo done: xé") && !contains(s, "Kit demo");
  }));
  std::ifstream in(result);
  std::string typed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(typed, "xé");
}

}  // namespace
}  // namespace kit
