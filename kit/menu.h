// Menus: what the screen markup prints, and the fields it creates.
//
// A menu holds placed text (cells with their attributes), the fields printed into it, a print
// position, a current attribute and a tab width. menu_printf reads markup:
//   plain text          placed at the print position in the current attribute; UTF-8 is one
//                       character per sequence, any other byte its code-page-437 glyph
//   "\t"  "\n"          next multiple of the tab width (4); column 0 of the next row
//   "@@"                a literal "@"
//   "@p[r,c]" "@p[c]"   print position (row and column, or the column only)
//   "@a[0x4F]" "@a[79]" current attribute, hex with "0x", else decimal; 0 = the form's text
//                       attribute; it stays until the next "@a", also across menu_printf calls
//   "@[n,text]"         text repeated n times (at most 1000 characters), plain text
//   "@f" opts "[" picture "]"
//                       a field at the print position; each "#" of the picture is a position
//                       of the field's value; opts: "p" protected, "b" embeds a form, "{name}"
//                       (at most 30 characters), "h<n>" hot letter at picture position n,
//                       "w<n>" display width in columns. The print position moves right by the
//                       field's display width.
//   "%" conversions     printf's d i u x X o c s f F e E g G and %%, with flags, width,
//                       precision ("*" too) and the length letters h, l; the produced text is
//                       read as markup again (a "%" in it is plain text).
//
// Arguments, in the order the format meets them:
//   "%d" "%hd" "%i" "%c" "*"  int (a 16-bit value for %d and %hd: it is cut to 16 bits)
//   "%u" "%x" "%X" "%o"       unsigned int; with "l": unsigned long
//   "%ld" "%li"               long (cut to 32 bits)
//   "%s"                      const char* (null prints "(null)")
//   floating                  double
//   at "@f"                   void* the field's variable (null for none), then
//                             const FieldKind* the field's kind (never null)
//   at the option "b"         Form* the embedded form
// Variables: string_field needs positions + 1 bytes, long_field an int32_t, text_area_field
// its text limit + 1 bytes (see text_set_limit), menubar_item_field a const MenuBarItem*.
//
// A malformed format is a fatal stop naming the call (kit_errors.h). Menus are owned by the kit
// until form_create hands them to their form; a form's menu lives as long as the form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kit {

struct FieldKind;
struct Form;
class Kit;

// Per-field state that a field kind keeps beyond the plain members of Field.
struct FieldState {
  virtual ~FieldState() = default;
};

struct Field {
  int number = 0;
  int row = 0, col = 0;  // position in the form's content area
  std::string picture;   // bytes; every '#' is a position
  int positions = 0;     // number of '#'
  int width = 0;         // display width in columns
  std::string name;
  bool protect = false;
  int hot = -1;  // picture position of the hot letter, -1 for none
  const FieldKind* kind = nullptr;
  void* variable = nullptr;
  Form* embedded = nullptr;

  // Editing state of the value kinds (string_field, long_field).
  bool loaded = false;
  std::string text;   // the value's bytes
  size_t cursor = 0;  // byte offset in text
  bool insert = true;
  bool fresh = false;   // the next printable key clears the text first
  std::string partial;  // bytes of a UTF-8 character still being typed
  int scroll = 0;       // first picture column shown
  std::unique_ptr<FieldState> state;
};

struct MenuCell {
  int row, col;
  char32_t ch;   // 0 for the right half of a wide character
  uint8_t attr;  // 0 = the form's text attribute
};

struct Menu {
  Kit* kit = nullptr;
  int row = 0, col = 0;
  uint8_t attr = 0;
  int tab_width = 4;
  std::vector<MenuCell> cells;
  std::vector<std::unique_ptr<Field>> fields;
  int calls = 0;  // menu_printf calls so far, for error lines
  bool flushed = false;
  Form* form = nullptr;  // the form over this menu, once created
};

Menu* menu_create();
void menu_printf(Menu* menu, const char* format, ...);
void menu_flush(Menu* menu);
// The number of the field printed with that name, or -1.
int field_by_name(Menu* menu, const char* name);

// Extent of a menu: rows = one more than the lowest row holding text or a field, extended to the
// bottom of live embedded forms; cols = the rightmost text, field or live embedded form edge.
struct Extent {
  int rows, cols;
};
Extent menu_extent(const Menu& menu);

}  // namespace kit
