// The program's commands as the screens raise them.
//
// The screens never call the program. A key of the key map (key_map.h) or an item of the menu
// bar names a Command, and the screens raise it on the CommandTable the program passed to
// run_menu_bar; the program decides what each command does. A handler runs to its end before
// the key that raised it is done, so it may run dialogs and forms of its own, the main form
// included. A command the table has no handler for does nothing.
//
// The table owns its handlers; the screens only borrow the table for the run of the menu bar.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>

namespace screens {

enum class Command {
  kHelp,    // the help text
  kAbout,   // the about text
  kFirst,   // the class's first question
  kLast,    // the class's last question
  kPrev,    // the question before the current one
  kNext,    // the question after the current one
  kAdd,     // a new question
  kModify,  // edit the current question
  kDelete,  // delete the current question
  kAnswer,  // the drill on the current question
  kScore,   // the drill's score
  kFind,    // the next question holding a text
};
inline constexpr std::size_t kCommandCount = 12;
static_assert(static_cast<std::size_t>(Command::kFind) + 1 == kCommandCount,
              "kCommandCount counts every command, the last one included");

// The command's name in lower case ("first", "answer").
const char* command_name(Command command);

class CommandTable {
 public:
  using Handler = std::function<void()>;
  struct Entry {
    Command command;
    Handler handler;
  };

  CommandTable() = default;
  // A table holding each entry's handler; a later entry for the same command replaces it.
  CommandTable(std::initializer_list<Entry> entries);

  // Makes `handler` what `command` does, in place of any handler it had.
  void set(Command command, Handler handler);
  // Runs the command's handler; does nothing when it has none.
  void raise(Command command) const;

 private:
  std::array<Handler, kCommandCount> handlers_;
};

}  // namespace screens
