// The main screen: the menu bar on the top row, and below it the main form with its status line,
// three stacked text areas (question, response, answer) and the message line on the last row.
//
// The screen objects are created once (create_menu_bar, then build_main_screen), live in
// `main_screen` for the whole run and are destroyed together by destroy_main_screen; the kit
// owns them, the handles here only name them. The fields are bound to the ScreenBuffers given to
// build_main_screen (screen_buffers.h): the status line to the current record, the question and
// answer areas to the edit record, the response area to the response buffer. Callers change
// those buffers and call repaint_main_form to show them.
//
// While run_menu_bar runs, the keys of the key map (key_map.h) and the bar's items Answer and
// Score raise their commands on the table passed in (commands.h); the screen calls nothing else.
//
// Layout (80 columns): row 0 menu bar; main form from row 1: status line (class, current
// question, the study note from column 46, the help hint), "Question" title bar,
// question area rows 3-6, "Your Response" title bar, response area rows 8-17, "Answer" title
// bar, answer area from row 19, message line on the last row. The answer area has 5 rows when
// the screen has 25 rows or more and loses its last row on a 24-row screen, so that it never
// covers the message line. Below 24 rows or 80 columns the kit shows `kTooSmallNotice` instead
// of the screen. On a resize the forms are fitted to the new size and drawn again. While an area
// runs, its title bar shows in black on light grey (0x70) instead of the text attribute, so
// that the user sees which area the keys go to.
//
// REQUIRES: a current kit::Kit; create_menu_bar before build_main_screen; one main screen at a
// time.
#pragma once

#include <cstdint>

#include "kit/form.h"
#include "kit/menu.h"
#include "kit/menubar.h"
#include "screens/commands.h"
#include "screens/screen_buffers.h"

namespace screens {

struct MainScreen {
  kit::Menu* main_menu = nullptr;  // the main form's menu, for field_by_name
  kit::Form* main_form = nullptr;
  kit::Form* question_area = nullptr;
  kit::Form* response_area = nullptr;
  kit::Form* answer_area = nullptr;
  kit::Form* menu_bar = nullptr;
  const CommandTable* commands = nullptr;  // the commands raised while run_menu_bar runs
  bool response_alone = false;             // true while run_response_alone runs
  bool viewing = false;                    // true while view_main_form runs
};
extern MainScreen main_screen;

// The smallest screen the layout fits, and what shows on a smaller one.
inline constexpr int kMinimumRows = 24;
inline constexpr int kMinimumCols = 80;
inline constexpr char kTooSmallNotice[] = "Terminal too small: DRILLPAD needs 80x24";

// What the screens ask form_repaint to draw: every part of the form.
inline constexpr int kRepaintAll = 15;

// The menu bar's item table: Answer (value 10), Score (value 11) and Find (value 12), no
// pull-down items. Each item raises its command.
extern const kit::MenuBarItem menu_bar_items[];

// Creates the menu bar from menu_bar_items, with its hot colours and command_keys, at row 0.
void create_menu_bar();
// Builds the three text areas and the main form, bound to `buffers`, and paints it.
void build_main_screen(ScreenBuffers& buffers);
// Paints the menu bar and runs it until the user leaves it with Esc, raising the commands of its
// keys and items on `commands`.
void run_menu_bar(const CommandTable& commands);
// Destroys the main form (its text areas with it) and then the menu bar.
void destroy_main_screen();
// Raises `command` on the table of the running menu bar; does nothing while none runs.
void raise_command(Command command);

// Reloads the main form's fields from their buffers and draws it.
void repaint_main_form();
// Protects the response area (Tab and a run of the main form pass it by) or opens it again.
void protect_response(bool on);
// Runs the response area on its own, as the drill's first step: Tab and Shift-Tab stay in it,
// End and Esc end it. Returns the area's exit code.
int run_response_alone();
// Runs the main form for looking only, as the drill's second step: the areas scroll, Tab moves
// between them, End and Esc end the run; no key changes a text. Returns the form's exit code.
int view_main_form();

// Rows of the answer area on a screen of `screen_rows` rows: 5, or fewer when the message line
// would otherwise cover it (at least 1).
int answer_area_rows(int screen_rows);
// Fits the existing screen objects to the current screen size. Called on every resize.
void fit_main_screen();
// Asks the current kit to show kTooSmallNotice while the screen is below 80x24.
void require_minimum_size();

}  // namespace screens
