/*
 * Binds each command code to the function that answers it, in one constant table. The table is
 * built on the first call and the same one is returned by reference afterwards, so a caller may
 * keep the reference.
 */
#include "app/command_table.h"

#include "app/commands.h"
#include "app/drill.h"
#include "app/find.h"
#include "screens/dialogs.h"

namespace app {

const screens::CommandTable& program_commands() {
  using screens::Command;
  static const screens::CommandTable table = {
      {Command::kHelp, screens::show_help},
      {Command::kAbout, screens::show_about},
      {Command::kFirst, cmd_first},
      {Command::kLast, cmd_last},
      {Command::kPrev, cmd_prev},
      {Command::kNext, cmd_next},
      {Command::kAdd, cmd_add},
      {Command::kModify, cmd_modify},
      {Command::kDelete, cmd_delete},
      {Command::kAnswer, cmd_answer},
      {Command::kScore, cmd_score},
      {Command::kFind, cmd_find},
  };
  return table;
}

}  // namespace app
