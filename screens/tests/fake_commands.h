// A command table for the screen tests: every command records its name, then runs the action a
// test gave it (none by default).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "screens/commands.h"

namespace screens::testing {

class FakeCommands {
 public:
  FakeCommands() {
    for (std::size_t i = 0; i < kCommandCount; ++i) {
      const Command command = static_cast<Command>(i);
      table.set(command, [this, command] {
        calls.emplace_back(command_name(command));
        if (action) action(command);
      });
    }
  }
  // The table's handlers point at this object.
  FakeCommands(const FakeCommands&) = delete;
  FakeCommands& operator=(const FakeCommands&) = delete;

  void reset() {
    calls.clear();
    action = nullptr;
  }

  std::vector<std::string> calls;
  std::function<void(Command)> action;
  CommandTable table;
};

}  // namespace screens::testing
