/*
 * Owns the menus and forms, tracks which kit is current and composes what the terminal shows.
 * Callers get plain handles from new_menu and new_form; check compares a handle with the owned
 * objects and ends the process when it is unknown. To draw, refresh blanks the frame, lets the
 * forms on the stack write into it through the clip, then copies the cells to the terminal and
 * flushes. read_key goes through the same refresh after a resize, and free functions such as
 * push_key act on the current kit.
 */
#include "kit/kit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/form.h"
#include "kit/kit_errors.h"
#include "kit/menu.h"
#include "kit/utf8.h"

namespace kit {
namespace {

Kit* g_current = nullptr;

// The kit and terminal made by display_open.
std::unique_ptr<Terminal> g_terminal;
// Declared after g_terminal because the kit borrows it: at process exit static objects are
// destroyed in reverse order, so the kit ends first.
std::unique_ptr<Kit> g_display_kit;

}  // namespace

// The limits quoted in these texts (1000, 30, 1000) repeat the kMax constants of menu.cpp and have
// to change with them.
const char* kit_error_text(int error) {
  switch (error) {
    case kKitErrorNoMemory:
      return "out of memory";
    case kKitErrorNoObject:
      return "no such menu or form";
    case kKitErrorNotTextArea:
      return "the form has no text area";
    case kKitErrorNoDisplay:
      return "no terminal to draw on";
    case kKitErrorEmbeddedTwice:
      return "a form is embedded in two places";
    case kKitErrorUnknownDirective:
      return "\"@\" starts no directive";
    case kKitErrorMissingBracket:
      return "a directive lacks its \"[\", \"]\" or \"}\"";
    case kKitErrorBadNumber:
      return "a number in a directive is missing or out of range";
    case kKitErrorRepeatTooLong:
      return "a repeat is longer than 1000 characters";
    case kKitErrorBadConversion:
      return "an unsupported \"%\" conversion";
    case kKitErrorBadFieldOption:
      return "an unknown field option";
    case kKitErrorNameTooLong:
      return "a field name is longer than 30 characters";
    case kKitErrorNoFieldKind:
      return "a field without a kind";
    case kKitErrorPictureTooLong:
      return "a field picture is longer than 1000 bytes";
    default:
      return "unknown error";
  }
}

[[noreturn]] void kit_fatal(int error, int call) {
  // The screen goes back before the message is written. current() is used because get() would call
  // kit_fatal again when there is no kit.
  if (Kit* kit = Kit::current()) kit->terminal().close();
  const char* text = kit_error_text(error);
  if (call > 0) {
    std::fprintf(stderr, "Screen kit: Error Number %d in menu_printf() %d: %s.\n", error, call,
                 text);
  } else {
    std::fprintf(stderr, "Screen kit: Error Number %d: %s.\n", error, text);
  }
  std::fflush(stderr);
  std::exit(kKitFatalStatus);
}

Kit::Kit(Terminal& terminal) : terminal_(terminal), previous_(g_current) {
  g_current = this;
}

Kit::~Kit() {
  // Forms release their embedded forms; destroy the outermost ones first.
  while (!forms_.empty()) {
    Form* root = forms_.back().get();
    while (root->parent != nullptr) root = root->parent;
    destroy_form(root);
  }
  // previous_ is a plain pointer, so nested kits have to be destroyed last made first.
  if (g_current == this) g_current = previous_;
}

Kit* Kit::current() {
  return g_current;
}

Kit& Kit::get() {
  if (g_current == nullptr) kit_fatal(kKitErrorNoDisplay);
  return *g_current;
}

KeyCode Kit::read_key() {
  // A pushed key skips the size test below, so it arrives even while the screen is too small.
  if (has_pushed_) {
    has_pushed_ = false;
    return pushed_;
  }
  for (;;) {
    const TermEvent event = terminal_.read_event();
    if (event.kind == TermEvent::Kind::kKey) {
      if (!below_minimum_size() || event.key == kKeyEsc) return event.key;
      continue;
    }
    // The hook runs before refresh so that the frame is drawn from the new layout.
    if (resize_hook_ != nullptr) resize_hook_();
    refresh();
  }
}

void Kit::set_minimum_size(int rows, int cols, std::string notice) {
  minimum_rows_ = rows;
  minimum_cols_ = cols;
  minimum_notice_ = std::move(notice);
}

bool Kit::below_minimum_size() const {
  return terminal_.rows() < minimum_rows_ || terminal_.cols() < minimum_cols_;
}

Menu* Kit::new_menu() {
  auto menu = std::make_unique<Menu>();
  menu->kit = this;
  menus_.push_back(std::move(menu));
  return menus_.back().get();
}

Form* Kit::new_form(Menu* menu) {
  auto it = std::find_if(menus_.begin(), menus_.end(),
                         [menu](const std::unique_ptr<Menu>& m) { return m.get() == menu; });
  if (it == menus_.end()) kit_fatal(kKitErrorNoObject);
  auto form = std::make_unique<Form>();
  form->kit = this;
  // Ownership moves before the erase, which would otherwise delete the menu. A menu that already
  // has a form is no longer in menus_, so a second new_form on it is fatal.
  form->menu = std::move(*it);
  menus_.erase(it);
  menu->form = form.get();
  // Forms embedded before their parent existed now know it.
  for (const auto& field : menu->fields) {
    if (field->embedded != nullptr) {
      field->embedded->parent = form.get();
      field->embedded->parent_field = field->number;
    }
  }
  forms_.push_back(std::move(form));
  return forms_.back().get();
}

void Kit::destroy_form(Form* form) {
  check(form);
  if (form->parent != nullptr) {
    // A form destroyed on its own leaves its parent's field without an embedded form.
    for (const auto& field : form->parent->menu->fields) {
      if (field->embedded == form) field->embedded = nullptr;
    }
  }
  for (const auto& field : form->menu->fields) {
    if (field->embedded != nullptr && field->embedded->parent == form) {
      Form* child = field->embedded;
      // Cutting both links first keeps the recursive call from going back into this form's fields.
      child->parent = nullptr;
      field->embedded = nullptr;
      destroy_form(child);
    }
  }
  // stack_ and running_ hold plain pointers, so they must forget the form before forms_ frees it.
  stack_.erase(std::remove(stack_.begin(), stack_.end(), form), stack_.end());
  running_.erase(std::remove(running_.begin(), running_.end(), form), running_.end());
  // Looked up only now, since destroying children erases from forms_ and would invalidate an
  // earlier iterator.
  auto it = std::find_if(forms_.begin(), forms_.end(),
                         [form](const std::unique_ptr<Form>& f) { return f.get() == form; });
  forms_.erase(it);
}

// Compares addresses without following the argument. A menu is either loose in menus_ or held by
// its form, hence the two searches.
Menu* Kit::check(Menu* menu) {
  if (menu != nullptr) {
    for (const auto& m : menus_) {
      if (m.get() == menu) return menu;
    }
    for (const auto& f : forms_) {
      if (f->menu.get() == menu) return menu;
    }
  }
  kit_fatal(kKitErrorNoObject);
}

Form* Kit::check(Form* form) {
  if (form != nullptr) {
    for (const auto& f : forms_) {
      if (f.get() == form) return form;
    }
  }
  kit_fatal(kKitErrorNoObject);
}

// Climbs to a parent only from a live form; one that is not live goes on the stack itself. A form
// already there keeps its place and is not raised.
void Kit::show(Form& form) {
  Form* root = &form;
  while (root->parent != nullptr && root->live) root = root->parent;
  if (!shown(*root)) stack_.push_back(root);
}

bool Kit::shown(const Form& form) const {
  return std::find(stack_.begin(), stack_.end(), &form) != stack_.end();
}

// Replaces the old clip instead of narrowing it. On a 25 by 80 frame, {-2, 70, 5, 20} ends at row
// 3 and column 80 and is stored as {0, 70, 3, 10}.
void Kit::set_clip(Rect rect) {
  const int top = std::max(rect.row, 0);
  const int left = std::max(rect.col, 0);
  const int bottom = std::min(rect.row + rect.rows, frame_rows_);
  const int right = std::min(rect.col + rect.cols, frame_cols_);
  clip_ = {top, left, std::max(bottom - top, 0), std::max(right - left, 0)};
}

// The clip lies within the frame, so these tests also keep the index in bounds. Before the first
// refresh the clip is empty and the cell is dropped.
void Kit::put(int row, int col, char32_t ch, uint8_t attr) {
  if (row < clip_.row || row >= clip_.row + clip_.rows) return;
  if (col < clip_.col || col >= clip_.col + clip_.cols) return;
  frame_[static_cast<size_t>(row * frame_cols_ + col)] = Cell{ch, attr};
}

void Kit::put_attr(int row, int col, uint8_t attr) {
  if (row < clip_.row || row >= clip_.row + clip_.rows) return;
  if (col < clip_.col || col >= clip_.col + clip_.cols) return;
  frame_[static_cast<size_t>(row * frame_cols_ + col)].attr = attr;
}

int Kit::put_text(int row, int col, std::string_view bytes, uint8_t attr) {
  int used = 0;
  for (size_t at = 0; at < bytes.size();) {
    const Glyph glyph = decode_glyph(bytes, at);
    at += static_cast<size_t>(std::max(glyph.bytes, 1));
    if (glyph.width <= 0) continue;
    put(row, col + used, glyph.cp, attr);
    // Character 0 marks the right half of a wide glyph. The columns count even where the clip
    // drops them.
    if (glyph.width == 2) put(row, col + used + 1, 0, attr);
    used += glyph.width;
  }
  return used;
}

// A position outside the clip gets style 0, as in a frame where no cursor was placed. The last
// call in a frame wins.
void Kit::place_cursor(int row, int col, int style) {
  const bool inside = row >= clip_.row && row < clip_.row + clip_.rows && col >= clip_.col &&
                      col < clip_.col + clip_.cols;
  cursor_row_ = row;
  cursor_col_ = col;
  cursor_style_ = inside ? style : 0;
}

void Kit::refresh() {
  // Size, frame and clip are renewed together because put computes its index from frame_cols_ and
  // relies on the clip fitting the frame.
  frame_rows_ = terminal_.rows();
  frame_cols_ = terminal_.cols();
  frame_.assign(static_cast<size_t>(std::max(frame_rows_ * frame_cols_, 0)), Cell{});
  cursor_style_ = 0;
  set_clip({0, 0, frame_rows_, frame_cols_});
  if (below_minimum_size()) {
    // The forms would be cut and overlap: show only the notice, centred as far as it fits.
    const int width = static_cast<int>(minimum_notice_.size());
    put_text(frame_rows_ / 2, std::max((frame_cols_ - width) / 2, 0), minimum_notice_, 0x07);
  } else {
    for (Form* form : stack_) {
      form_draw(*form);
      // Undoes any clip set while the form was drawn, so the message lines can use the whole
      // screen.
      set_clip({0, 0, frame_rows_, frame_cols_});
      form_draw_message_lines(*form);
    }
  }
  for (int row = 0; row < frame_rows_; ++row) {
    for (int col = 0; col < frame_cols_; ++col) {
      terminal_.put(row, col, frame_[static_cast<size_t>(row * frame_cols_ + col)]);
    }
  }
  terminal_.set_cursor(cursor_row_, cursor_col_, cursor_style_);
  terminal_.flush();
}

int default_mode_chooser(int current_mode) {
  return current_mode == 7 ? 7 : 3;
}

int display_open(ModeChooser chooser) {
  if (g_display_kit != nullptr) return 0;
  (void)chooser;  // a terminal keeps its own colours; the mode only matters on a PC screen
  g_terminal = make_curses_terminal();
  if (g_terminal == nullptr) kit_fatal(kKitErrorNoDisplay);
  g_display_kit = std::make_unique<Kit>(*g_terminal);
  g_display_kit->refresh();
  return 0;
}

void display_close() {
  // The kit goes first because it refers to the terminal; its destructor also makes the earlier
  // kit current again.
  g_display_kit.reset();
  if (g_terminal != nullptr) g_terminal->close();
  g_terminal.reset();
}

int screen_rows() {
  return Kit::get().rows();
}
int screen_cols() {
  return Kit::get().cols();
}

// Writes terminators from the end backwards: "a b  " becomes "a b". A tab stops the scan.
void strip_trailing_blanks(char* text) {
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
}

void push_key(KeyCode key) {
  Kit::get().push_key(key);
}

void speaker_tone(int divisor, int hundredths) {
  (void)divisor;
  (void)hundredths;
  Kit::get().bell();
}

}  // namespace kit
