// The command table: a raised command runs its own handler, and only that one.
#include "screens/commands.h"

#include <gtest/gtest.h>

#include <vector>

namespace screens::testing {
namespace {

TEST(CommandTableTest, EachCommandRunsItsOwnHandler) {
  std::vector<Command> ran;
  CommandTable table;
  // Walking the commands by index relies on their values running from 0 to kCommandCount - 1
  // without gaps.
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const Command command = static_cast<Command>(i);
    // The command is captured by value because the loop's variable is gone by the time the handler
    // runs.
    table.set(command, [&ran, command] { ran.push_back(command); });
  }
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const Command command = static_cast<Command>(i);
    // Emptied before each raise, so the comparison also catches a second handler running or one
    // running twice.
    ran.clear();
    table.raise(command);
    EXPECT_EQ(ran, std::vector<Command>{command}) << command_name(command);
  }
}

TEST(CommandTableTest, ACommandWithoutAHandlerDoesNothingAndALaterEntryReplacesAnEarlierOne) {
  std::vector<const char*> ran;
  const CommandTable table = {
      {Command::kFirst, [&ran] { ran.push_back("replaced"); }},
      {Command::kFirst, [&ran] { ran.push_back("first"); }},
  };
  // kLast has no entry in this table, so raising it must leave `ran` empty.
  table.raise(Command::kLast);
  table.raise(Command::kFirst);
  EXPECT_EQ(ran, std::vector<const char*>{"first"});
}

}  // namespace
}  // namespace screens::testing
