// The screen kit's context and its display-wide operations.
//
// A Kit holds everything the kit keeps between calls: the terminal it draws on (borrowed), every
// menu and form that exists (owned, handed out as plain handles), the stack of forms on the
// screen, the forms that are running, the key push-back slot and the cell model from which
// every frame is drawn. The operations of the kit (menu_create, form_run, push_key, ...) work
// on the current kit: the one made by display_open, or one a test makes over a MemoryTerminal.
// Constructing a Kit makes it current; destroying it restores the previous one and destroys its
// menus and forms.
//
// REQUIRES: the terminal outlives the Kit; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/keys.h"
#include "kit/terminal.h"

namespace kit {

struct Menu;
struct Form;

class Kit {
 public:
  explicit Kit(Terminal& terminal);
  ~Kit();
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;

  // The current kit; kit_fatal(kKitErrorNoDisplay) when there is none.
  static Kit& get();
  static Kit* current();

  Terminal& terminal() { return terminal_; }
  int rows() const { return terminal_.rows(); }
  int cols() const { return terminal_.cols(); }

  // One key: the pushed-back one if there is one, else the keyboard's. A resize on the way is
  // answered by calling the resize hook and drawing the screen again at its new size. While the
  // screen is below its minimum size, keys other than Esc are dropped: the user cannot see what
  // they would act on, and Esc stays the way out of whatever runs.
  KeyCode read_key();

  // Called on every resize, before the screen is drawn again: the place for a program to lay
  // its forms out for the new size. Null for none.
  using ResizeHook = void (*)();
  void set_resize_hook(ResizeHook hook) { resize_hook_ = hook; }
  // While the terminal has fewer rows or columns than these, every frame shows only `notice`
  // (centred, in 0x07) instead of the forms. 0 x 0, the default, never shows it.
  void set_minimum_size(int rows, int cols, std::string notice);
  bool below_minimum_size() const;
  void push_key(KeyCode key) {
    pushed_ = key;
    has_pushed_ = true;
  }
  void bell() { terminal_.bell(); }

  // Draws every form on the screen into the cell model and shows the frame.
  void refresh();

  // Object registry. New objects are owned by the kit; forms take over their menus.
  Menu* new_menu();
  Form* new_form(Menu* menu);
  void destroy_form(Form* form);
  Menu* check(Menu* menu);  // kit_fatal(kKitErrorNoObject) unless the menu exists
  Form* check(Form* form);

  // The screen stack: forms drawn bottom to top. Embedded live forms are drawn with their parent.
  void show(Form& form);
  bool shown(const Form& form) const;

  // Forms whose run is in progress, innermost last.
  void enter_run(Form& form) { running_.push_back(&form); }
  void leave_run() { running_.pop_back(); }
  Form* active() const { return running_.empty() ? nullptr : running_.back(); }

  // Drawing into the cell model, used while refresh() draws forms. Cells outside the clip
  // rectangle or the screen are dropped.
  void put(int row, int col, char32_t ch, uint8_t attr);
  // Gives a cell already drawn another attribute; its character stays.
  void put_attr(int row, int col, uint8_t attr);
  // Draws UTF-8 (or code-page-437) bytes from (row, col); returns the columns used.
  int put_text(int row, int col, std::string_view bytes, uint8_t attr);
  struct Rect {
    int row, col, rows, cols;
  };
  Rect clip() const { return clip_; }
  void set_clip(Rect rect);  // intersected with the screen
  void place_cursor(int row, int col, int style);

 private:
  Terminal& terminal_;
  Kit* previous_;
  std::vector<std::unique_ptr<Menu>> menus_;  // menus no form has taken over yet
  std::vector<std::unique_ptr<Form>> forms_;
  std::vector<Form*> stack_;
  std::vector<Form*> running_;
  KeyCode pushed_ = 0;
  bool has_pushed_ = false;
  std::vector<Cell> frame_;
  int frame_rows_ = 0, frame_cols_ = 0;
  Rect clip_{0, 0, 0, 0};
  int cursor_row_ = 0, cursor_col_ = 0, cursor_style_ = 0;
  ResizeHook resize_hook_ = nullptr;
  int minimum_rows_ = 0, minimum_cols_ = 0;
  std::string minimum_notice_;
};

// The text-mode chooser of display_open: given the current video mode, the mode to use. On a
// terminal it only decides between colour (3) and monochrome (7); the default keeps 7 and
// otherwise chooses 3.
using ModeChooser = int (*)(int current_mode);
int default_mode_chooser(int current_mode);

// Opens the terminal through ncursesw and makes a kit over it current. Returns 0; a terminal
// that cannot be opened is a fatal stop.
int display_open(ModeChooser chooser = default_mode_chooser);
// Destroys the kit made by display_open and gives the screen back.
void display_close();

int screen_rows();
int screen_cols();
// Removes trailing blanks (0x20) in place. A null string is left alone.
void strip_trailing_blanks(char* text);
// The next key read returns this code (the slot holds one code; a second push replaces it).
void push_key(KeyCode key);
// A short tone; on a terminal the bell (the pitch and the length cannot be chosen).
void speaker_tone(int divisor, int hundredths);

}  // namespace kit
