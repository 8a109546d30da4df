/*
 * Puts a TextEditor behind a form field. The form calls the field's callbacks, which find the
 * TextArea kept in the field's state and pass the work to its editor; the editor in turn calls the
 * TextArea as its host for the bell, messages, keys and the search form. The public functions
 * reach the same object through the form's first text area field. Text moves between editor and
 * variable only once text_set_limit has set a limit above 0.
 */
#include "kit/text_area.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kit/field_kind.h"
#include "kit/form.h"
#include "kit/kit.h"
#include "kit/kit_errors.h"
#include "kit/menu.h"
#include "kit/text_editor.h"

namespace kit {
namespace {

// Goes with the 50 in both format strings of run_search_form; the buffers there add one byte for
// the NUL.
constexpr size_t kSearchBytes = 50;
constexpr uint8_t kSearchFieldAttr = 0x3F;
constexpr uint8_t kSearchTextAttr = 0x30;
constexpr uint8_t kSearchCurrentAttr = 0x70;

// Owned by the field's state and holding a reference to the form, which must outlive it.
class TextArea : public FieldState, public EditorHost {
 public:
  explicit TextArea(Form& form) : form_(form) {}

  TextEditor editor;
  size_t limit = 0;  // 0: not bound to the variable

  // Repeated before each use that depends on the view, so a changed form size is picked up; a size
  // of 0 still gives one cell.
  void fit_view() { editor.set_view(std::max(form_.height, 1), std::max(form_.width, 1)); }

  void tone() override { form_.kit->bell(); }
  // Messages show at once: the editor writes them while it works ("Searching...").
  void show_message(std::string_view text) override {
    form_show_message(form_, text);
    form_.kit->refresh();
  }
  // The editor reads keys in the middle of a command, as at the replace prompt, so its changes
  // must be on screen before the wait.
  KeyCode read_key() override {
    form_.kit->refresh();
    return form_.kit->read_key();
  }
  void redraw() override { form_.kit->refresh(); }
  int run_search_form(std::string& search, std::string* replace) override;

 private:
  Form& form_;
};

// A null replace leaves out the second field. The texts are copied back whatever form_run returns,
// so the caller must look at the code to tell whether the form was cancelled.
int TextArea::run_search_form(std::string& search, std::string* replace) {
  char search_buffer[kSearchBytes + 1] = {};
  char replace_buffer[kSearchBytes + 1] = {};
  // At most 50 of the 51 zeroed bytes are filled, which keeps the final NUL; a 60-byte text loses
  // its last 10.
  std::memcpy(search_buffer, search.data(), std::min(search.size(), kSearchBytes));
  if (replace != nullptr)
    std::memcpy(replace_buffer, replace->data(), std::min(replace->size(), kSearchBytes));
  Menu* menu = menu_create();
  menu_printf(menu, "%s  : @fw20[@[50,#]]", "Search", static_cast<void*>(search_buffer),
              string_field);
  if (replace != nullptr) {
    menu_printf(menu, "\n%s : @fw20[@[50,#]]", "Replace", static_cast<void*>(replace_buffer),
                string_field);
  }
  menu_flush(menu);
  Form* form = form_create(menu);
  form_place(form, 10, 20);
  form_set_colours(form, kSearchFieldAttr, kSearchTextAttr, kSearchCurrentAttr);
  form_set_border(form, box_border);
  form_set_cursor_style(form, form_.cursor_style);
  form_repaint(form, 15);
  const int code = form_run(form);
  form_destroy(form);
  search.assign(search_buffer, strnlen(search_buffer, kSearchBytes));
  if (replace != nullptr) replace->assign(replace_buffer, strnlen(replace_buffer, kSearchBytes));
  return code;
}

TextArea& area_of(Form& form, Field& field) {
  // Created on first use, because a setter may come before any callback. The cast relies on this
  // being the only place that fills the state of a text area field.
  if (field.state == nullptr) field.state = std::make_unique<TextArea>(form);
  return static_cast<TextArea&>(*field.state);
}

Field& text_field_of(Form& form) {
  // With several text areas in one form, the first one is taken.
  for (const auto& field : form.menu->fields) {
    if (field->kind == text_area_field) return *field;
  }
  kit_fatal(kKitErrorNotTextArea);
}

TextArea& area_of(Form* form) {
  Form& f = *Kit::get().check(form);
  return area_of(f, text_field_of(f));
}

void area_load(Form& form, Field& field) {
  TextArea& area = area_of(form, field);
  area.fit_view();
  // The limit leaves out the NUL, so a limit of 998 means a variable of 999 bytes. Without a limit
  // or variable the editor keeps the text it has.
  if (area.limit > 0 && field.variable != nullptr) {
    area.editor.load(static_cast<const char*>(field.variable), area.limit + 1);
  }
}

void area_store(Form& form, Field& field) {
  TextArea& area = area_of(form, field);
  if (area.limit > 0 && field.variable != nullptr) {
    area.editor.store(static_cast<char*>(field.variable), area.limit + 1);
  }
}

void area_enter(Form& form, Field& field) {
  area_of(form, field).fit_view();
}

void area_key(Form& form, Field& field, KeyCode key) {
  // Keys that leave the form are dealt with first, so they neither reach the editor nor clear a
  // standing message.
  if (text_default_keys(&form, key) != 0) return;
  TextArea& area = area_of(form, field);
  // A message left by the last command (such as "Pattern not found.") goes with the next key.
  form_show_message(form, "");
  // Must come before the key is handled, since paging and scrolling go by the view's height.
  area.fit_view();
  area.editor.handle_key(key, area);
}

void area_draw(Form& form, Field& field, int, int) {
  TextArea& area = area_of(form, field);
  area.fit_view();
  Kit& kit = *form.kit;
  const int top = form_screen_row(form);
  const int left = form_screen_col(form);
  const auto rows = area.editor.visible_rows();
  for (size_t r = 0; r < rows.size(); ++r) {
    // The right half of a wide character is a cell of its own with glyph 0, so cell index and
    // screen column stay equal.
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const TextEditor::Cell& cell = rows[r][c];
      kit.put(top + static_cast<int>(r), left + static_cast<int>(c), cell.glyph,
              cell.marked ? form.current_attr : form.field_attr);
    }
  }
  if (field_has_cursor(form, field)) {
    kit.place_cursor(top + area.editor.cursor_view_row(), left + area.editor.cursor_view_col(),
                     form.cursor_style);
  }
}

bool always_leave(Form&, Field&) {
  return true;
}

// Filled by position, so the order must follow the members of FieldKind.
constexpr FieldKind kTextArea{area_enter, always_leave, area_key, area_load,
                              area_store, area_draw,    true};

}  // namespace

// text_field_of recognises a text area by comparing this address, so there must be just one such
// object.
const FieldKind* const text_area_field = &kTextArea;

// Kept twice: here it gives the size of the variable, in the editor it refuses input that would
// not fit.
void text_set_limit(Form* area, size_t max_bytes) {
  TextArea& a = area_of(area);
  a.limit = max_bytes;
  a.editor.set_limit(max_bytes);
}

void text_set_line_width(Form* area, int columns) {
  area_of(area).editor.set_line_width(columns);
}
void text_set_tab_width(Form* area, int columns) {
  area_of(area).editor.set_tab_width(columns);
}

void text_move_cursor(Form* area, int rows, int columns) {
  TextArea& a = area_of(area);
  a.fit_view();
  a.editor.move_cursor(rows, columns);
}

// Returns 1 if the key has left the form and 0 if it is still to be handled. Esc is passed on as
// kKeyEscapeCode, the other leaving keys as themselves.
int16_t text_default_keys(Form* area, KeyCode key) {
  Form& form = *Kit::get().check(area);
  switch (key) {
    case kKeyEsc:
      form_leave(form, kKeyEscapeCode);
      return 1;
    case key_up_out:
    case kKeyDownOut:
    case kKeyRightOut:
    case kKeyLeftOut:
    case key_next_field:
      form_leave(form, key);
      return 1;
    default:
      return 0;
  }
}

}  // namespace kit
