// The terminal seam of the screen kit.
//
// A Terminal is a grid of cells (a character and a PC attribute byte), a cursor, a bell and a
// keyboard that yields PC key codes. Two implementations exist: the ncursesw backend of the real
// program (make_curses_terminal, the only code that includes curses) and MemoryTerminal for
// tests. Everything above this seam draws into the kit's own cell model and hands finished
// frames to the terminal, so a resize is answered by drawing the model again at the new size.
//
// Ownership: whoever creates a terminal owns it; the kit only borrows it. A caller must call
// close() (or destroy the terminal) to give the screen back; close() may be called twice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kit/keys.h"

namespace kit {

// One screen cell. `ch` 0 marks the right half of a double-width character drawn in the cell to
// its left.
struct Cell {
  char32_t ch = U' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// What the keyboard reader returns: a key, or the news that the screen changed size.
struct TermEvent {
  enum class Kind { kKey, kResize };
  Kind kind = Kind::kKey;
  KeyCode key = 0;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  virtual int rows() const = 0;
  virtual int cols() const = 0;
  // Places one cell of the next frame; cells outside the grid are ignored.
  virtual void put(int row, int col, Cell cell) = 0;
  // Cursor of the next frame. Style 0 hides it, 1 is the normal and 2 the block cursor.
  virtual void set_cursor(int row, int col, int style) = 0;
  // Shows the frame built by put and set_cursor.
  virtual void flush() = 0;
  // Blocks until a key arrives or the size changes.
  virtual TermEvent read_event() = 0;
  virtual void bell() = 0;
  // Gives the screen back to the shell as it was before the kit started.
  virtual void close() = 0;
};

// The ncursesw backend. Initialises curses on the controlling terminal; returns null when the
// terminal cannot be set up (no TERM, not a terminal).
std::unique_ptr<Terminal> make_curses_terminal();

// Why the ncursesw backend cannot work here, in words ("standard input is not a terminal",
// "TERM is not set", "needs a terminal that can place the cursor (TERM=dumb)", ...), or empty
// when it can. Looks only: draws nothing and leaves no curses state behind, so a program can
// ask before it touches anything else.
std::string curses_terminal_problem();

}  // namespace kit
