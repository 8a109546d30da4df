// Forms: a menu on the screen, run with its fields.
//
// A form owns its menu and, through the menu's "@fb" fields, the forms embedded in it:
// form_destroy releases them all. Its content area has a position (row and column of the top
// left cell), a size and three attributes (field, text, current field). A form marked live
// (form_set_live) that is embedded with "@fb" sits at its field, moves with its parent, is drawn
// with it and runs when its field becomes current. Every Form* handed out is a handle of the
// current kit; using a destroyed one is a fatal stop.
//
// Running (form_run): the form runs from its current field, skipping protected fields; each key
// goes to the special-key handler first and, when that returns 0, to the current field's kind.
// When a field leaves the form every field writes back to its variable and the exit code is
// returned. The exit flag (form_set_exit_flag) leaves the form after the current key with its
// current exit code: the current field's number + 1 unless a field set another.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kit/keys.h"

namespace kit {

struct Menu;
struct Form;
class Kit;

// Called with (form, key) before the current field sees the key; nonzero = handled.
using SpecialHandler = int16_t (*)(Form* form, KeyCode key);

// Border kinds: box_border draws a single-line box one cell outside the content area;
// message_line_border gives the form a message line across the last screen row. Both use the
// form's text attribute as it stood when the border was set.
struct Border {
  int id;
};
extern const Border* const box_border;
extern const Border* const message_line_border;

struct MenuBarState;

struct Form {
  Kit* kit = nullptr;
  std::unique_ptr<Menu> menu;
  int row = 0, col = 0;
  int height = 1, width = 1;
  uint8_t field_attr = 0x07, text_attr = 0x07, current_attr = 0x70;
  const Border* border = nullptr;
  uint8_t border_attr = 0x07;
  int cursor_style = 1;
  SpecialHandler special = nullptr;
  int current = 0;
  bool live = false;
  Form* parent = nullptr;  // the form whose menu embeds this one
  int parent_field = -1;
  std::string message;  // the message line's text (message_line_border)
  struct TitleMark {
    int row = 0, col = 0, cols = 0;
    uint8_t attr = 0;
  } title_mark;  // form_set_title_mark

  // Run state.
  int running = 0;
  bool leaving = false;
  bool exit_flag = false;
  int exit_code = 0;
  int target = -1;
  bool exit_code_set = false;

  std::unique_ptr<MenuBarState> bar;  // set for menu bars

  Form();
  ~Form();
};

Form* form_create(Menu* menu);
int form_height(Form* form);
int form_width(Form* form);
void form_set_height(Form* form, int rows);
void form_set_width(Form* form, int cols);
void form_place(Form* form, int row, int col);
void form_set_colours(Form* form, uint8_t field_attr, uint8_t text_attr, uint8_t current_attr);
void form_set_border(Form* form, const Border* border);
// 0 hides the cursor, 1 is the normal and 2 the block cursor.
void form_set_cursor_style(Form* form, int style);
void form_set_special(Form* form, SpecialHandler handler);
// Marks `cols` cells from (row, col), counted from the form's content area (row -1 is the row
// above it), as the form's title: while the form runs they are drawn in `attr`, their characters
// kept, so that the user sees where the keys go. Cells outside what the form's parent shows stay
// as they are; 0 columns marks none.
void form_set_title_mark(Form* form, int row, int col, int cols, uint8_t attr);
// Marks the form as a live part of the form that embeds it.
void form_set_live(Form* form, bool live = true);
// Reloads every field (embedded forms too) from its variable and draws the form. The program
// passes 15 (everything); every value repaints in full.
void form_repaint(Form* form, int what);
void form_goto_first(Form* form);
int form_run(Form* form);
void form_destroy(Form* form);
void field_set_protected(Form* form, int number, bool on);
// Leaves the running form after the current key with its current exit code.
void form_set_exit_flag(Form* form);

// Sets the message line of the form (or of the nearest form above it that has one).
void form_show_message(Form& form, std::string_view text);
// Screen position of the content area (embedded live forms follow their parent).
int form_screen_row(const Form& form);
int form_screen_col(const Form& form);
// Draws the form, its fields and its live embedded forms into the kit's cell model.
void form_draw(Form& form);
// Draws the message lines of the form and its embedded forms.
void form_draw_message_lines(Form& form);
// Loads the fields not loaded yet (and those of embedded forms).
void form_load_fields(Form& form, bool all);
// Lets every field write back to its variable (embedded forms too).
void form_store_fields(Form& form);

}  // namespace kit
