// The value and choice field kinds: string_field, long_field, list_choice_field,
// grid_choice_field, and embedded_form_field. (menubar_item_field is in menubar.cpp,
// text_area_field in text_area.cpp.)
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/field_kind.h"
#include "kit/form.h"
#include "kit/kit.h"
#include "kit/menu.h"
#include "kit/utf8.h"
#include "text/utf8.h"

namespace kit {
namespace {

size_t glyph_bytes(std::string_view text, size_t at) {
  return static_cast<size_t>(std::max(decode_glyph(text, at).bytes, 1));
}

// Enter, or the move to the next field from the last one: leaves with the field's number + 1.
void next_or_leave(Form& form, const Field& field) {
  const int next = form_find_field(form, field.number, Toward::kNext);
  if (next >= 0) {
    form_go_to(form, next);
  } else {
    form_leave(form, field.number + 1);
  }
}

void go_if_found(Form& form, int number) {
  if (number >= 0) form_go_to(form, number);
}

// The kit's pseudo-keys reaching a plain field: the moves they stand for. Returns true when the
// key was one of them.
bool pseudo_key_move(Form& form, const Field& field, KeyCode key) {
  switch (key) {
    case kKeyEscapeCode:
      form_leave(form, 0);
      return true;
    case key_up_out:
      go_if_found(form, form_find_field(form, field.number, Toward::kUp));
      return true;
    case kKeyDownOut:
      go_if_found(form, form_find_field(form, field.number, Toward::kDown));
      return true;
    case kKeyRightOut:
      go_if_found(form, form_find_field(form, field.number, Toward::kRight));
      return true;
    case kKeyLeftOut:
      go_if_found(form, form_find_field(form, field.number, Toward::kLeft));
      return true;
    case key_next_field:
      next_or_leave(form, field);
      return true;
    default:
      return false;
  }
}

// Paints a field's picture with `value` filling its '#' positions, `scroll` columns cut off on
// the left and the rest cut to the field's width. Returns the picture column of byte `cursor`
// of the value (the column after the value when the cursor is at its end).
struct PictureLine {
  std::vector<char32_t> cells;  // one per picture column; 0 = right half of a wide glyph
  int cursor_col = 0;
};

PictureLine lay_out(const Field& field, std::string_view value, size_t cursor) {
  PictureLine line;
  std::vector<int> slots;
  for (size_t at = 0; at < field.picture.size();) {
    const Glyph glyph = decode_glyph(field.picture, at);
    at += static_cast<size_t>(std::max(glyph.bytes, 1));
    if (glyph.width <= 0) continue;
    if (glyph.cp == U'#') {
      slots.push_back(static_cast<int>(line.cells.size()));
      line.cells.push_back(U' ');
      continue;
    }
    line.cells.push_back(glyph.cp);
    if (glyph.width == 2) line.cells.push_back(0);
  }
  size_t slot = 0;
  bool cursor_placed = false;
  for (size_t at = 0; at < value.size();) {
    const Glyph glyph = decode_glyph(value, at);
    if (at == cursor) {
      line.cursor_col = slot < slots.size() ? slots[slot] : static_cast<int>(line.cells.size());
      cursor_placed = true;
    }
    at += static_cast<size_t>(std::max(glyph.bytes, 1));
    if (glyph.width <= 0 || slot >= slots.size()) continue;
    const int col = slots[slot++];
    line.cells[static_cast<size_t>(col)] = glyph.cp;
    if (glyph.width == 2) {
      if (slot < slots.size() && slots[slot] == col + 1) {
        line.cells[static_cast<size_t>(col + 1)] = 0;
        ++slot;
      } else {
        line.cells[static_cast<size_t>(col)] = U'?';  // no room for the right half
      }
    }
  }
  if (!cursor_placed) {
    if (slot < slots.size()) {
      line.cursor_col = slots[slot];
    } else {
      line.cursor_col = slots.empty() ? 0 : slots.back() + 1;
    }
  }
  return line;
}

void paint_line(Form& form, Field& field, const PictureLine& line, int row, int col, bool cursor) {
  Kit& kit = *form.kit;
  const int width = field.width;
  if (cursor) {
    if (line.cursor_col < field.scroll) field.scroll = line.cursor_col;
    if (line.cursor_col >= field.scroll + width) field.scroll = line.cursor_col - width + 1;
  }
  field.scroll = std::clamp(field.scroll, 0, std::max(static_cast<int>(line.cells.size()) - 1, 0));
  const uint8_t attr = field_paint_attr(form, field);
  const Kit::Rect content = kit.clip();
  kit.set_clip({row, col, 1, width});
  // set_clip only bounds by the screen; keep the form's content area as the outer limit.
  Kit::Rect inner = kit.clip();
  const int top = std::max(inner.row, content.row), left = std::max(inner.col, content.col);
  const int bottom = std::min(inner.row + inner.rows, content.row + content.rows);
  const int right = std::min(inner.col + inner.cols, content.col + content.cols);
  kit.set_clip({top, left, std::max(bottom - top, 0), std::max(right - left, 0)});
  for (int i = 0; i < width; ++i) {
    const int at = field.scroll + i;
    char32_t ch =
        at < static_cast<int>(line.cells.size()) ? line.cells[static_cast<size_t>(at)] : U' ';
    if (ch == 0 && i == 0) ch = U' ';  // a right half cut off from its left half
    kit.put(row, col + i, ch, attr);
  }
  if (cursor) kit.place_cursor(row, col + line.cursor_col - field.scroll, form.cursor_style);
  kit.set_clip(content);
}

// ---- string_field ----

void string_enter(Form&, Field& field) {
  field.fresh = true;
  field.cursor = 0;
  field.scroll = 0;
  field.partial.clear();
}

void string_load(Form&, Field& field) {
  field.text.clear();
  if (field.variable != nullptr) {
    const char* bytes = static_cast<const char*>(field.variable);
    const size_t limit = static_cast<size_t>(field.positions);
    field.text.assign(bytes, strnlen(bytes, limit));
  }
  field.cursor = 0;
  field.scroll = 0;
  field.partial.clear();
}

void string_store(Form&, Field& field) {
  if (field.variable == nullptr) return;
  char* bytes = static_cast<char*>(field.variable);
  const size_t length = std::min(field.text.size(), static_cast<size_t>(field.positions));
  std::memcpy(bytes, field.text.data(), length);
  bytes[length] = '\0';
}

// Puts one character (its bytes) at the cursor, inserting or typing over. A character that does
// not fit the field's positions sounds the tone and is dropped.
void string_put(Form& form, Field& field, const std::string& bytes) {
  if (field.fresh) {
    field.text.clear();
    field.cursor = 0;
    field.scroll = 0;
    field.fresh = false;
  }
  const size_t limit = static_cast<size_t>(field.positions);
  const size_t replaced = (!field.insert && field.cursor < field.text.size())
                              ? glyph_bytes(field.text, field.cursor)
                              : 0;
  if (field.text.size() - replaced + bytes.size() > limit) {
    form.kit->bell();
    return;
  }
  field.text.replace(field.cursor, replaced, bytes);
  field.cursor += bytes.size();
}

void string_flush_partial(Form& form, Field& field) {
  if (field.partial.empty()) return;
  // An unfinished UTF-8 sequence is kept as the bytes that were typed.
  std::string bytes;
  bytes.swap(field.partial);
  for (char byte : bytes) string_put(form, field, std::string(1, byte));
}

void string_typed_byte(Form& form, Field& field, uint8_t byte) {
  if (byte < 0x80) {
    string_flush_partial(form, field);
    string_put(form, field, std::string(1, static_cast<char>(byte)));
    return;
  }
  if (!field.partial.empty()) {
    if (text::is_utf8_continuation(byte)) {
      field.partial += static_cast<char>(byte);
      const size_t expected =
          static_cast<size_t>(utf8_sequence_length(static_cast<uint8_t>(field.partial[0])));
      if (field.partial.size() >= expected) {
        std::string character;
        character.swap(field.partial);
        // A sequence that does not decode as one character goes in byte by byte.
        if (decode_glyph(character, 0).bytes == static_cast<int>(character.size())) {
          string_put(form, field, character);
        } else {
          for (char b : character) string_put(form, field, std::string(1, b));
        }
      }
      return;
    }
    string_flush_partial(form, field);
  }
  if (utf8_sequence_length(byte) >= 2) {
    field.partial = std::string(1, static_cast<char>(byte));
  } else {
    string_put(form, field, std::string(1, static_cast<char>(byte)));
  }
}

// The keys that leave a string or number field: Esc leaves the form with 0, Enter goes to the
// next field or leaves, Down/Tab and Up/Shift-Tab move, and the kit's pseudo-keys. True when
// the key was one of them.
bool field_move_key(Form& form, Field& field, KeyCode key) {
  if (pseudo_key_move(form, field, key)) return true;
  switch (key) {
    case kKeyEsc:
      form_leave(form, 0);
      return true;
    case kKeyEnter:
      next_or_leave(form, field);
      return true;
    case kKeyDown:
    case kKeyTab:
      go_if_found(form, form_find_field(form, field.number, Toward::kNext));
      return true;
    case kKeyUp:
    case kKeyShiftTab:
      go_if_found(form, form_find_field(form, field.number, Toward::kPrev));
      return true;
    default:
      return false;
  }
}

void string_key(Form& form, Field& field, KeyCode key) {
  const bool character = is_printable_key(key);
  if (!character) string_flush_partial(form, field);
  if (field_move_key(form, field, key)) return;
  switch (key) {
    case kKeyIns:
      field.insert = !field.insert;
      return;
    case kKeyLeft:
      field.fresh = false;
      field.cursor = prev_glyph_start(field.text, field.cursor);
      return;
    case kKeyRight:
      field.fresh = false;
      if (field.cursor < field.text.size()) field.cursor += glyph_bytes(field.text, field.cursor);
      return;
    case kKeyHome:
      field.fresh = false;
      field.cursor = 0;
      return;
    case kKeyEnd:
      field.fresh = false;
      field.cursor = field.text.size();
      return;
    case kKeyBackspace:
      field.fresh = false;
      if (field.cursor > 0) {
        const size_t start = prev_glyph_start(field.text, field.cursor);
        field.text.erase(start, field.cursor - start);
        field.cursor = start;
      }
      return;
    case kKeyDel:
      field.fresh = false;
      if (field.cursor < field.text.size())
        field.text.erase(field.cursor, glyph_bytes(field.text, field.cursor));
      return;
    default:
      break;
  }
  if (character) string_typed_byte(form, field, static_cast<uint8_t>(key & 0xFF));
}

void string_draw(Form& form, Field& field, int row, int col) {
  const bool cursor = field_has_cursor(form, field);
  paint_line(form, field, lay_out(field, field.text, field.cursor), row, col, cursor);
}

// ---- long_field ----

// The field keeps the number's full decimal text, so that a number wider than the field is
// written back whole although only its leading digits show.
void long_load(Form&, Field& field) {
  field.text.clear();
  if (field.variable != nullptr) {
    int32_t value;
    std::memcpy(&value, field.variable, sizeof value);
    field.text = std::to_string(value);
  }
}

void long_store(Form&, Field& field) {
  if (field.variable == nullptr || field.text.empty()) return;
  char* end = nullptr;
  const long long value = std::strtoll(field.text.c_str(), &end, 10);
  if (end == field.text.c_str() || value < INT32_MIN || value > INT32_MAX) return;
  const int32_t number = static_cast<int32_t>(value);
  std::memcpy(field.variable, &number, sizeof number);
}

void long_key(Form& form, Field& field, KeyCode key) {
  field_move_key(form, field, key);
}

void long_draw(Form& form, Field& field, int row, int col) {
  const size_t positions = static_cast<size_t>(field.positions);
  std::string shown = field.text.size() <= positions
                          ? std::string(positions - field.text.size(), ' ') + field.text
                          : field.text.substr(0, positions);
  paint_line(form, field, lay_out(field, shown, shown.size()), row, col, false);
}

// ---- list_choice_field and grid_choice_field ----

char first_letter(const Field& field) {
  for (char ch : field.picture) {
    if (std::isalnum(static_cast<unsigned char>(ch)))
      return static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return 0;
}

// The choice after `from` (wrapping) whose first letter is `letter`, or -1.
int choice_with_letter(const Form& form, int from, char letter) {
  const int count = static_cast<int>(form.menu->fields.size());
  for (int i = 1; i <= count; ++i) {
    const int number = (from + i) % count;
    const Field& other = *form.menu->fields[static_cast<size_t>(number)];
    if (!other.protect && (other.kind == list_choice_field || other.kind == grid_choice_field) &&
        first_letter(other) == letter) {
      return number;
    }
  }
  return -1;
}

// Keys common to both choice kinds; returns true when handled.
bool choice_common_key(Form& form, Field& field, KeyCode key) {
  if (pseudo_key_move(form, field, key)) return true;
  switch (key) {
    case kKeyEnter:
      form_leave(form, field.number + 1);
      return true;
    case kKeyEsc:
      form_leave(form, 0);
      return true;
    case kKeyHome:
      go_if_found(form, form_find_field(form, field.number, Toward::kFirst));
      return true;
    case kKeyEnd:
      go_if_found(form, form_find_field(form, field.number, Toward::kLast));
      return true;
    default:
      break;
  }
  const unsigned ch = key & 0xFFu;
  if (ch < 0x80 && std::isalnum(static_cast<int>(ch))) {
    go_if_found(form, choice_with_letter(form, field.number,
                                         static_cast<char>(std::toupper(static_cast<int>(ch)))));
    return true;
  }
  return false;
}

void list_key(Form& form, Field& field, KeyCode key) {
  if (choice_common_key(form, field, key)) return;
  if (key == kKeyUp) go_if_found(form, form_find_field(form, field.number, Toward::kPrev));
  if (key == kKeyDown) go_if_found(form, form_find_field(form, field.number, Toward::kNext));
}

void grid_key(Form& form, Field& field, KeyCode key) {
  if (choice_common_key(form, field, key)) return;
  Toward toward;
  switch (key) {
    case kKeyLeft:
    case kKeyShiftTab:
      toward = Toward::kLeft;
      break;
    case kKeyRight:
    case kKeyTab:
      toward = Toward::kRight;
      break;
    case kKeyUp:
      toward = Toward::kUp;
      break;
    case kKeyDown:
      toward = Toward::kDown;
      break;
    default:
      return;
  }
  go_if_found(form, form_find_field(form, field.number, toward));
}

void choice_draw(Form& form, Field& field, int row, int col) {
  paint_line(form, field, lay_out(field, "", 0), row, col, false);
}

// ---- embedded_form_field ----

void embedded_enter(Form& form, Field& field) {
  Form* child = field.embedded;
  if (child == nullptr) {
    next_or_leave(form, field);
    return;
  }
  const int code = form_run(child);
  switch (code) {
    case kKeyEscapeCode:
      // Only the outermost form turns Esc into its own exit code 0; an embedded one passes it on.
      form_leave(form, form.parent != nullptr && form.live ? kKeyEscapeCode : 0);
      return;
    case key_up_out:
      go_if_found(form, form_find_field(form, field.number, Toward::kUp));
      return;
    case kKeyDownOut:
      go_if_found(form, form_find_field(form, field.number, Toward::kDown));
      return;
    case kKeyRightOut:
      go_if_found(form, form_find_field(form, field.number, Toward::kRight));
      return;
    case kKeyLeftOut:
      go_if_found(form, form_find_field(form, field.number, Toward::kLeft));
      return;
    case key_next_field:
      next_or_leave(form, field);
      return;
    default:
      form_leave(form, code);
      return;
  }
}

void embedded_draw(Form& form, Field& field, int, int) {
  (void)form;
  if (field.embedded != nullptr && field.embedded->live) form_draw(*field.embedded);
}

bool always_leave(Form&, Field&) {
  return true;
}

constexpr FieldKind kString{string_enter, always_leave, string_key, string_load,
                            string_store, string_draw,  true};
constexpr FieldKind kLong{nullptr, always_leave, long_key, long_load, long_store, long_draw, true};
constexpr FieldKind kList{nullptr, always_leave, list_key, nullptr, nullptr, choice_draw, true};
constexpr FieldKind kGrid{nullptr, always_leave, grid_key, nullptr, nullptr, choice_draw, true};
constexpr FieldKind kEmbedded{embedded_enter, always_leave,  nullptr, nullptr,
                              nullptr,        embedded_draw, false};

}  // namespace

const FieldKind* const string_field = &kString;
const FieldKind* const long_field = &kLong;
const FieldKind* const list_choice_field = &kList;
const FieldKind* const grid_choice_field = &kGrid;
const FieldKind* const embedded_form_field = &kEmbedded;

}  // namespace kit
