// The text editor of a text area: a model of the text, its cursor, its marked block and its
// clipboard, with no drawing of its own.
//
// The text is a byte string held as lines (split where Enter was pressed; a line never holds a
// line break). Each line is shown as one or more display rows, wrapped by character before the
// line width; a wrapped row is only a display row, never a break in the stored text. Limits are
// in bytes; the cursor moves, deletes and wraps by whole characters and by display width, so
// UTF-8 text is edited a character at a time while bytes that are not UTF-8 are kept unchanged
// and shown as their code-page-437 glyphs.
//
// The kit's text area owns one TextEditor, feeds it keys, draws what visible_rows() reports and
// implements EditorHost for the tone, the message line, nested key reads and the search form.
// The host passed to handle_key must stay valid for that call only. Search is case-sensitive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "screens/kit/keys.h"

namespace kit {

class EditorHost {  // what the editor asks of the kit around it
 public:
  virtual ~EditorHost() = default;
  virtual void tone() = 0;                               // speaker_tone(1500, 1)
  virtual void show_message(std::string_view text) = 0;  // the area's message line; "" clears it
  virtual KeyCode read_key() = 0;                        // one key, for "Replace? Yes, No, Global : "
  virtual void redraw() = 0;                             // repaint the area now (before a message waits)
  // Runs the search form: screen row 10, column 20, box_border, printed from
  // "%s  : @fw20[@[50,#]]" with "Search" and, when replace != nullptr, "\n%s : @fw20[@[50,#]]"
  // with "Replace"; the strings are edited in place (at most 50 bytes each). Returns the form's
  // exit code (0 = Esc).
  virtual int run_search_form(std::string& search, std::string* replace) = 0;
};

class TextEditor {
 public:
  static constexpr size_t kDefaultLimit = 998;
  static constexpr int kDefaultTabWidth = 4;
  // The clipboard holds at most one area's worth of text.
  static constexpr size_t kClipboardCapacity = 998;

  TextEditor();

  void set_limit(size_t max_bytes);      // text_set_limit: the text's bound in bytes
  void set_line_width(int columns);      // text_set_line_width: wrap before this column
  void set_tab_width(int columns);       // text_set_tab_width: distance of tab stops
  void set_view(int rows, int columns);  // size of the area on the screen

  // Reads up to the first NUL or buffer_size bytes, at most the limit; the cursor goes to the
  // start of the text, the mark is dropped. A null buffer loads the empty text.
  void load(const char* buffer, size_t buffer_size);
  // Writes the text NUL-terminated, without a trailing line break, cut to buffer_size - 1 bytes
  // (never inside a character). Writes nothing when buffer_size is 0.
  void store(char* buffer, size_t buffer_size) const;

  bool handle_key(KeyCode key, EditorHost& host);  // true when the editor used the key
  void move_cursor(int rows, int columns);         // text_move_cursor: never leaves the text

  // Drawing: the visible part, row by row, as cells.
  struct Cell {
    char32_t glyph;  // 0x20 for blank; the right half of a wide character is 0
    bool marked;
  };
  std::vector<std::vector<Cell>> visible_rows() const;  // exactly view rows x view columns
  int cursor_view_row() const;
  int cursor_view_col() const;

  // The whole text, lines joined by '\n' (what store() writes, unbounded).
  std::string text() const;
  size_t size_bytes() const;

 private:
  std::vector<std::string> lines_;
  size_t limit_ = kDefaultLimit;
  int line_width_ = 80;
  int tab_width_ = kDefaultTabWidth;
  int view_rows_ = 1;
  int view_cols_ = 80;
};

}  // namespace kit
