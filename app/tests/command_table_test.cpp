// The program's command table on the real main screen and file set: each key of the key map and
// each item of the menu bar reaches the program's own answer to its command.
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/program_fixture.h"

namespace app {
namespace {

using kit::kKeyEnd;
using kit::kKeyEnter;
using kit::kKeyEsc;

class CommandTableTest : public testing::ProgramTest {};

kit::KeyCode letter(char ch) {
  return kit::keys_for_text(std::string(1, ch)).front();
}

TEST_F(CommandTableTest, EveryKeyAndItemReachesItsCommand) {
  {
    testing::OtherCopy other(base());
    ASSERT_EQ(0, other.add("BIO", 1, "q one", "a one"));
    ASSERT_EQ(0, other.add("BIO", 2, "q two", "a two"));
    ASSERT_EQ(0, other.add("BIO", 3, "q three", "a three"));
  }
  using Keys = std::vector<kit::KeyCode>;
  struct Case {
    const char* name;
    Keys keys;          // from a fresh main screen, with the menu bar running
    const char* shown;  // on the screen after the keys, and only where the command is the right one
    Keys close;         // what the command still waits for
  };
  const Case cases[] = {
      {"F1 help", {kit::kKeyF1}, "File locks must be available", {kKeyEnter}},
      {"F3 about", {kit::kKeyF3}, "DRILLPAD version 0.91", {kKeyEnter}},
      {"Home first", {kit::kKeyHome}, "q one", {}},
      {"End last", {kKeyEnd}, "q three", {}},
      {"PgDn next", {kit::kKeyHome, kit::kKeyPgDn}, "q two", {}},
      {"PgUp previous", {kKeyEnd, kit::kKeyPgUp}, "q two", {}},
      {"Ins add", {kit::kKeyIns}, "BIO      -   4", {kKeyEsc}},
      {"F2 modify", {kKeyEnd, kit::kKeyF2}, "a three", {kKeyEsc}},
      {"Del delete", {kKeyEnd, kit::kKeyDel}, "Delete This Question?", {kKeyEsc}},
      {"S score", {letter('s')}, "0/0 =   0.00%", {kKeyEnter, kKeyEnter}},  // before any drill
      {"A answer", {kit::kKeyHome, letter('a'), kKeyEnd, kKeyEnd}, "Correct Answer?", {kKeyEsc}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    for (kit::KeyCode key : c.keys) screen.add_key(key);
    at([this, &c] { EXPECT_NE(std::string::npos, screen_text().find(c.shown)) << screen_text(); });
    for (kit::KeyCode key : c.close) screen.add_key(key);
    screen.add_key(kKeyEsc);  // leaves the menu bar
    screens::run_menu_bar(program_commands());
    expect_script_used();
    screens::destroy_main_screen();
  }
}

}  // namespace
}  // namespace app
