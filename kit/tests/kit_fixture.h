// Shared fixture of the kit tests: a kit over an 80x25 in-memory screen, and helpers that read
// the screen back as UTF-8 rows, attribute runs and the cursor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/memory_terminal.h"
#include "kit/utf8.h"

namespace kit::testing {

class KitTest : public ::testing::Test {
 protected:
  explicit KitTest(int rows = 25, int cols = 80) : screen(rows, cols), kit(screen) {}

  // Row `row` of the screen from column `col`, `count` columns (all by default), as UTF-8.
  std::string text(int row, int col = 0, int count = -1) const {
    std::string out;
    const int end = count < 0 ? screen.cols() : std::min(col + count, screen.cols());
    for (int c = col; c < end; ++c) {
      const char32_t ch = screen.cell(row, c).ch;
      if (ch != 0) out += encode(ch);
    }
    return out;
  }
  // The whole screen, rows joined by newlines, trailing blanks of each row dropped.
  std::string screen_text() const {
    std::string out;
    for (int r = 0; r < screen.rows(); ++r) {
      std::string line = text(r);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
    return out;
  }
  uint8_t attr(int row, int col) const { return screen.cell(row, col).attr; }
  // True when every cell of the run has the attribute.
  bool attr_run(int row, int col, int count, uint8_t expected) const {
    for (int c = col; c < col + count; ++c) {
      if (attr(row, c) != expected) return false;
    }
    return true;
  }
  void type(std::string_view keys) { screen.add_text(keys); }

  MemoryTerminal screen;
  Kit kit;

 private:
  static std::string encode(char32_t ch) { return encode_utf8(ch); }
};

}  // namespace kit::testing
