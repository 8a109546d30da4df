// The menu bar: a one-row form of items, each a routine the user chooses by its hot letter.
//
// The item table is an array of MenuBarItem: each item is followed by its pull-down sub-items,
// ended by an entry whose text is null, and one more null entry ends the table. An "@" in an
// item text stands before its hot letter and is not shown. Items are printed side by side from
// column 0 as " text " with "@fbh%d[ %s ]". Pull-down forms are not built: an item with
// sub-items is shown but choosing it does nothing.
//
// Keys of the bar (after its special-key handler): Enter and Down choose the current item
// (its routine is called with the data pointer and the item's value; a result of 0 or 0xFFEA
// keeps the bar running, any other leaves it with that result); Left and Right move with wrap;
// a letter (either case) makes the next item with that hot letter current and chooses it;
// Esc leaves with 0. The current item shows in the current-item attribute with its hot letter in
// the first hot colour, the others in the field attribute with the second; no cursor.
//
// The item table must outlive the bar.
#pragma once

#include <cstdint>

#include "kit/form.h"

namespace kit {

struct Border;
struct FieldKind;

using MenuBarRoutine = int16_t (*)(void* data, int16_t value);

struct MenuBarItem {
  const char* text;
  MenuBarRoutine routine;
  int16_t value;
};

// Pointer-device handler of a menu bar; no pointer device is read, so it is never called.
using MenuBarPointerHandler = int16_t (*)(Form* bar, int row, int col);
int16_t menubar_pointer_handler(Form* bar, int row, int col);

struct MenuBarState {
  const MenuBarItem* items = nullptr;
  const Border* pulldown_border = nullptr;
  uint8_t pulldown_border_attr = 0;
  uint8_t hot_current = 0;
  uint8_t hot_other = 0;
  void* data = nullptr;
  MenuBarPointerHandler pointer = nullptr;
};

Form* menubar_create(const MenuBarItem* items, const Border* pulldown_border, uint8_t field_attr,
                     uint8_t current_attr, uint8_t pulldown_border_attr, const FieldKind* item_kind,
                     MenuBarPointerHandler pointer);
void menubar_set_hot_colours(Form* bar, uint8_t current_item, uint8_t other_items);
// `letter` blank: starts on the current item; else the item with that hot letter becomes
// current, and without one the call returns 0 at once.
int menubar_run(Form* bar, char letter, void* data);

}  // namespace kit
