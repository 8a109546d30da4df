/*
 * Holds the limit, widths and view size it is given, and always reports an empty text. Whatever
 * load receives, lines_ ends as one empty string; store writes just a NUL, and visible_rows builds
 * blank cells to the size last given to set_view.
 */
#include "screens/kit/text_editor.h"

#include <cstring>

namespace kit {

// The empty text is one empty line, not zero lines; load leaves the same state.
TextEditor::TextEditor() : lines_(1) {}

void TextEditor::set_limit(size_t max_bytes) { limit_ = max_bytes; }
void TextEditor::set_line_width(int columns) { line_width_ = columns; }
void TextEditor::set_tab_width(int columns) { tab_width_ = columns; }
void TextEditor::set_view(int rows, int columns) {
  view_rows_ = rows;
  view_cols_ = columns;
}

void TextEditor::load(const char*, size_t) { lines_.assign(1, std::string()); }

void TextEditor::store(char* buffer, size_t buffer_size) const {
  if (buffer_size > 0) buffer[0] = '\0';
}

bool TextEditor::handle_key(KeyCode, EditorHost&) { return false; }
void TextEditor::move_cursor(int, int) {}

std::vector<std::vector<TextEditor::Cell>> TextEditor::visible_rows() const {
  // The casts turn a negative row or column count into a huge size.
  return std::vector<std::vector<Cell>>(static_cast<size_t>(view_rows_),
                                        std::vector<Cell>(static_cast<size_t>(view_cols_), Cell{0x20, false}));
}
int TextEditor::cursor_view_row() const { return 0; }
int TextEditor::cursor_view_col() const { return 0; }
std::string TextEditor::text() const { return std::string(); }
size_t TextEditor::size_bytes() const { return 0; }

}  // namespace kit
