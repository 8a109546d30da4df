/*
 * Maps each command to a printable name and to a stored handler, with the enumerator's own value
 * as the index into the handler array.
 */
#include "screens/commands.h"

#include <utility>

namespace screens {
namespace {

// kHelp gives 0 and kFind 11, the last slot; indexing is unchecked, so only declared enumerators
// may be passed.
std::size_t slot(Command command) {
  return static_cast<std::size_t>(command);
}

}  // namespace

const char* command_name(Command command) {
  switch (command) {
    case Command::kHelp:
      return "help";
    case Command::kAbout:
      return "about";
    case Command::kFirst:
      return "first";
    case Command::kLast:
      return "last";
    case Command::kPrev:
      return "prev";
    case Command::kNext:
      return "next";
    case Command::kAdd:
      return "add";
    case Command::kModify:
      return "modify";
    case Command::kDelete:
      return "delete";
    case Command::kAnswer:
      return "answer";
    case Command::kScore:
      return "score";
    case Command::kFind:
      return "find";
  }
  return "unknown command";
}

CommandTable::CommandTable(std::initializer_list<Entry> entries) {
  // Elements of an initializer_list are const, so each handler is copied here, then moved into its
  // slot.
  for (const Entry& entry : entries) set(entry.command, entry.handler);
}

void CommandTable::set(Command command, Handler handler) {
  handlers_[slot(command)] = std::move(handler);
}

void CommandTable::raise(Command command) const {
  // An empty std::function tests false; calling it would throw std::bad_function_call.
  if (const Handler& handler = handlers_[slot(command)]) handler();
}

}  // namespace screens
