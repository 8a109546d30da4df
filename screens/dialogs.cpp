#include "screens/dialogs.h"

#include <algorithm>

#include "kit/field_kind.h"
#include "kit/form.h"
#include "kit/kit.h"
#include "kit/menu.h"
#include "screens/main_screen.h"

namespace screens {
namespace {

constexpr uint8_t kBoxAttr = 0x67;      // light grey on brown
constexpr uint8_t kPromptField = 0x4F;  // bright white on red
constexpr uint8_t kPromptText = 0x47;   // light grey on red
constexpr uint8_t kCurrentAttr = 0x70;  // black on light grey

// The buttons are 8 columns wide. Ok and Cancel are centred as a row of 22 columns, though the two
// tabs after Ok put Cancel on the second tab stop behind it; a confirm box is widened so that
// both show whole.
constexpr int kButtonCols = 8;
constexpr int kOkCancelCentringCols = 22;
constexpr int kConfirmNarrowCols = 20;
constexpr int kConfirmWidenedCols = 24;
constexpr int kMessageLeastCols = 16;
constexpr int kMenuTabCols = 4;  // tab stops of the menus the dialogs print
constexpr int kButtonRows = 1;   // below the message
// A box's form ends with the exit code of its current field, its number + 1: Ok is field 0.
constexpr int kOkChosen = 1;
// The class prompt stands two rows above the screen's middle row, centred on column 39.
constexpr int kPromptRowsAboveMiddle = 2;
constexpr int kPromptCentreCol = 39;

// Shows a dialog and waits for its answer: the colours, the box, one paint, one run, and the form
// destroyed again.
int run_box(kit::Form* form, uint8_t field_attr, uint8_t text_attr) {
  kit::form_set_colours(form, field_attr, text_attr, kCurrentAttr);
  kit::form_set_border(form, kit::box_border);
  kit::form_repaint(form, kRepaintAll);
  const int code = kit::form_run(form);
  kit::form_destroy(form);
  return code;
}

}  // namespace

const char* const help_text =
    "File locks must be available\n"
    "\n"
    "KEY\t\tFUNCTION\n"
    "F1\t\tthis help\n"
    "F3\t\tprogram explanation\n"
    "F4\t\tFind a text\n"
    "Tab\t\tNext field area\n"
    "ShftTab\tPrevious field area\n"
    "Ins\t\tAdd a test question\n"
    "Del\t\tDelete a test question\n"
    "F2\t\tModify a test question\n"
    "Home\tFirst test question\n"
    "End\t\tLast test question\n"
    "\t\tsave, show the answer\n"
    "PgDn\tNext test question\n"
    "PgUp\tPrevious test question\n"
    "A\t\tAnswer a test question\n"
    "S\t\tScores of user\n"
    "Esc\t\tLeave the program\n"
    "\t\tdrop an edit";

const char* const about_text =
    "\nDRILLPAD version 0.91\n"
    "\n- Create your own tests to study for school or other study material.\n"
    "- Easy review of your study notes.\n"
    "\n"
    "  For example, if you take notes in a class and want to drill yourself on\n"
    "its contents, then make up your own questions with answers to drill yourself\n"
    "later.\n"
    "\n"
    "  Simple, yet effective in design.\n"
    "Name the class on the command line to start in it: drillpad BIO101.";

bool confirm_box(const char* message) {
  require_minimum_size();
  kit::Menu* menu = kit::menu_create();
  kit::menu_printf(menu, " %s \n\n", message);
  kit::Form* form = kit::form_create(menu);
  const int height = kit::form_height(form);
  const int width = kit::form_width(form);
  const int buttons = std::max((width - kOkCancelCentringCols) / 2, 0);
  kit::menu_printf(menu, "@p[%d,%d]@f{ok}[   Ok   ]\t\t@f{cancel}[ Cancel ]\n", height, buttons,
                   static_cast<void*>(nullptr), kit::grid_choice_field, static_cast<void*>(nullptr),
                   kit::grid_choice_field);
  kit::menu_flush(menu);
  // Centred on the message alone, before the button row and any widening.
  kit::form_place(form, (kit::screen_rows() - height) / 2, (kit::screen_cols() - width) / 2);
  kit::form_set_height(form, height + kButtonRows);
  if (kit::form_width(form) < kConfirmNarrowCols) kit::form_set_width(form, kConfirmWidenedCols);
  // Wide enough for the whole button row, so that the border never covers Cancel's last blank:
  // two tabs after Ok reach the second tab stop behind it.
  const int cancel = ((buttons + kButtonCols) / kMenuTabCols + 2) * kMenuTabCols;
  if (kit::form_width(form) < cancel + kButtonCols) kit::form_set_width(form, cancel + kButtonCols);
  return run_box(form, kBoxAttr, kBoxAttr) == kOkChosen;
}

void message_box(const char* message) {
  require_minimum_size();
  kit::Menu* menu = kit::menu_create();
  kit::menu_printf(menu, "%s \n\n", message);
  kit::Form* form = kit::form_create(menu);
  const int height = kit::form_height(form);
  const int width = kit::form_width(form);
  const int button = std::max((width - kButtonCols) / 2, 0);
  kit::menu_printf(menu, "@p[%d,%d]@f{ok}[   Ok   ]\n", height, button, static_cast<void*>(nullptr),
                   kit::list_choice_field);
  kit::menu_flush(menu);
  kit::form_place(form, (kit::screen_rows() - height) / 2, (kit::screen_cols() - width) / 2);
  kit::form_set_height(form, height + kButtonRows);
  if (kit::form_width(form) < kMessageLeastCols) kit::form_set_width(form, kMessageLeastCols);
  run_box(form, kBoxAttr, kBoxAttr);  // Enter and Esc both just close it
}

void prompt_class(char* buffer, int width) {
  require_minimum_size();
  kit::Menu* menu = kit::menu_create();
  kit::menu_printf(menu, "Enter Class\n@f[@[%d,#]]", static_cast<void*>(buffer), kit::string_field,
                   width);
  kit::menu_flush(menu);
  kit::Form* form = kit::form_create(menu);
  kit::form_place(form, kit::screen_rows() / 2 - kPromptRowsAboveMiddle,
                  kPromptCentreCol - kit::form_width(form) / 2);
  run_box(form, kPromptField, kPromptText);  // Esc keeps what was typed, as Enter does
}

bool prompt_line(const char* title, char* buffer, int width) {
  require_minimum_size();
  kit::Menu* menu = kit::menu_create();
  kit::menu_printf(menu, "%s\n@f[@[%d,#]]", title, static_cast<void*>(buffer), kit::string_field,
                   width);
  kit::menu_flush(menu);
  kit::Form* form = kit::form_create(menu);
  kit::form_place(form, kit::screen_rows() / 2 - kPromptRowsAboveMiddle,
                  kPromptCentreCol - kit::form_width(form) / 2);
  return run_box(form, kPromptField, kPromptText) != 0;
}

void show_help() {
  message_box(help_text);
}
void show_about() {
  message_box(about_text);
}

}  // namespace screens
