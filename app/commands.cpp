#include "app/commands.h"

namespace app {
namespace {

bool g_screen_question_unsaved = false;

}  // namespace

bool screen_question_unsaved() { return g_screen_question_unsaved; }
void clear_screen_question_unsaved() { g_screen_question_unsaved = false; }

int cmd_first() { return 0; }
int cmd_last() { return 0; }
int cmd_next() { return 0; }
int cmd_prev() { return 0; }
int cmd_add() { return 0; }
int cmd_modify() { return 0; }
int cmd_delete() { return 0; }

}  // namespace app
