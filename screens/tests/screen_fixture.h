// Shared fixture of the screen tests: a kit over an in-memory screen, zeroed screen buffers, the
// main screen reset, a fake command table, and helpers that read the screen back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kit/form.h"
#include "kit/kit.h"
#include "kit/memory_terminal.h"
#include "kit/pc_keys.h"
#include "kit/utf8.h"
#include "screens/main_screen.h"
#include "screens/screen_buffers.h"
#include "screens/tests/fake_commands.h"

namespace screens::testing {

using Keys = std::vector<kit::KeyCode>;

inline Keys typed(std::string_view text) {
  return kit::keys_for_text(text);
}
inline Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}
// `count` medium-shade characters, as the title bars show them.
inline std::string shade(int count) {
  return repeat("\u2592", count);
}

class ScreenTest : public ::testing::Test {
 protected:
  explicit ScreenTest(int rows = 25, int cols = 80) : screen(rows, cols), kit_(screen) {
    main_screen = {};
  }
  // The kit destroys what is left of the screen objects; only the handles must go.
  ~ScreenTest() override { main_screen = {}; }

  // Start-up as the program does it: the class, the menu bar, the main screen, the bar painted.
  void build(const char* class_code = "TEST101") {
    const size_t length = std::min(std::strlen(class_code), sizeof buffers.class_code - 1);
    std::memcpy(buffers.class_code, class_code, length);
    create_menu_bar();
    build_main_screen(buffers);
    kit::form_repaint(main_screen.menu_bar, kRepaintAll);
  }
  // Runs the menu bar on the fake commands until Esc leaves it.
  void run_bar() { run_menu_bar(commands.table); }

  void script(const Keys& keys) {
    for (kit::KeyCode key : keys) screen.add_key(key);
  }

  // Row `row` from column `col`, `count` columns (to the end by default), as UTF-8.
  std::string text(int row, int col = 0, int count = -1) const {
    std::string out;
    const int end = count < 0 ? screen.cols() : std::min(col + count, screen.cols());
    for (int c = col; c < end; ++c) {
      const char32_t ch = screen.cell(row, c).ch;
      if (ch != 0) out += kit::encode_utf8(ch);
    }
    return out;
  }
  std::string screen_text() const {
    std::string out;
    for (int r = 0; r < screen.rows(); ++r) out += text(r) + "\n";
    return out;
  }
  uint8_t attr(int row, int col) const { return screen.cell(row, col).attr; }
  // The first column of the run whose attribute differs, or -1 when all have `expected`.
  int attr_mismatch(int row, int col, int count, uint8_t expected) const {
    for (int c = col; c < col + count; ++c) {
      if (attr(row, c) != expected) return c;
    }
    return -1;
  }

  kit::MemoryTerminal screen;
  ScreenBuffers buffers{};
  FakeCommands commands;

 private:
  kit::Kit kit_;
};

}  // namespace screens::testing
