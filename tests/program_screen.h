// Where the drillpad program's screen shows what, for the tests that read it under tmux: the
// question area is rows 3-6, the answer area begins at row 19, and the status line shows the
// question number in a four-column field.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/tmux.h"

namespace program_screen {

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// `count` rows of the screen from row `top`.
inline std::string area(const std::string& screen, int top, int count) {
  const std::vector<std::string> rows = test_support::screen_rows(screen);
  std::string out;
  for (int r = top; r < top + count && r < static_cast<int>(rows.size()); ++r) {
    out += rows[static_cast<size_t>(r)] + "\n";
  }
  return out;
}
inline std::string question_area(const std::string& screen) {
  return area(screen, 3, 4);
}
inline std::string answer_area(const std::string& screen) {
  return area(screen, 19, 5);
}

// The status line's question number as its four-column field shows it: "-   3", "-  12".
inline std::string number_shown(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "-%4d", number);
  return text;
}

}  // namespace program_screen
