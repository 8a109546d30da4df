// The text editor of a text area: a model of the text, its cursor, its marked block, its
// clipboard and its search texts, with no drawing of its own.
//
// The text is a byte string held as lines, split where Enter was pressed; a line never holds a
// line break. Each line is shown as one or more display rows, wrapped by character (not by word)
// so that no row is wider than the line width; a wrapped row is only a display row, never a break
// in the stored text. The column after a full row stays free for the cursor. Tabs in loaded text
// reach the next multiple of the tab width within their row.
//
// Limits are in bytes (line breaks count one each); the cursor moves, deletes and wraps by whole
// characters and display width: UTF-8 characters are edited one at a time (a combining mark goes
// with the character before it; wide characters take two columns), while bytes that are not UTF-8
// are kept unchanged and shown as their code-page-437 glyphs. A character that does not fit whole
// is refused whole, with a tone. Keys arrive as PC key codes; a UTF-8 character typed on the
// terminal arrives as one key per byte (scan code 0, the byte in the low byte) and is gathered
// here before it is inserted.
//
// Marked blocks are half-open: from the mark to the cursor, excluding the character under the
// cursor; a rectangle spans the text lines between the mark and the cursor, both included, and
// the columns from the mark's to the cursor's. Any change of the text drops the mark, and so do
// cut and copy. The clipboard holds one block of any size up to the text's limit (a block is never
// larger), stays with the editor across load(), and starts empty. Search compares bytes exactly:
// it is case-sensitive. The search and replacement texts stay with the editor between searches.
//
// The kit's text area owns one TextEditor, feeds it keys, draws what visible_rows() reports and
// implements EditorHost; a host passed to handle_key need live only for that call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kit/keys.h"

namespace kit {

class EditorHost {  // what the editor asks of the kit around it
 public:
  virtual ~EditorHost() = default;
  virtual void tone() = 0;                               // speaker_tone(1500, 1)
  virtual void show_message(std::string_view text) = 0;  // the area's message line; "" clears it
  virtual KeyCode read_key() = 0;  // one key, for "Replace? Yes, No, Global : "
  virtual void redraw() = 0;       // repaint the area now (before a message waits)
  // Runs the search form: screen row 10, column 20, box_border, printed from
  // "%s  : @fw20[@[50,#]]" with "Search" and, when replace != nullptr, "\n%s : @fw20[@[50,#]]"
  // with "Replace"; the strings are edited in place (at most 50 bytes each). Returns the form's
  // exit code (0 = Esc).
  virtual int run_search_form(std::string& search, std::string* replace) = 0;
};

class TextEditor {
 public:
  static constexpr size_t kDefaultLimit = 998;
  static constexpr int kDefaultTabWidth = 8;

  TextEditor();

  void set_limit(size_t max_bytes);      // text_set_limit: the text's bound in bytes
  void set_line_width(int columns);      // text_set_line_width: wrap before this column
  void set_tab_width(int columns);       // text_set_tab_width: distance of tab stops (at least 1)
  void set_view(int rows, int columns);  // size of the area on the screen (at least 1 x 1)

  // Reads up to the first NUL or buffer_size bytes, at most the limit (never ending inside a
  // UTF-8 character); the cursor goes to the start of the text, the mark is dropped. A null
  // buffer loads the empty text.
  void load(const char* buffer, size_t buffer_size);
  // Writes the text NUL-terminated, without trailing line breaks, cut to buffer_size - 1 bytes
  // (never inside a character). Writes nothing when buffer is null or buffer_size is 0.
  void store(char* buffer, size_t buffer_size) const;

  bool handle_key(KeyCode key, EditorHost& host);  // true when the editor used the key
  // text_move_cursor: `rows` display rows down (negative: up), keeping the column as far as the
  // row is long and stopping at the first and last row; then `columns` characters right (negative:
  // left), across line ends. Never leaves the text; the view scrolls to keep the cursor visible.
  void move_cursor(int rows, int columns);

  // Drawing: the visible part, row by row, as cells.
  struct Cell {
    char32_t glyph;  // 0x20 for blank; the right half of a wide character is 0
    bool marked;
  };
  std::vector<std::vector<Cell>> visible_rows() const;  // exactly view rows x view columns
  int cursor_view_row() const;
  int cursor_view_col() const;

  // The whole text, lines joined by '\n', as it stands (trailing line breaks included).
  std::string text() const;
  size_t size_bytes() const;
  bool marking() const { return mark_ != Mark::kNone; }

 private:
  enum class Mark { kNone, kRunning, kRectangle };
  struct Pos {  // a place in the text: a line and a byte offset in it, on a character boundary
    size_t line = 0;
    size_t byte = 0;
    friend bool operator==(const Pos&, const Pos&) = default;
    friend auto operator<=>(const Pos&, const Pos&) = default;
  };
  struct Row;  // one display row, computed from the text (text_editor.cpp)

  std::vector<Row> layout() const;
  int wrap_width() const;
  size_t row_of(const std::vector<Row>& rows, Pos at, int* column) const;
  Pos pos_in_row(const Row& row, int column) const;
  void lay_out_line(size_t line, std::vector<Row>* rows) const;
  int line_column(Pos at) const;
  size_t byte_at_column(size_t line, int column, int* missing) const;
  void follow_cursor();
  void snap_cursor();
  size_t cluster_before(Pos at) const;
  size_t cluster_after(Pos at) const;
  Pos step(Pos at, int characters) const;

  bool fits(size_t added_bytes) const { return size_bytes() + added_bytes <= limit_; }
  Pos insert_text(Pos at, std::string_view bytes);
  void erase(Pos from, Pos to);
  std::string text_between(Pos from, Pos to) const;
  bool is_boundary(size_t line, size_t byte) const;

  void insert_typed(std::string_view bytes, EditorHost* host);
  void take_byte(unsigned char byte, EditorHost& host);
  void flush_pending(EditorHost* host);
  void toggle_mark(Mark kind);
  bool block_rectangle(size_t* first_line, size_t* last_line, int* first_col, int* last_col) const;
  std::pair<size_t, size_t> rectangle_bytes(size_t line, int first_col, int last_col) const;
  void take_block(bool to_clipboard, bool remove);
  void paste(EditorHost& host);
  void page(int direction);
  bool find(Pos from, Pos* found) const;
  void search(EditorHost& host, bool continue_after_cursor);
  void search_and_replace(EditorHost& host);

  std::vector<std::string> lines_;
  Pos cursor_;
  size_t top_row_ = 0;  // first display row in view
  size_t limit_ = kDefaultLimit;
  int line_width_ = 79;
  int tab_width_ = kDefaultTabWidth;
  int view_rows_ = 1;
  int view_cols_ = 80;

  Mark mark_ = Mark::kNone;
  Pos anchor_;
  std::string clipboard_;
  bool clipboard_filled_ = false;
  bool clipboard_rectangle_ = false;

  std::string search_text_;
  std::string replace_text_;
  bool at_search_hit_ = false;     // the cursor stands where the last Alt-S left it
  bool message_standing_ = false;  // a message outlives its command ("Pattern not found.")

  std::string pending_;  // bytes of a UTF-8 character being typed
};

}  // namespace kit
