// The browsing and editing commands: first, last, next and previous question, add, modify and
// delete. The program's command table (app/command_table.h) answers the screens' commands with
// them while the menu bar runs.
//
// Each command works on the program's buffers (app/buffers.h), calls the program's question
// bank (app/program.h) and shows the outcome on the main form (screens/main_screen.h). Each runs to
// its end, its own dialogs and nested form runs included. A caller must have opened the file set,
// filled the record layout and built the main screen before calling any of them.
//
// The commands keep a current question between them, as the store always has: next and previous
// move on from the one last found (app/walk.h); modify and delete act on the one last found,
// added or rewritten, and answer 100 when there is none. The screen shows what is stored: an add
// or a modify left with Esc shows again what was shown before; after an add the bank refused,
// the typed text stays in sight but is no saved question, and until a question has been read,
// added or rewritten again, modify and delete refuse with a message rather than act on a
// question the student does not see. On files open read-only add, modify and delete refuse at
// once, before anything is typed.
//
// Modify and delete name the version of the question they read (question/bank.h): when another
// copy changed the question since, a box asks whether to save over it (Cancel shows the stored
// one) or delete it anyway; when another copy deleted it, whether to add the edited text again
// (under its number, or the next free one when that was taken meanwhile, saying which); a
// delete of a question deleted meanwhile is done.
#pragma once

#include <cstdint>

namespace app {

void cmd_first();
void cmd_last();
void cmd_next();
void cmd_prev();
void cmd_add();
void cmd_modify();
void cmd_delete();
// Shows the class's question with that number, as a browsing step would; the walk goes on from
// it. Only a tone when it is not there.
void go_to_question(int32_t number);

// Texts shown when modify or delete refuse because the screen holds no saved question.
inline constexpr const char* kNoQuestionToModify = "No saved question on the screen to modify";
inline constexpr const char* kNoQuestionToDelete = "No saved question on the screen to delete";
// What the question area says when the screen shows no question: a class without any, after a
// delete (the question's number before kDeletedHint), after a question gone meanwhile.
inline constexpr const char* kEmptyClassHint = "This class has no questions yet: Ins adds one.";
inline constexpr const char* kDeletedHint =
    " is deleted. Ins adds a question; Home, End, PgDn and PgUp show the others.";
inline constexpr const char* kInsAddsHint =
    "No question here. Ins adds one; Home, End, PgDn and PgUp show the others.";
// The boxes of a save or delete of a question another copy changed or deleted since this copy
// read it.
inline constexpr const char* kChangedSaveOver =
    "Changed by another copy meanwhile. Save yours over it?";
inline constexpr const char* kDeletedAddAgain =
    "Deleted by another copy meanwhile. Add yours again?";
inline constexpr const char* kChangedDeleteAnyway =
    "Changed by another copy meanwhile. Delete it anyway?";
// Text shown when add refuses because the class's last number is the highest there is.
inline constexpr const char* kNoNumberAfterLast =
    "No question number after 2147483647 in this class";

// True while the screen shows a question that modify and delete would not act on (after an add
// left with Esc or refused by the bank, or a question found but not read).
bool screen_question_unsaved();
// True while the current record holds a question read from or written to the files (false at
// start, after a delete, and after an add that stored nothing): the question a drill asks.
bool question_on_screen();
// The commands' start-up state: no unsaved question on the screen, no current question, and the
// packed record buffer empty. Called by start-up before the first command.
void reset_command_state();
// Once the main screen is built: a class without questions says so, and that Ins adds one.
void show_start_hint();

}  // namespace app
