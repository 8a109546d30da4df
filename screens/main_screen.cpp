#include "screens/main_screen.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kit/field_kind.h"
#include "kit/kit.h"
#include "kit/text_area.h"
#include "screens/key_handlers.h"

namespace screens {

MainScreen main_screen;

namespace {

constexpr uint8_t kFieldAttr = 0x1F;              // bright white on blue
constexpr uint8_t kTextAttr = 0x17;               // light grey on blue
constexpr uint8_t kCurrentAttr = 0x70;            // black on light grey
constexpr uint8_t kTitleMarkAttr = kCurrentAttr;  // the title bar of the area being edited
constexpr uint8_t kBarAttr = 0x4F;                // bright white on red
constexpr uint8_t kBarCurrentAttr = 0x70;
constexpr uint8_t kBarHotCurrent = 0x7E;  // yellow on light grey
constexpr uint8_t kBarHotOther = 0x4E;    // yellow on red
constexpr uint8_t kHelpHintAttr = kBarAttr;
constexpr int kCursorStyle = 2;

// Screen rows: the menu bar on the top row, the main form below it down to its message line on
// the last row.
constexpr int kMenuBarRow = 0;
constexpr int kMainFormRow = 1;
constexpr int kMessageLineRows = 1;

// The text areas.
constexpr int kAreaCols = 80;
constexpr int kQuestionRows = 4;
constexpr int kResponseRows = 10;
constexpr int kAnswerRows = 5;
constexpr int kLeastAnswerRows = 1;
constexpr size_t kTextLimit = 998;
constexpr int kTabWidth = 8;

// Rows and columns inside the main form. The status line: "Class: " and the selected class,
// "Current  " and the current record's class code and number, the help hint at the right edge.
constexpr int kStatusRow = 0;
constexpr int kClassCol = 2;
constexpr int kCurrentCol = 20;
constexpr int kClassPositions = static_cast<int>(question::kClassCodeSize) - 1;
constexpr int kNumberPositions = 4;
constexpr int kNoteCol = 46;  // the study note: "12 due", a shuffle's seed
constexpr int kNotePositions = static_cast<int>(kStatusNoteSize) - 1;
constexpr char kHelpHint[] = "F1-Help";
constexpr int kHelpHintCol = kAreaCols - static_cast<int>(sizeof kHelpHint - 1);
// Each area starts on the row below its title bar.
constexpr int kTitleLead = 8;
constexpr int kQuestionTitleRow = 1;
constexpr int kResponseTitleRow = kQuestionTitleRow + 1 + kQuestionRows;
constexpr int kAnswerTitleRow = kResponseTitleRow + 1 + kResponseRows;
constexpr int kAnswerScreenRow = kMainFormRow + kAnswerTitleRow + 1;

// The menu bar's items and what their routines answer to keep the bar running.
constexpr int16_t kAnswerItemValue = 10;
constexpr int16_t kScoreItemValue = 11;
constexpr int16_t kFindItemValue = 12;
constexpr int16_t kBarKeepsRunning = 0;
constexpr char kStartOnCurrentItem = ' ';

int16_t answer_item(void*, int16_t) {
  raise_command(Command::kAnswer);
  return kBarKeepsRunning;
}
int16_t score_item(void*, int16_t) {
  raise_command(Command::kScore);
  return kBarKeepsRunning;
}
int16_t find_item(void*, int16_t) {
  raise_command(Command::kFind);
  return kBarKeepsRunning;
}

kit::Form* build_text_area(char* buffer, int rows) {
  kit::Menu* menu = kit::menu_create();
  kit::menu_printf(menu, "@f[]", static_cast<void*>(buffer), kit::text_area_field);
  kit::menu_flush(menu);
  kit::Form* area = kit::form_create(menu);
  kit::form_set_colours(area, kFieldAttr, kTextAttr, kCurrentAttr);
  kit::form_set_height(area, rows);
  kit::form_set_width(area, kAreaCols);
  kit::form_set_border(area, kit::message_line_border);
  kit::form_set_cursor_style(area, kCursorStyle);
  kit::form_set_special(area, text_area_keys);
  kit::text_set_limit(area, kTextLimit);
  kit::text_set_line_width(area, kit::form_width(area) - 1);
  kit::text_set_tab_width(area, kTabWidth);
  kit::form_set_live(area);
  // Its title bar is the row just above it.
  kit::form_set_title_mark(area, -1, 0, kAreaCols, kTitleMarkAttr);
  return area;
}

// The class code as markup text: at most 7 characters, each "@" doubled so that a class typed
// on the command line cannot start a directive.
std::string class_markup(const char (&code)[question::kClassCodeSize]) {
  std::string text;
  for (size_t i = 0; i < question::kClassCodeSize - 1 && code[i] != '\0'; ++i) {
    if (code[i] == '@') text += '@';
    text += code[i];
  }
  return text;
}

// A title bar on `row`: kTitleLead shades, the title, shades to the areas' width. \xB1 is the
// code-page-437 medium shade, drawn as U+2592.
void print_title_bar(kit::Menu* menu, int row, const char* title) {
  const int fill = kAreaCols - kTitleLead - static_cast<int>(std::strlen(title));
  kit::menu_printf(menu, "@p[%d,0]@[%d,\xB1]%s@[%d,\xB1]", row, kTitleLead, title, fill);
}

}  // namespace

const kit::MenuBarItem menu_bar_items[] = {
    {"@Answer", answer_item, kAnswerItemValue},
    {nullptr, nullptr, 0},  // end of Answer's (empty) pull-down list
    {"@Score", score_item, kScoreItemValue},
    {nullptr, nullptr, 0},  // end of Score's pull-down list
    {"@Find", find_item, kFindItemValue},
    {nullptr, nullptr, 0},  // end of Find's pull-down list
    {nullptr, nullptr, 0},  // end of the table
};

int answer_area_rows(int screen_rows) {
  return std::clamp(screen_rows - kMessageLineRows - kAnswerScreenRow, kLeastAnswerRows,
                    kAnswerRows);
}

void require_minimum_size() {
  kit::Kit::get().set_minimum_size(kMinimumRows, kMinimumCols, kTooSmallNotice);
}

void fit_main_screen() {
  const int rows = kit::screen_rows();
  const int cols = kit::screen_cols();
  if (main_screen.menu_bar != nullptr) kit::form_set_width(main_screen.menu_bar, cols);
  if (main_screen.answer_area != nullptr)
    kit::form_set_height(main_screen.answer_area, answer_area_rows(rows));
  if (main_screen.main_form != nullptr) {
    kit::form_set_width(main_screen.main_form, cols);
    kit::form_set_height(main_screen.main_form, rows - kMainFormRow);
  }
}

void create_menu_bar() {
  require_minimum_size();
  kit::Form* bar =
      kit::menubar_create(menu_bar_items, kit::message_line_border, kBarAttr, kBarCurrentAttr,
                          kBarAttr, kit::menubar_item_field, kit::menubar_pointer_handler);
  kit::menubar_set_hot_colours(bar, kBarHotCurrent, kBarHotOther);
  kit::form_place(bar, kMenuBarRow, 0);
  kit::form_set_special(bar, command_keys);
  main_screen.menu_bar = bar;
  kit::Kit::get().set_resize_hook(fit_main_screen);
}

void build_main_screen(ScreenBuffers& buffers) {
  require_minimum_size();
  main_screen.question_area = build_text_area(buffers.edit_record.ts_question, kQuestionRows);
  main_screen.response_area = build_text_area(buffers.response, kResponseRows);
  main_screen.answer_area = build_text_area(buffers.edit_record.ts_answer, kAnswerRows);

  kit::Menu* menu = kit::menu_create();
  const std::string class_text = class_markup(buffers.class_code);
  kit::menu_printf(menu, "@p[%d,%d]Class: %s", kStatusRow, kClassCol, class_text.c_str());
  // A field's variable and kind are taken at its "@f", before the count in its picture.
  kit::menu_printf(menu, "@p[%d,%d]Current  @fp[@[%d,#]]", kStatusRow, kCurrentCol,
                   static_cast<void*>(buffers.current_record.ts_classno), kit::string_field,
                   kClassPositions);
  kit::menu_printf(menu, "  -@fp[@[%d,#]]", static_cast<void*>(&buffers.current_record.ts_questno),
                   kit::long_field, kNumberPositions);
  kit::menu_printf(menu, "@p[%d,%d]@a[%d]%s@a[%d]", kStatusRow, kHelpHintCol, kHelpHintAttr,
                   kHelpHint, kTextAttr);
  print_title_bar(menu, kQuestionTitleRow, "Question");
  kit::menu_printf(menu, "@p[%d,0]@fb{question}[]", kQuestionTitleRow + 1,
                   static_cast<void*>(nullptr), kit::embedded_form_field,
                   main_screen.question_area);
  print_title_bar(menu, kResponseTitleRow, "Your Response");
  kit::menu_printf(menu, "@p[%d,0]@fbp{response}[]", kResponseTitleRow + 1,
                   static_cast<void*>(nullptr), kit::embedded_form_field,
                   main_screen.response_area);
  print_title_bar(menu, kAnswerTitleRow, "Answer");
  kit::menu_printf(menu, "@p[%d,0]@fb{answer}[]", kAnswerTitleRow + 1, static_cast<void*>(nullptr),
                   kit::embedded_form_field, main_screen.answer_area);
  // Last, so that the fields before it keep their numbers.
  kit::menu_printf(menu, "@p[%d,%d]@fp{note}[@[%d,#]]", kStatusRow, kNoteCol,
                   static_cast<void*>(buffers.status_note), kit::string_field, kNotePositions);
  kit::menu_flush(menu);
  main_screen.main_menu = menu;

  kit::Form* form = kit::form_create(menu);
  main_screen.main_form = form;
  kit::form_set_colours(form, kFieldAttr, kTextAttr, kCurrentAttr);
  kit::form_place(form, kMainFormRow, 0);
  fit_main_screen();
  kit::form_set_border(form, kit::message_line_border);
  kit::form_set_cursor_style(form, kCursorStyle);
  kit::Kit::get().set_resize_hook(fit_main_screen);
  kit::form_repaint(form, kRepaintAll);
}

void run_menu_bar(const CommandTable& commands) {
  main_screen.commands = &commands;
  kit::form_repaint(main_screen.menu_bar, kRepaintAll);
  kit::menubar_run(main_screen.menu_bar, kStartOnCurrentItem, nullptr);
  main_screen.commands = nullptr;
}

void raise_command(Command command) {
  if (main_screen.commands != nullptr) main_screen.commands->raise(command);
}

void destroy_main_screen() {
  kit::Kit::get().set_resize_hook(nullptr);
  if (main_screen.main_form != nullptr) kit::form_destroy(main_screen.main_form);
  if (main_screen.menu_bar != nullptr) kit::form_destroy(main_screen.menu_bar);
  main_screen = MainScreen{};
}

void repaint_main_form() {
  kit::form_repaint(main_screen.main_form, kRepaintAll);
}

void protect_response(bool on) {
  const int field = kit::field_by_name(main_screen.main_menu, "response");
  kit::field_set_protected(main_screen.main_form, field, on);
}

int view_main_form() {
  main_screen.viewing = true;
  const int code = kit::form_run(main_screen.main_form);
  main_screen.viewing = false;
  return code;
}

int run_response_alone() {
  main_screen.response_alone = true;
  const int code = kit::form_run(main_screen.response_area);
  main_screen.response_alone = false;
  return code;
}

}  // namespace screens
