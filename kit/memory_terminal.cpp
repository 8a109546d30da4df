/*
 * Plays a terminal from two grids: put and set_cursor change the one being drawn, and flush copies
 * it to the one that cell, row_text and row_attrs read, so a test sees only what was flushed.
 * read_event takes the next event from the script and runs the checks it meets on the way.
 */
#include "kit/memory_terminal.h"

#include "kit/pc_keys.h"
#include "kit/utf8.h"

namespace kit {

MemoryTerminal::MemoryTerminal(int rows, int cols)
    : rows_(rows),
      cols_(cols),
      frame_(static_cast<size_t>(rows * cols)),
      shown_(static_cast<size_t>(rows * cols)) {}

void MemoryTerminal::put(int row, int col, Cell cell) {
  if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return;
  frame_[static_cast<size_t>(row * cols_ + col)] = cell;
}

void MemoryTerminal::set_cursor(int row, int col, int style) {
  cursor_row_ = row;
  cursor_col_ = col;
  cursor_style_ = style;
}

void MemoryTerminal::flush() {
  shown_ = frame_;
  shown_cursor_row_ = cursor_row_;
  shown_cursor_col_ = cursor_col_;
  shown_cursor_style_ = cursor_style_;
  ++flushes_;
  if (watched_row_ >= 0 && watched_row_ < rows_) {
    std::string now = row_text(watched_row_);
    // Compared with the last entry only, so a row that goes A, B, A is recorded three times.
    if (watched_.empty() || watched_.back() != now) watched_.push_back(std::move(now));
  }
}

TermEvent MemoryTerminal::read_event() {
  while (!script_.empty() && script_.front().check) {
    const std::function<void()> check = std::move(script_.front().check);
    // Taken off the script before it runs, so a check may itself add events at the end.
    script_.pop_front();
    check();
  }
  if (script_.empty()) {
    ++extra_reads_;
    return {TermEvent::Kind::kKey, kKeyEsc};
  }
  Scripted next = script_.front();
  script_.pop_front();
  if (next.kind == TermEvent::Kind::kResize) {
    // The new size counts from here on. Both grids start again with default cells, which is what a
    // test reads until the next flush.
    rows_ = next.rows;
    cols_ = next.cols;
    frame_.assign(static_cast<size_t>(rows_ * cols_), Cell{});
    shown_.assign(static_cast<size_t>(rows_ * cols_), Cell{});
    return {TermEvent::Kind::kResize, 0};
  }
  return {TermEvent::Kind::kKey, next.key};
}

void MemoryTerminal::add_keys(std::initializer_list<KeyCode> keys) {
  for (KeyCode key : keys) add_key(key);
}

void MemoryTerminal::add_text(std::string_view text) {
  for (KeyCode key : keys_for_text(text)) add_key(key);
}

std::string MemoryTerminal::row_text(int row) const {
  std::string text;
  for (int col = 0; col < cols_; ++col) {
    const char32_t ch = cell(row, col).ch;
    if (ch != 0) text += encode_utf8(ch);
  }
  return text;
}

std::vector<uint8_t> MemoryTerminal::row_attrs(int row) const {
  std::vector<uint8_t> attrs;
  for (int col = 0; col < cols_; ++col) attrs.push_back(cell(row, col).attr);
  return attrs;
}

}  // namespace kit
