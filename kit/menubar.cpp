/*
 * Turns an item table into a one-row form and runs it as a menu bar. menubar_create prints one
 * field per top-level entry, keeps the entry's address as the field's variable and hangs a
 * MenuBarState on the form. menubar_run stores the caller's data in that state before form_run.
 * item_key then moves, leaves or goes on to choose, which reads the entry and the data back to
 * call the routine, while item_draw takes its hot colours from the same state.
 */
#include "kit/menubar.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "kit/field_kind.h"
#include "kit/kit.h"
#include "kit/kit_errors.h"
#include "kit/menu.h"
#include "kit/utf8.h"

namespace kit {
namespace {

// Routines return int16_t, so this value arrives as -22; choose casts the result to uint16_t
// before comparing.
constexpr uint16_t kKeepRunning = 0xFFEA;

// Gives 0 for an item without a hot letter. Both callers of item_with_letter rule out a zero
// letter, so such an item never matches.
char hot_letter(const Field& field) {
  if (field.hot < 0 || static_cast<size_t>(field.hot) >= field.picture.size()) return 0;
  return static_cast<char>(
      std::toupper(static_cast<unsigned char>(field.picture[static_cast<size_t>(field.hot)])));
}

// The item after `from` (wrapping, `from` itself last) whose hot letter is `letter`, or -1.
int item_with_letter(const Form& bar, int from, char letter) {
  const int count = static_cast<int>(bar.menu->fields.size());
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // With 4 items and from = 2 the order is 3, 0, 1, 2. An empty bar skips the loop, and so the
  // modulo by zero.
  for (int i = 1; i <= count; ++i) {
    const int number = (from + i) % count;
    const Field& item = *bar.menu->fields[static_cast<size_t>(number)];
    if (!item.protect && hot_letter(item) == letter) return number;
  }
  return -1;
}

void choose(Form& bar, Field& field) {
  const auto* item = static_cast<const MenuBarItem*>(field.variable);
  if (item == nullptr || item->routine == nullptr) return;
  void* data = bar.bar != nullptr ? bar.bar->data : nullptr;
  const int16_t result = item->routine(data, item->value);
  if (result != 0 && static_cast<uint16_t>(result) != kKeepRunning) form_leave(bar, result);
}

void item_key(Form& bar, Field& field, KeyCode key) {
  const int count = static_cast<int>(bar.menu->fields.size());
  switch (key) {
    case kKeyEnter:
    case kKeyDown:
      choose(bar, field);
      return;
    case kKeyLeft:
    case kKeyRight: {
      // Left adds count - 1 instead of subtracting 1, which keeps the modulo from going negative:
      // with 5 items, item 0 goes to (0 + 4) % 5 = 4. The loop tries the other items once each and
      // stays put if all are protected.
      const int step = key == kKeyLeft ? count - 1 : 1;
      for (int i = 1, n = (field.number + step) % count; i < count; ++i, n = (n + step) % count) {
        if (!bar.menu->fields[static_cast<size_t>(n)]->protect) {
          form_go_to(bar, n);
          return;
        }
      }
      return;
    }
    case kKeyEsc:
      form_leave(bar, 0);
      return;
    default:
      break;
  }
  // The low byte of a key code is its character. Alt-letter codes carry 0 there and so select
  // nothing here.
  const unsigned ch = key & 0xFFu;
  if (ch < 0x80 && std::isalpha(static_cast<int>(ch))) {
    const int number = item_with_letter(bar, field.number, static_cast<char>(ch));
    if (number < 0) return;
    // The item becomes current at once, so that it shows as current while its routine runs.
    bar.current = number;
    choose(bar, *bar.menu->fields[static_cast<size_t>(number)]);
  }
}

void item_draw(Form& bar, Field& field, int row, int col) {
  Kit& kit = *bar.kit;
  const bool current = bar.current == field.number;
  const uint8_t attr = current ? bar.current_attr : bar.field_attr;
  const uint8_t hot_attr =
      bar.bar == nullptr ? attr : (current ? bar.bar->hot_current : bar.bar->hot_other);
  int column = 0;
  int index = 0;
  for (size_t at = 0; at < field.picture.size() && column < field.width; ++index) {
    const Glyph glyph = decode_glyph(field.picture, at);
    // Advances by at least one byte, so the loop ends even if a glyph reports no length.
    at += static_cast<size_t>(std::max(glyph.bytes, 1));
    // A glyph without width takes no column, but index still counts it.
    if (glyph.width <= 0) continue;
    kit.put(row, col + column, glyph.cp, index == field.hot ? hot_attr : attr);
    if (glyph.width == 2) kit.put(row, col + column + 1, 0, attr);
    column += glyph.width;
  }
}

bool always_leave(Form&, Field&) {
  return true;
}

constexpr FieldKind kMenuBarItem{nullptr, always_leave, item_key, nullptr,
                                 nullptr, item_draw,    true};

}  // namespace

const FieldKind* const menubar_item_field = &kMenuBarItem;

int16_t menubar_pointer_handler(Form*, int, int) {
  return 0;
}

Form* menubar_create(const MenuBarItem* items, const Border* pulldown_border, uint8_t field_attr,
                     uint8_t current_attr, uint8_t pulldown_border_attr, const FieldKind* item_kind,
                     MenuBarPointerHandler pointer) {
  Kit& kit = Kit::get();
  Menu* menu = menu_create();
  const FieldKind* kind = item_kind != nullptr ? item_kind : menubar_item_field;
  const MenuBarItem* item = items;
  while (item != nullptr && item->text != nullptr) {
    std::string text = item->text;
    // Only the first "@" marks the hot letter. Its offset serves as the letter's position once it
    // is erased, and the leading blank of the picture adds 1: "E@xit" gives at = 1 and hot
    // position 2, the "x" of " Exit ".
    const size_t at = text.find('@');
    if (at != std::string::npos) text.erase(at, 1);
    // Any other "@" would start a directive: print it as "@@".
    std::string escaped;
    for (char ch : text) {
      if (ch == '@') escaped += '@';
      escaped += ch;
    }
    void* variable = const_cast<MenuBarItem*>(item);
    if (at != std::string::npos) {
      menu_printf(menu, "@fbh%d[ %s ]", variable, kind, static_cast<Form*>(nullptr),
                  static_cast<int>(at) + 1, escaped.c_str());
    } else {
      menu_printf(menu, "@fb[ %s ]", variable, kind, static_cast<Form*>(nullptr), escaped.c_str());
    }
    // For File, Open, Save, null, Edit, null, null this steps from File over Open and Save to the
    // first null, then on to Edit. An item without sub-items still needs its own null.
    ++item;
    while (item->text != nullptr) ++item;  // the pull-down sub-items
    ++item;                                // the null entry that ends them
  }
  menu_flush(menu);
  Form* bar = form_create(menu);
  bar->bar = std::make_unique<MenuBarState>();
  bar->bar->items = items;
  bar->bar->pulldown_border = pulldown_border;
  bar->bar->pulldown_border_attr = pulldown_border_attr;
  // Hot letters start in the colours of their items and stand out only after
  // menubar_set_hot_colours.
  bar->bar->hot_current = current_attr;
  bar->bar->hot_other = field_attr;
  bar->bar->pointer = pointer;
  form_set_colours(bar, field_attr, field_attr, current_attr);
  form_set_width(bar, kit.cols());
  form_set_height(bar, 1);
  form_set_cursor_style(bar, 0);
  return bar;
}

void menubar_set_hot_colours(Form* bar, uint8_t current_item, uint8_t other_items) {
  Form& form = *Kit::get().check(bar);
  if (form.bar == nullptr) kit_fatal(kKitErrorNoObject);
  form.bar->hot_current = current_item;
  form.bar->hot_other = other_items;
}

int menubar_run(Form* bar, char letter, void* data) {
  Form& form = *Kit::get().check(bar);
  if (form.bar == nullptr) kit_fatal(kKitErrorNoObject);
  if (letter != ' ' && letter != '\0') {
    // Starting from the last item makes the wrapping search begin at item 0. The match only
    // becomes current; unlike in item_key, its routine is not called.
    const int number =
        item_with_letter(form, static_cast<int>(form.menu->fields.size()) - 1, letter);
    if (number < 0) return 0;
    form.current = number;
  }
  form.bar->data = data;
  return form_run(bar);
}

}  // namespace kit
