/*
 * Edits a text held as a list of lines and works out which display rows those lines fill. A key
 * enters through handle_key, which completes or flushes a half-typed character, changes the lines,
 * cursor or mark, and finally scrolls the view to the cursor. Rows are not stored: layout()
 * rebuilds them from the lines whenever a column, a row or the screen is needed, so an edit has no
 * cached layout to update. Edits work on byte offsets, and snap_cursor() then moves the cursor out
 * of a character that the edit has formed around it. Typing, Enter, paste and replacement ask
 * fits() first, because insert_text() itself checks no limit.
 */
#include "kit/text_editor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kit/utf8.h"
#include "text/utf8.h"

namespace kit {

namespace {

// One character as the editor sees it: a glyph with the zero-width marks that follow it, or a
// tab. The cursor only ever stands at the start of a cluster or at the end of a line.
struct Cluster {
  // Byte offsets in the line, with end exclusive; a cluster's end is the next one's begin.
  size_t begin;
  size_t end;
  char32_t glyph;
  int width;  // display columns; a tab's width depends on where it stands
  bool tab;
};

// A zero-width glyph extends the cluster before it, so a letter of 1 byte followed by a combining
// mark of 2 bytes is one cluster covering bytes 0 to 3. The loop moves on by the byte count that
// decode_glyph reports.
std::vector<Cluster> clusters_of(std::string_view line) {
  std::vector<Cluster> out;
  for (size_t at = 0; at < line.size();) {
    if (line[at] == '\t') {
      out.push_back({at, at + 1, 0x20, 0, true});
      ++at;
      continue;
    }
    const Glyph g = decode_glyph(line, at);
    const size_t next = at + static_cast<size_t>(g.bytes);
    // A mark at the start of the line or right after a tab has no letter to join, so it becomes a
    // cluster of its own with width 0.
    if (g.width == 0 && !out.empty() && !out.back().tab) {
      out.back().end = next;
    } else {
      out.push_back({at, next, g.cp, g.width, false});
    }
    at = next;
  }
  return out;
}

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character boundary.
size_t whole_characters(std::string_view text, size_t max_bytes) {
  // Adds whole glyphs until the next one would pass the limit. For a 1-byte letter followed by a
  // 2-byte one and max_bytes 2, keep reaches 1, the next end would be 3, and the result is 1.
  size_t keep = 0;
  while (keep < text.size()) {
    const size_t next = keep + static_cast<size_t>(decode_glyph(text, keep).bytes);
    if (next > max_bytes) break;
    keep = next;
  }
  return keep;
}

bool is_esc(KeyCode key) {
  return key == kKeyEsc || (key & 0xFFu) == 0x1B;
}

}  // namespace

// One display row of a line. The byte offsets here and in its pieces count from the start of the
// line, not of the row, while a piece's col counts from the start of the row; adding start_col
// gives the column within the line.
struct TextEditor::Row {
  struct Piece {
    size_t begin;
    size_t end;
    char32_t glyph;
    int col;  // display column within the row
    int width;
    bool tab;
  };
  size_t line;
  size_t begin;
  // On a wrapped row this equals the begin of the next row, and that position belongs to the next
  // row.
  size_t end;
  int start_col;  // column of the row's first cell, counted from the start of its line
  int width;      // columns used
  bool last;      // the line's last row: the cursor may stand after its end
  std::vector<Piece> pieces;
};

// The text has at least one line, even when empty; lines_.back() and lines_.size() - 1 rely on
// this throughout.
TextEditor::TextEditor() : lines_(1) {}

// Text already longer than a new limit is not cut. fits() then refuses additions until enough has
// been deleted.
void TextEditor::set_limit(size_t max_bytes) {
  limit_ = max_bytes;
}

void TextEditor::set_line_width(int columns) {
  line_width_ = columns;
  // A new width moves the row breaks, so the cursor may now be on a row outside the view.
  follow_cursor();
}

void TextEditor::set_tab_width(int columns) {
  // lay_out_line divides by the tab width, so it must not be 0.
  tab_width_ = std::max(1, columns);
  follow_cursor();
}

void TextEditor::set_view(int rows, int columns) {
  view_rows_ = std::max(1, rows);
  view_cols_ = std::max(1, columns);
  follow_cursor();
}

int TextEditor::wrap_width() const {
  // A line width of 0 or less means the full view width. With the defaults, width 79 in a view of
  // 80 columns leaves one cell for the cursor after a full row.
  const int width = line_width_ > 0 ? line_width_ : view_cols_;
  return std::max(1, std::min(width, view_cols_));
}

// ---- Text storage --------------------------------------------------------------------------

void TextEditor::load(const char* buffer, size_t buffer_size) {
  // insert_text needs an existing line to write into, so the text is reset to one empty line, not
  // to none.
  lines_.assign(1, std::string());
  if (buffer != nullptr) {
    const auto* nul = static_cast<const char*>(std::memchr(buffer, '\0', buffer_size));
    const std::string_view all(buffer,
                               nul != nullptr ? static_cast<size_t>(nul - buffer) : buffer_size);
    // The text is cut to the limit before it goes in, which is why no fits() test is needed here.
    insert_text(Pos{}, all.substr(0, whole_characters(all, limit_)));
  }
  cursor_ = Pos{};
  snap_cursor();
  top_row_ = 0;
  mark_ = Mark::kNone;
  // Bytes of a half-typed character were meant for the old text and must not turn up in the new
  // one.
  pending_.clear();
  at_search_hit_ = false;
  follow_cursor();
}

void TextEditor::store(char* buffer, size_t buffer_size) const {
  if (buffer == nullptr || buffer_size == 0) return;
  // The trailing line breaks are removed from a copy; the text being edited keeps them.
  std::string all = text();
  while (!all.empty() && all.back() == '\n') all.pop_back();
  // One byte is kept back for the NUL; the size test above keeps this subtraction from wrapping
  // around.
  const size_t keep = whole_characters(all, buffer_size - 1);
  std::memcpy(buffer, all.data(), keep);
  buffer[keep] = '\0';
}

std::string TextEditor::text() const {
  return text_between(Pos{}, Pos{lines_.size() - 1, lines_.back().size()});
}

size_t TextEditor::size_bytes() const {
  // Starts with the line breaks, one fewer than the lines: "ab" and "c" give 1 + 2 + 1 = 4, the
  // length of "ab\nc".
  size_t total = lines_.size() - 1;
  for (const auto& line : lines_) total += line.size();
  return total;
}

// Cuts the line at the position, appends the new bytes line by line and puts the cut-off tail
// after the last of them. Inserting "x\ny" between "ab" and "cd" leaves the lines "abx" and "ycd"
// and returns byte 1 of the second. The bytes must not be a view into lines_, which changes while
// they are read.
TextEditor::Pos TextEditor::insert_text(Pos at, std::string_view bytes) {
  std::string tail = lines_[at.line].substr(at.byte);
  lines_[at.line].erase(at.byte);
  size_t line = at.line;
  for (size_t start = 0;;) {
    const size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) {
      lines_[line] += bytes.substr(start);
      break;
    }
    lines_[line] += bytes.substr(start, nl - start);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(line) + 1, std::string());
    ++line;
    start = nl + 1;
  }
  // Taken before the tail goes back on, so it marks the end of the inserted bytes and not the end
  // of the line.
  const Pos end{line, lines_[line].size()};
  lines_[line] += tail;
  return end;
}

// Removes the bytes from `from` up to but not including `to`; an empty or reversed range changes
// nothing.
void TextEditor::erase(Pos from, Pos to) {
  if (!(from < to)) return;
  if (from.line == to.line) {
    lines_[from.line].erase(from.byte, to.byte - from.byte);
    return;
  }
  // The first line is joined with the rest of the last one while both still exist; then the lines
  // after the first, up to and including the last, are dropped.
  lines_[from.line] = lines_[from.line].substr(0, from.byte) + lines_[to.line].substr(to.byte);
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(from.line) + 1,
               lines_.begin() + static_cast<std::ptrdiff_t>(to.line) + 1);
}

std::string TextEditor::text_between(Pos from, Pos to) const {
  if (!(from < to)) return std::string();
  if (from.line == to.line) return lines_[from.line].substr(from.byte, to.byte - from.byte);
  std::string out = lines_[from.line].substr(from.byte);
  for (size_t line = from.line + 1; line < to.line; ++line) out += '\n' + lines_[line];
  out += '\n' + lines_[to.line].substr(0, to.byte);
  return out;
}

// A position inside a character, or between a letter and its combining mark, is no boundary.
// find() uses this to reject matches that would split a character.
bool TextEditor::is_boundary(size_t line, size_t byte) const {
  const std::string& text = lines_[line];
  if (byte == 0 || byte == text.size()) return true;
  for (const Cluster& c : clusters_of(text)) {
    if (c.begin == byte) return true;
    if (c.begin > byte) break;
  }
  return false;
}

// An edit can join bytes into a new character (a lead byte typed before continuation bytes, a
// mark typed after a letter); the cursor then moves to the end of the character it fell into.
void TextEditor::snap_cursor() {
  // The line is clamped first because the byte limit depends on which line it is. If a letter is
  // typed before a lone 2-byte mark, the cursor lands at byte 1 inside a cluster covering 0 to 3,
  // and moves on to 3.
  cursor_.line = std::min(cursor_.line, lines_.size() - 1);
  const std::string& text = lines_[cursor_.line];
  cursor_.byte = std::min(cursor_.byte, text.size());
  for (const Cluster& c : clusters_of(text)) {
    if (c.begin < cursor_.byte && cursor_.byte < c.end) {
      cursor_.byte = c.end;
      return;
    }
  }
}

size_t TextEditor::cluster_before(Pos at) const {
  size_t start = 0;
  for (const Cluster& c : clusters_of(lines_[at.line])) {
    if (c.begin >= at.byte) break;
    start = c.begin;
  }
  return start;
}

size_t TextEditor::cluster_after(Pos at) const {
  for (const Cluster& c : clusters_of(lines_[at.line])) {
    if (c.begin >= at.byte) return c.end;
  }
  return lines_[at.line].size();
}

// Crossing a line end counts as one character, so one step right from the end of a line reaches
// byte 0 of the next. At either end of the text the remaining steps are dropped, and callers can
// detect this by getting the same position back.
TextEditor::Pos TextEditor::step(Pos at, int characters) const {
  for (; characters > 0; --characters) {
    if (at.byte < lines_[at.line].size()) {
      at.byte = cluster_after(at);
    } else if (at.line + 1 < lines_.size()) {
      at = Pos{at.line + 1, 0};
    } else {
      break;
    }
  }
  for (; characters < 0; ++characters) {
    if (at.byte > 0) {
      at.byte = cluster_before(at);
    } else if (at.line > 0) {
      at = Pos{at.line - 1, lines_[at.line - 1].size()};
    } else {
      break;
    }
  }
  return at;
}

// ---- Layout --------------------------------------------------------------------------------

void TextEditor::lay_out_line(size_t line, std::vector<Row>* rows) const {
  const int width = wrap_width();
  Row row{line, 0, 0, 0, 0, false, {}};
  int col = 0;
  for (const Cluster& c : clusters_of(lines_[line])) {
    int w = c.width;
    // A tab wraps only when the row is already full, since it can shrink to the space left.
    // Another character wraps when it does not fit, but not at column 0: a wide character in a
    // 1-column row is placed anyway, as a new row would give it no more space.
    const bool overflows = c.tab ? col >= width : (col > 0 && col + w > width);
    if (overflows) {
      row.width = col;
      const int next_start = row.start_col + col;
      rows->push_back(std::move(row));
      row = Row{line, c.begin, c.begin, next_start, 0, false, {}};
      col = 0;
    }
    // A tab reaches the next tab stop, or the end of its row when the stop lies beyond it.
    if (c.tab) w = std::min(tab_width_ - col % tab_width_, width - col);
    // With tab stops of 8 and a width of 79, a tab at column 10 gets 6 cells, while one at column
    // 76 gets 3, the smaller of 4 to the stop and 3 to the row's end. Stops count from the start
    // of the row, because col restarts at 0 after a wrap.
    row.pieces.push_back({c.begin, c.end, c.glyph, col, w, c.tab});
    col += w;
    row.end = c.end;
  }
  // The final row is pushed even without pieces, so an empty line still takes one display row and
  // callers get at least one row per line.
  row.width = col;
  row.last = true;
  rows->push_back(std::move(row));
}

std::vector<TextEditor::Row> TextEditor::layout() const {
  std::vector<Row> rows;
  for (size_t line = 0; line < lines_.size(); ++line) lay_out_line(line, &rows);
  return rows;
}

size_t TextEditor::row_of(const std::vector<Row>& rows, Pos at, int* column) const {
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // The end of a wrapped row counts as the start of the next one. With 100 single-width
    // characters at width 79, byte 79 is column 0 of the second row; only the line's last row
    // accepts its own end.
    if (row.line != at.line || (at.byte >= row.end && !row.last)) continue;
    *column = row.width;
    for (const Row::Piece& piece : row.pieces) {
      if (piece.begin >= at.byte) {
        *column = piece.col;
        break;
      }
    }
    return i;
  }
  *column = 0;
  return rows.empty() ? 0 : rows.size() - 1;
}

// Picks the last character that starts at or before the column, so a column in the middle of a tab
// or wide character gives its start. Past the end of a wrapped row this is the row's last
// character, because the position after it would show on the next row.
TextEditor::Pos TextEditor::pos_in_row(const Row& row, int column) const {
  if (row.last && column >= row.width) return Pos{row.line, row.end};
  Pos at{row.line, row.begin};
  for (const Row::Piece& piece : row.pieces) {
    if (piece.col > column) break;
    at.byte = piece.begin;
  }
  return at;
}

// Counts as if the line were not wrapped: at width 79, byte 85 of a line of single-width
// characters is on the second row at column 6, which gives 79 + 6 = 85. Rectangles use this
// column, so they do not depend on which display row a character is on.
int TextEditor::line_column(Pos at) const {
  std::vector<Row> rows;
  lay_out_line(at.line, &rows);
  for (const Row& row : rows) {
    if (at.byte >= row.end && !row.last) continue;
    for (const Row::Piece& piece : row.pieces) {
      if (piece.begin >= at.byte) return row.start_col + piece.col;
    }
    return row.start_col + row.width;
  }
  return 0;
}

// Where text at `column` (counted from the line's start) goes into `line`: before the first
// character at or after that column, or at the end with `*missing` blanks still needed.
size_t TextEditor::byte_at_column(size_t line, int column, int* missing) const {
  // For the line "ab" and column 5 no piece qualifies, so the result is byte 2 with 3 blanks
  // missing. A column exactly at the line's end gives 0 missing.
  std::vector<Row> rows;
  lay_out_line(line, &rows);
  *missing = 0;
  for (const Row& row : rows) {
    for (const Row::Piece& piece : row.pieces) {
      if (row.start_col + piece.col >= column) return piece.begin;
    }
  }
  *missing = std::max(0, column - (rows.back().start_col + rows.back().width));
  return lines_[line].size();
}

void TextEditor::follow_cursor() {
  const std::vector<Row> rows = layout();
  int column = 0;
  const size_t row = row_of(rows, cursor_, &column);
  const auto height = static_cast<size_t>(view_rows_);
  // A deletion can leave fewer rows than the old top row, so it is clamped before it is compared
  // with the cursor's row.
  top_row_ = std::min(top_row_, rows.size() - 1);
  if (row < top_row_) top_row_ = row;
  // Scrolls just far enough to make the cursor's row the last one in view: row 30 with a height of
  // 25 gives top row 6, showing rows 6 to 30.
  if (row >= top_row_ + height) top_row_ = row - height + 1;
}

// ---- Drawing -------------------------------------------------------------------------------

std::vector<std::vector<TextEditor::Cell>> TextEditor::visible_rows() const {
  // The grid starts out blank, so cells after a row's end and below the text need no drawing.
  std::vector<std::vector<Cell>> out(
      static_cast<size_t>(view_rows_),
      std::vector<Cell>(static_cast<size_t>(view_cols_), Cell{0x20, false}));
  const std::vector<Row> rows = layout();
  // The cursor may stand before or after the mark, so the two ends are put in order first.
  const Pos from = std::min(anchor_, cursor_);
  const Pos to = std::max(anchor_, cursor_);
  size_t first_line = 0;
  size_t last_line = 0;
  int first_col = 0;
  int last_col = 0;
  const bool rectangle =
      mark_ == Mark::kRectangle && block_rectangle(&first_line, &last_line, &first_col, &last_col);

  for (size_t r = 0; r < out.size() && top_row_ + r < rows.size(); ++r) {
    const Row& row = rows[top_row_ + r];
    std::vector<Cell>& cells = out[r];
    auto put = [&](int col, char32_t glyph, bool marked) {
      if (col >= 0 && col < view_cols_) cells[static_cast<size_t>(col)] = Cell{glyph, marked};
    };
    for (const Row::Piece& piece : row.pieces) {
      // A lone zero-width mark has no cell; drawing it would overwrite the character that shares
      // its column.
      if (piece.width == 0) continue;
      bool marked = false;
      if (mark_ == Mark::kRunning) {
        const Pos at{row.line, piece.begin};
        marked = from <= at && at < to;
      } else if (rectangle) {
        // A character belongs to the rectangle by its starting column alone, so a tab or wide
        // character that starts inside is marked in full, as in rectangle_bytes.
        const int col = row.start_col + piece.col;
        marked =
            row.line >= first_line && row.line <= last_line && col >= first_col && col < last_col;
      }
      if (piece.tab) {
        for (int k = 0; k < piece.width; ++k) put(piece.col + k, 0x20, marked);
      } else {
        put(piece.col, piece.glyph, marked);
        if (piece.width == 2) put(piece.col + 1, 0, marked);
      }
    }
  }
  return out;
}

int TextEditor::cursor_view_row() const {
  int column = 0;
  const size_t row = row_of(layout(), cursor_, &column);
  // The inner min keeps the unsigned subtraction from wrapping when the cursor's row lies above
  // the view.
  return static_cast<int>(
      std::clamp<size_t>(row - std::min(row, top_row_), 0, static_cast<size_t>(view_rows_ - 1)));
}

int TextEditor::cursor_view_col() const {
  int column = 0;
  row_of(layout(), cursor_, &column);
  // When rows fill the view's full width, the place after a full last row is one column outside
  // it; the cursor is then shown on the last cell.
  return std::clamp(column, 0, view_cols_ - 1);
}

// ---- Cursor movement -----------------------------------------------------------------------

void TextEditor::move_cursor(int rows, int columns) {
  // A half-typed character goes in at the old position before the cursor leaves it. There is no
  // host here, so if it does not fit it is dropped without a tone.
  flush_pending(nullptr);
  at_search_hit_ = false;
  if (rows != 0) {
    const std::vector<Row> all = layout();
    int column = 0;
    // The row is made signed so that moving up past the first row gives a negative number to
    // clamp, not a huge unsigned one.
    const auto row = static_cast<long>(row_of(all, cursor_, &column));
    const long target = std::clamp<long>(row + rows, 0, static_cast<long>(all.size()) - 1);
    // The column is taken afresh from the cursor at every call, so passing through a short row in
    // separate moves loses the longer column.
    cursor_ = pos_in_row(all[static_cast<size_t>(target)], column);
  }
  if (columns != 0) cursor_ = step(cursor_, columns);
  follow_cursor();
}

// One area height: the cursor and the view move together, so the cursor keeps its place on
// the screen except where the text begins or ends.
void TextEditor::page(int direction) {
  const std::vector<Row> all = layout();
  int column = 0;
  const auto row = static_cast<long>(row_of(all, cursor_, &column));
  const long last = static_cast<long>(all.size()) - 1;
  const long target = std::clamp<long>(row + direction * view_rows_, 0, last);
  cursor_ = pos_in_row(all[static_cast<size_t>(target)], column);
  // The top row stops where the last page is full. With 60 rows and a view of 25, the cursor on
  // row 10 and top row 0, one page down gives row 35 and top 25; the next gives row 59 and top 35.
  const long top = std::clamp<long>(static_cast<long>(top_row_) + direction * view_rows_, 0,
                                    std::max<long>(0, last + 1 - view_rows_));
  top_row_ = static_cast<size_t>(top);
}

// ---- Typing --------------------------------------------------------------------------------

void TextEditor::insert_typed(std::string_view bytes, EditorHost* host) {
  // The bytes go in together or not at all, so a multi-byte character is not cut by the limit.
  if (!fits(bytes.size())) {
    if (host != nullptr) host->tone();
    return;
  }
  cursor_ = insert_text(cursor_, bytes);
  mark_ = Mark::kNone;
  snap_cursor();
}

// Gathers the bytes of one UTF-8 character. A byte that cannot continue the sequence ends it:
// the bytes gathered so far go in unchanged (shown as code-page-437 glyphs) and the byte starts
// afresh.
void TextEditor::take_byte(unsigned char byte, EditorHost& host) {
  if (!pending_.empty()) {
    if (text::is_utf8_continuation(byte)) {
      pending_ += static_cast<char>(byte);
      // The first byte tells how long the sequence is. For 0xC3 0xA9 the first byte waits in
      // pending_, and the second makes the length 2 and sends both on as one insertion.
      if (pending_.size() ==
          static_cast<size_t>(utf8_sequence_length(static_cast<uint8_t>(pending_[0])))) {
        flush_pending(&host);
      }
      return;
    }
    flush_pending(&host);
  }
  if (utf8_sequence_length(byte) >= 2) {
    pending_ = static_cast<char>(byte);
    return;
  }
  insert_typed(std::string(1, static_cast<char>(byte)), &host);
}

void TextEditor::flush_pending(EditorHost* host) {
  if (pending_.empty()) return;
  const std::string bytes = std::move(pending_);
  // A moved-from string has unspecified contents, so it is cleared explicitly; otherwise old bytes
  // could be inserted again.
  pending_.clear();
  insert_typed(bytes, host);
}

// ---- Marked blocks and the clipboard -------------------------------------------------------

void TextEditor::toggle_mark(Mark kind) {
  // With a mark set, either mark key removes it; changing from one kind of block to the other
  // takes a second key press.
  if (mark_ != Mark::kNone) {
    mark_ = Mark::kNone;
    return;
  }
  mark_ = kind;
  // The anchor has a meaning only while mark_ is set. Edits drop the mark, so the anchor is not
  // used against text that has moved.
  anchor_ = cursor_;
}

// Lines are inclusive at both ends, columns exclude the last. Returns false when mark and cursor
// share a column, since the rectangle then holds no characters.
bool TextEditor::block_rectangle(size_t* first_line, size_t* last_line, int* first_col,
                                 int* last_col) const {
  *first_line = std::min(anchor_.line, cursor_.line);
  *last_line = std::max(anchor_.line, cursor_.line);
  const int a = line_column(anchor_);
  const int b = line_column(cursor_);
  *first_col = std::min(a, b);
  *last_col = std::max(a, b);
  return *first_col < *last_col;
}

// Bytes of `line` whose characters start in the columns [first_col, last_col).
std::pair<size_t, size_t> TextEditor::rectangle_bytes(size_t line, int first_col,
                                                      int last_col) const {
  int missing = 0;
  const size_t begin = byte_at_column(line, first_col, &missing);
  // A line that ends before the first column gives an empty span, and one that ends inside the
  // rectangle gives what it has. For columns 2 to 4, "abcdef" gives "cd", "abc" gives "c" and "a"
  // gives nothing.
  const size_t end = missing > 0 ? begin : byte_at_column(line, last_col, &missing);
  return {begin, std::max(begin, end)};
}

void TextEditor::take_block(bool to_clipboard, bool remove) {
  const Mark kind = mark_;
  mark_ = Mark::kNone;
  if (kind == Mark::kRunning) {
    const Pos from = std::min(anchor_, cursor_);
    const Pos to = std::max(anchor_, cursor_);
    // An empty block drops the mark but leaves the clipboard's earlier contents in place.
    if (from == to) return;
    if (to_clipboard) {
      clipboard_ = text_between(from, to);
      clipboard_rectangle_ = false;
      clipboard_filled_ = true;
    }
    if (remove) {
      erase(from, to);
      cursor_ = from;
      // Joining the text on both sides of the cut can form a new character around the cursor.
      snap_cursor();
    }
  } else if (kind == Mark::kRectangle) {
    size_t first_line = 0;
    size_t last_line = 0;
    int first_col = 0;
    int last_col = 0;
    if (!block_rectangle(&first_line, &last_line, &first_col, &last_col)) return;
    std::vector<std::pair<size_t, size_t>> spans;
    std::string taken;
    for (size_t line = first_line; line <= last_line; ++line) {
      // The spans are gathered before anything is erased. A line too short for the rectangle still
      // adds an empty row to the clipboard, so the rows below it keep their distance when pasted.
      spans.push_back(rectangle_bytes(line, first_col, last_col));
      if (line > first_line) taken += '\n';
      taken += lines_[line].substr(spans.back().first, spans.back().second - spans.back().first);
    }
    if (to_clipboard) {
      clipboard_ = std::move(taken);
      clipboard_rectangle_ = true;
      clipboard_filled_ = true;
    }
    if (remove) {
      for (size_t i = 0; i < spans.size(); ++i) {
        // Cutting a rectangle shortens lines but removes none, so the line numbers stay valid
        // through the loop.
        lines_[first_line + i].erase(spans[i].first, spans[i].second - spans[i].first);
      }
      cursor_ = Pos{first_line, spans.front().first};
      snap_cursor();
    }
  }
}

// A running block goes in at the cursor. A rectangle goes in row by row at the cursor's column
// on the cursor's line and the lines below it; short lines are padded with blanks and missing
// lines are added. Either way the whole block fits or nothing is inserted.
void TextEditor::paste(EditorHost& host) {
  if (!clipboard_filled_) return;
  if (!clipboard_rectangle_) {
    if (!fits(clipboard_.size())) {
      host.tone();
      return;
    }
    // The returned end position is not used: the cursor stays in front of the pasted block.
    insert_text(cursor_, clipboard_);
    mark_ = Mark::kNone;
    snap_cursor();
    return;
  }

  // One clipboard row with the place it goes to and the blanks it needs before it. The whole paste
  // is planned in these pieces and measured before the first line changes; the views point into
  // clipboard_, which stays untouched meanwhile.
  struct Piece {
    size_t byte;
    int pad;
    std::string_view text;
  };
  const int column = line_column(cursor_);
  std::vector<Piece> existing;
  std::vector<Piece> added;
  size_t bytes = 0;
  const std::string_view clip = clipboard_;
  for (size_t start = 0, i = 0;; ++i) {
    // Without a further line break find returns npos, which min turns into the clipboard's end, so
    // the last row is handled like the others.
    const size_t nl = std::min(clip.find('\n', start), clip.size());
    const std::string_view part = clip.substr(start, nl - start);
    const size_t line = cursor_.line + i;
    if (line < lines_.size()) {
      int missing = 0;
      const size_t byte = byte_at_column(line, column, &missing);
      existing.push_back({byte, missing, part});
      bytes += static_cast<size_t>(missing) + part.size();
    } else {
      added.push_back({0, column, part});
      // A row "xy" pasted at column 5 below the last line costs 1 + 5 + 2 = 8 bytes.
      bytes += 1 + static_cast<size_t>(column) + part.size();  // with the line break before it
    }
    if (nl == clip.size()) break;
    start = nl + 1;
  }
  if (!fits(bytes)) {
    host.tone();
    return;
  }
  // Each piece goes into a different line, so an insertion does not shift the byte offset of
  // another piece.
  for (size_t i = 0; i < existing.size(); ++i) {
    const Piece& p = existing[i];
    lines_[cursor_.line + i].insert(p.byte,
                                    std::string(static_cast<size_t>(p.pad), ' ').append(p.text));
  }
  for (const Piece& p : added)
    lines_.push_back(std::string(static_cast<size_t>(p.pad), ' ').append(p.text));
  mark_ = Mark::kNone;
  snap_cursor();
}

// ---- Search --------------------------------------------------------------------------------

// The first whole-character occurrence of the search text at or after `from`.
bool TextEditor::find(Pos from, Pos* found) const {
  const std::string& pattern = search_text_;
  if (pattern.empty()) return false;
  // Goes on to the end of the text without wrapping round to its start. Lines are searched one by
  // one, so a match cannot span a line break.
  for (size_t line = from.line; line < lines_.size(); ++line) {
    size_t at = lines_[line].find(pattern, line == from.line ? from.byte : 0);
    // After a rejected match the search resumes one byte further on, so a valid match that
    // overlaps the rejected one is still found.
    for (; at != std::string::npos; at = lines_[line].find(pattern, at + 1)) {
      if (is_boundary(line, at) && is_boundary(line, at + pattern.size())) {
        *found = Pos{line, at};
        return true;
      }
    }
  }
  return false;
}

void TextEditor::search(EditorHost& host, bool continue_after_cursor) {
  // The form edits search_text_ in place, so the old text must be copied first to tell whether it
  // changed.
  const std::string before = search_text_;
  if (host.run_search_form(search_text_, nullptr) == 0) return;
  host.show_message("Searching...");
  // Searching again for the same text from the occurrence just found goes on to the next one.
  const bool again = continue_after_cursor && search_text_ == before;
  // A repeated search starts one character on, or it would find the same place again.
  const Pos from = again ? step(cursor_, 1) : cursor_;
  Pos hit;
  if ((again && from == cursor_) || !find(from, &hit)) {
    host.show_message("Pattern not found.");
    // The message stays up after the command returns; the next handle_key call clears it.
    message_standing_ = true;
    return;
  }
  cursor_ = hit;
  // handle_key clears this flag on the next key after reading it, so only an Alt-S pressed
  // directly after the hit continues from it.
  at_search_hit_ = true;
  follow_cursor();
  host.show_message("");
  host.redraw();
}

void TextEditor::search_and_replace(EditorHost& host) {
  if (host.run_search_form(search_text_, &replace_text_) == 0) return;
  host.show_message("Searching...");
  // Hits lie at or after this position, so replacements do not move it and the cursor can return
  // here at the end.
  const Pos start = cursor_;
  Pos hit;
  if (!find(cursor_, &hit)) {
    host.show_message("Pattern not found.");
    message_standing_ = true;
    return;
  }
  const size_t length = search_text_.size();
  bool global = false;
  bool stopped = false;
  Pos from;
  do {
    // Moving the cursor to the hit scrolls it into view, so the user sees which occurrence the
    // question is about.
    cursor_ = hit;
    follow_cursor();
    bool replace = true;
    if (!global) {
      host.redraw();
      host.show_message("Replace? Yes, No, Global : ");
      const KeyCode key = host.read_key();
      const unsigned ch = key & 0xFFu;
      if (is_esc(key)) {
        stopped = true;
        break;
      }
      // A key other than Esc, N or G counts as Yes. G replaces this occurrence too and ends the
      // questions.
      if (ch == 'n' || ch == 'N') {
        replace = false;
      } else if (ch == 'g' || ch == 'G') {
        global = true;
        host.show_message("Replacing...");
      }
    }
    if (!replace) {
      from = Pos{hit.line, hit.byte + length};
      // In a do-while loop this jumps to the condition, so find() carries on after the skipped
      // occurrence.
      continue;
    }
    // Only growth needs space: replacing 3 bytes by 5 needs 2 free. Comparing the sizes first
    // keeps the unsigned subtraction from wrapping.
    if (replace_text_.size() > length && !fits(replace_text_.size() - length)) {
      host.tone();  // every further replacement would grow the text just as much
      break;
    }
    erase(hit, Pos{hit.line, hit.byte + length});
    // The search goes on after the inserted text, so replacing "a" by "aa" does not match its own
    // output and run on.
    from = insert_text(hit, replace_text_);
    mark_ = Mark::kNone;
  } while (find(from, &hit));

  host.show_message("");
  // After Esc the cursor stays at the occurrence that was being asked about; otherwise it returns
  // to where the command began.
  if (!stopped) cursor_ = start;
  snap_cursor();
  follow_cursor();
  host.redraw();
}

// ---- Keys ----------------------------------------------------------------------------------

bool TextEditor::handle_key(KeyCode key, EditorHost& host) {
  if (message_standing_) {
    host.show_message("");
    message_standing_ = false;
  }
  // The flag is saved for Alt-S and then cleared, so another key in between makes the next search
  // start at the cursor itself.
  const bool after_search_hit = at_search_hit_;
  at_search_hit_ = false;
  const unsigned low = key & 0xFFu;
  if (low >= 0x80) {  // one byte of a typed character (keys above ASCII carry no scan code)
    take_byte(static_cast<unsigned char>(low), host);
    follow_cursor();
    return true;
  }
  // A key that is not part of a multi-byte character ends an unfinished one. Its bytes go in
  // before the key acts, so they land where they were typed.
  flush_pending(&host);

  bool used = true;
  switch (key) {
    case kKeyEnter:
      if (fits(1)) {
        cursor_ = insert_text(cursor_, "\n");
        mark_ = Mark::kNone;
        snap_cursor();
      } else {
        host.tone();
      }
      break;
    case kKeyBackspace:
      if (cursor_.byte > 0 || cursor_.line > 0) {
        // At the start of a line the step goes to the end of the previous one, so erasing the
        // range joins the two lines. A letter goes together with its combining marks.
        const Pos from = step(cursor_, -1);
        erase(from, cursor_);
        cursor_ = from;
        mark_ = Mark::kNone;
        snap_cursor();
      }
      break;
    case kKeyDel:
      if (mark_ != Mark::kNone) {
        take_block(false, true);
      } else {
        // At the end of the text step() returns the cursor itself, and erase() ignores the empty
        // range.
        erase(cursor_, step(cursor_, 1));
        snap_cursor();
      }
      break;
    case kKeyLeft:
      cursor_ = step(cursor_, -1);
      break;
    case kKeyRight:
      cursor_ = step(cursor_, 1);
      break;
    case kKeyUp:
      move_cursor(-1, 0);
      break;
    case kKeyDown:
      move_cursor(1, 0);
      break;
    case kKeyHome:
      // Goes to the start of the stored line, which may be several display rows up when the line
      // is wrapped.
      cursor_.byte = 0;
      break;
    case kKeyPgUp:
      page(-1);
      break;
    case kKeyPgDn:
      page(1);
      break;
    case kKeyCtrlHome:
    case kKeyCtrlPgUp:
      cursor_ = Pos{};
      break;
    case kKeyCtrlEnd:
    case kKeyCtrlPgDn:
      host.show_message("Searching for end of text.");
      cursor_ = Pos{lines_.size() - 1, lines_.back().size()};
      host.show_message("");
      break;
    case kKeyAltM:
      toggle_mark(Mark::kRunning);
      break;
    case kKeyAltC:
      toggle_mark(Mark::kRectangle);
      break;
    case kKeyPadMinus:
      take_block(true, true);
      break;
    case kKeyPadPlus:
      take_block(true, false);
      break;
    case kKeyIns:
      paste(host);
      break;
    case kKeyAltS:
      search(host, after_search_hit);
      break;
    case kKeyAltR:
      search_and_replace(host);
      break;
    default:
      if (is_printable_key(key)) {
        insert_typed(std::string(1, static_cast<char>(low)), &host);
      } else {
        // Reports the key as unused, so the caller can handle it.
        used = false;
      }
      break;
  }
  // Many of the commands above only set cursor_; this one call scrolls the view for them.
  follow_cursor();
  return used;
}

}  // namespace kit
