// The program's answers to the screens' commands: the table start-up hands to the menu bar.
//
// Help and about show the screens' own texts; first, last, previous, next, add, modify and delete
// are the browsing and editing commands (app/commands.h); answer and score the drill
// (app/drill.h); find the text search (app/find.h). Every command the screens raise has its
// handler. The table holds no state; the handlers work on the program's buffers and store.
#pragma once

#include "screens/commands.h"

namespace app {

const screens::CommandTable& program_commands();

}  // namespace app
