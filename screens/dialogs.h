// The program's dialogs: a yes-or-no box, a message box, the class and text prompts, the help and
// about texts shown in a message box.
//
// Each dialog builds its own menu and form, places it around the middle of the screen above
// whatever is shown, runs it once and destroys it before it returns, so the screen beneath shows
// again unchanged. Nothing is kept between calls. Each dialog also gives the kit the program's
// minimum screen size (main_screen.h), so that a box shown before the main screen exists, such
// as the about text at start-up, is replaced by the too-small notice on a screen below 80x24.
//
// REQUIRES: a current kit::Kit. Messages are printed as screen markup: they must not contain
// "@" (write "@@" for a literal one); a "%" is shown as it is.
#pragma once

namespace screens {

// The help text (16 lines, 30 columns at tab stops of 4) and the about text (12 lines, 76
// columns).
extern const char* const help_text;
extern const char* const about_text;

// Asks a question with the buttons Ok and Cancel; true only when Ok was chosen with Enter.
bool confirm_box(const char* message);
// Shows a message with an Ok button until Enter or Esc.
void message_box(const char* message);
// Lets the user edit `buffer` in a field of `width` positions; Enter and Esc both keep what was
// typed. REQUIRES: `buffer` holds at least width + 1 bytes and is NUL-terminated.
void prompt_class(char* buffer, int width);
// Asks for one line of text under `title` in a field of `width` positions, `buffer` holding
// what is typed. True when Enter ended it, false on Esc. REQUIRES: as prompt_class.
bool prompt_line(const char* title, char* buffer, int width);
void show_help();
void show_about();

}  // namespace screens
