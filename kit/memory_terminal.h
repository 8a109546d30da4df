// An in-memory terminal for tests.
//
// Holds a grid of cells that shows what the last flush() showed, the cursor, a count of bells
// and a scripted queue of events (keys and resizes). When the script runs out, every further
// read returns Esc, so a test whose script is too short ends its forms instead of hanging; such
// reads are counted in extra_reads(). A script may hold checks: functions run when the reader
// reaches them, to look at the screen in the middle of a run.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/terminal.h"

namespace kit {

class MemoryTerminal : public Terminal {
 public:
  MemoryTerminal(int rows = 25, int cols = 80);

  int rows() const override { return rows_; }
  int cols() const override { return cols_; }
  void put(int row, int col, Cell cell) override;
  void set_cursor(int row, int col, int style) override;
  void flush() override;
  TermEvent read_event() override;
  void bell() override { ++bells_; }
  void close() override { closed_ = true; }

  // The script.
  void add_key(KeyCode key) { script_.push_back({TermEvent::Kind::kKey, key, 0, 0, {}}); }
  void add_keys(std::initializer_list<KeyCode> keys);
  // Typed text: one PC key code per ASCII character, one code per byte above 0x7F.
  void add_text(std::string_view text);
  // The screen takes the new size when this event is read.
  void add_resize(int rows, int cols) {
    script_.push_back({TermEvent::Kind::kResize, 0, rows, cols, {}});
  }
  // Runs `check` when the reader gets here, then goes on with the next event.
  void add_check(std::function<void()> check) {
    script_.push_back({TermEvent::Kind::kKey, 0, 0, 0, std::move(check)});
  }
  // Records the text of a row at every flush that changes it.
  void watch_row(int row) { watched_row_ = row; }
  const std::vector<std::string>& watched() const { return watched_; }
  size_t pending_events() const { return script_.size(); }
  int extra_reads() const { return extra_reads_; }

  // What the last flush showed.
  const Cell& cell(int row, int col) const {
    return shown_[static_cast<size_t>(row * cols_ + col)];
  }
  // One row as UTF-8 text; the right halves of wide characters are left out.
  std::string row_text(int row) const;
  // The attribute of every cell in a row, one byte each.
  std::vector<uint8_t> row_attrs(int row) const;
  int cursor_row() const { return shown_cursor_row_; }
  int cursor_col() const { return shown_cursor_col_; }
  int cursor_style() const { return shown_cursor_style_; }
  int bells() const { return bells_; }
  int flushes() const { return flushes_; }
  bool closed() const { return closed_; }

 private:
  struct Scripted {
    TermEvent::Kind kind;
    KeyCode key;
    int rows;
    int cols;
    std::function<void()> check;
  };
  int rows_;
  int cols_;
  std::vector<Cell> frame_;
  std::vector<Cell> shown_;
  int cursor_row_ = 0, cursor_col_ = 0, cursor_style_ = 0;
  int shown_cursor_row_ = 0, shown_cursor_col_ = 0, shown_cursor_style_ = 0;
  std::deque<Scripted> script_;
  int extra_reads_ = 0;
  int bells_ = 0;
  int flushes_ = 0;
  bool closed_ = false;
  int watched_row_ = -1;
  std::vector<std::string> watched_;
};

}  // namespace kit
