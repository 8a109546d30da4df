// The keys of the main screen in its four modes: browsing (the menu bar runs), editing (the main
// form runs with the response protected), and the two runs of the drill (the response area alone,
// then the main form with the response open). The commands are raised on a fake table that
// records their names.
#include "screens/key_handlers.h"

#include <string>
#include <vector>

#include "kit/text_area.h"
#include "screens/dialogs.h"
#include "screens/tests/screen_fixture.h"

namespace screens::testing {
namespace {

using kit::kKeyDel;
using kit::kKeyDown;
using kit::kKeyEnd;
using kit::kKeyEnter;
using kit::kKeyEsc;
using kit::kKeyF1;
using kit::kKeyF2;
using kit::kKeyF3;
using kit::kKeyHome;
using kit::kKeyIns;
using kit::kKeyLeft;
using kit::kKeyPgDn;
using kit::kKeyPgUp;
using kit::kKeyRight;
using kit::kKeyShiftTab;
using kit::kKeyTab;
using kit::kKeyUp;
using Calls = std::vector<std::string>;

class KeyHandlersTest : public ScreenTest {};

TEST_F(KeyHandlersTest, BrowsingKeysRaiseTheirCommands) {
  struct Case {
    const char* name;
    Keys keys;
    Calls calls;
  };
  const Case cases[] = {
      {"Home", {kKeyHome}, {"first"}},
      {"End", {kKeyEnd}, {"last"}},
      {"PgUp", {kKeyPgUp}, {"prev"}},
      {"PgDn", {kKeyPgDn}, {"next"}},
      {"Ins", {kKeyIns}, {"add"}},
      {"Del", {kKeyDel}, {"delete"}},
      {"F2", {kKeyF2}, {"modify"}},
      {"F1", {kKeyF1}, {"help"}},
      {"F3", {kKeyF3}, {"about"}},
      {"F4", {kit::kKeyF4}, {"find"}},
      {"letters in either case",
       typed("aAsSfF"),
       {"answer", "answer", "score", "score", "find", "find"}},
      {"Down chooses the current item", {kKeyDown}, {"answer"}},
      {"Enter chooses the current item", {kKeyEnter}, {"answer"}},
      {"Right moves to Score", {kKeyRight, kKeyEnter}, {"score"}},
      {"Left wraps to Find", {kKeyLeft, kKeyEnter}, {"find"}},
      {"Right wraps back to Answer", {kKeyRight, kKeyRight, kKeyRight, kKeyDown}, {"answer"}},
      {"Up does nothing", {kKeyUp}, {}},
      {"Tab and Shift-Tab do nothing", {kKeyTab, kKeyShiftTab}, {}},
      {"other letters and keys do nothing",
       typed("xq1 ") + Keys{kit::kKeyF5, kit::kKeyBackspace},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    commands.reset();
    script(c.keys + Keys{kKeyEsc});
    run_bar();  // Esc leaves it
    EXPECT_EQ(commands.calls, c.calls);
    EXPECT_EQ(screen.extra_reads(), 0);
    destroy_main_screen();
  }
}

TEST_F(KeyHandlersTest, F1AndF3ShowHelpAndAboutOverTheBar) {
  build();
  // Answered as the program answers them, with the screens' own boxes.
  commands.action = [](Command command) {
    if (command == Command::kHelp) show_help();
    if (command == Command::kAbout) show_about();
  };
  screen.add_key(kKeyF1);
  screen.add_check([&] {
    EXPECT_EQ(text(2, 25, 28), "File locks must be available");
    EXPECT_EQ(text(22, 36, 8), "   Ok   ");
  });
  screen.add_key(kKeyEnter);
  screen.add_check([&] { EXPECT_EQ(text(4), std::string(80, ' ')); });  // the main screen again
  screen.add_key(kKeyF3);
  screen.add_check([&] { EXPECT_EQ(text(7, 2, 21), "DRILLPAD version 0.91"); });
  script({kKeyEsc, kKeyEsc});  // closes the about box, then leaves the bar
  run_bar();
  EXPECT_EQ(commands.calls, (Calls{"help", "about"}));
  EXPECT_EQ(screen.extra_reads(), 0);
}

TEST_F(KeyHandlersTest, CommandKeysDeclineEveryKeyWithACharacter) {
  // The menu bar must see these itself: its hot letters, Enter, Esc.
  build();
  main_screen.commands = &commands.table;  // as while the bar runs
  for (kit::KeyCode key :
       {kit::KeyCode{0x1E61}, kit::KeyCode{0x1F53}, kKeyEnter, kKeyEsc, kKeyTab, kit::kKeyBackspace,
        kit::KeyCode{0x4737}}) {  // 0x4737: keypad 7 with NumLock
    EXPECT_EQ(command_keys(main_screen.menu_bar, key), 0) << std::hex << key;
  }
  EXPECT_TRUE(commands.calls.empty());
}

// The three runs of the main screen in which the text areas take keys.
enum class Mode { kEditing, kDrillFirst, kDrillSecond };

const char* mode_name(Mode mode) {
  switch (mode) {
    case Mode::kEditing:
      return "editing";
    case Mode::kDrillFirst:
      return "drill, first run";
    case Mode::kDrillSecond:
      return "drill, second run";
  }
  return "";
}

// What a run leaves: its exit code (checked as zero or nonzero, since only that is used) and the
// texts of the question, response and answer areas.
struct AreaCase {
  Mode mode;
  const char* name;
  Keys keys;
  bool exit_nonzero;
  const char* question;
  const char* response;
  const char* answer;
};

class AreaKeysTest : public ScreenTest {
 protected:
  // Runs one case from a freshly built screen, set up as the command of that mode does it.
  void run(const AreaCase& c) {
    buffers = {};
    build();
    commands.reset();
    kit::Form* form = main_screen.main_form;
    kit::field_set_protected(form, 3, c.mode == Mode::kEditing);
    kit::form_goto_first(form);
    kit::form_repaint(form, kRepaintAll);
    script(c.keys);
    int code = 0;
    if (c.mode == Mode::kDrillFirst) {
      code = run_response_alone();
    } else {
      code = kit::form_run(form);
    }
    EXPECT_EQ(code != 0, c.exit_nonzero) << "exit code " << code;
    EXPECT_STREQ(buffers.edit_record.ts_question, c.question);
    EXPECT_STREQ(buffers.response, c.response);
    EXPECT_STREQ(buffers.edit_record.ts_answer, c.answer);
    EXPECT_TRUE(commands.calls.empty());  // no command is reachable from a text area
    EXPECT_EQ(screen.extra_reads(), 0);   // the run ended on the script's own last key
    destroy_main_screen();
  }
};

TEST_F(AreaKeysTest, EveryKeyInEveryMode) {
  const Mode E = Mode::kEditing, D1 = Mode::kDrillFirst, D2 = Mode::kDrillSecond;
  const AreaCase cases[] = {
      // Function keys reach no command; the editor ignores them.
      {E, "F1 F2 F3 do nothing", Keys{kKeyF1, kKeyF2, kKeyF3} + typed("q") + Keys{kKeyEsc}, false,
       "q", "", ""},
      {D1, "F1 F2 F3 do nothing", Keys{kKeyF1, kKeyF2, kKeyF3} + typed("r") + Keys{kKeyEsc}, true,
       "", "r", ""},
      {D2, "F1 F2 F3 do nothing", Keys{kKeyF1, kKeyF2, kKeyF3} + typed("q") + Keys{kKeyEsc}, false,
       "q", "", ""},
      // Home, Del, Ins are the editor's: start of line, delete, paste of an empty clipboard.
      {E, "Home goes to the start of the line",
       typed("abc") + Keys{kKeyHome} + typed("X") + Keys{kKeyEsc}, false, "Xabc", "", ""},
      {D1, "Home goes to the start of the line",
       typed("abc") + Keys{kKeyHome} + typed("X") + Keys{kKeyEnd}, true, "", "Xabc", ""},
      {E, "Del deletes, Ins pastes nothing yet",
       typed("abc") + Keys{kKeyLeft, kKeyDel, kKeyIns} + typed("d") + Keys{kKeyEsc}, false, "abd",
       "", ""},
      {E, "PgUp and PgDn page inside the area",
       typed("a\rb\rc\rd\re\rf") + Keys{kKeyPgUp} + typed("X") + Keys{kKeyPgDn} + typed("Y") +
           Keys{kKeyEsc},
       false, "a\nbX\nc\nd\ne\nfY", "", ""},
      // End leaves with a nonzero code; in the first drill run it ends the response.
      {E, "End leaves the main form", typed("q") + Keys{kKeyEnd}, true, "q", "", ""},
      {E, "End from the answer area", typed("q\ta") + Keys{kKeyEnd}, true, "q", "", "a"},
      {D1, "End ends the response", typed("r") + Keys{kKeyEnd}, true, "", "r", ""},
      {D2, "End leaves the main form", typed("q") + Keys{kKeyTab} + typed("r") + Keys{kKeyEnd},
       true, "q", "r", ""},
      // Esc: 0 from the main form, texts written back all the same.
      {E, "Esc leaves with 0 and keeps the texts", typed("q\ta") + Keys{kKeyEsc}, false, "q", "",
       "a"},
      {D1, "Esc ends the response", typed("r") + Keys{kKeyEsc}, true, "", "r", ""},
      {D2, "Esc leaves with 0 and keeps the texts", typed("q\tr\ta") + Keys{kKeyEsc}, false, "q",
       "r", "a"},
      // Tab and Shift-Tab.
      {E, "Tab skips the protected response", typed("q\ta") + Keys{kKeyEsc}, false, "q", "", "a"},
      {E, "Tab in the answer area does nothing", typed("\ta\tb") + Keys{kKeyEsc}, false, "", "",
       "ab"},
      {E, "Shift-Tab from the answer to the question",
       typed("\ta") + Keys{kKeyShiftTab} + typed("q") + Keys{kKeyEsc}, false, "q", "", "a"},
      {E, "Shift-Tab in the question area does nothing",
       typed("q") + Keys{kKeyShiftTab} + typed("r") + Keys{kKeyEsc}, false, "qr", "", ""},
      {D1, "Tab and Shift-Tab are swallowed",
       typed("r\ts") + Keys{kKeyShiftTab} + typed("t") + Keys{kKeyEnd}, true, "", "rst", ""},
      {D2, "Tab goes question, response, answer", typed("q\tr\ta\tb") + Keys{kKeyEsc}, false, "q",
       "r", "ab"},
      {D2, "Shift-Tab goes answer, response, question",
       typed("\t\ta") + Keys{kKeyShiftTab} + typed("r") + Keys{kKeyShiftTab} + typed("q") +
           Keys{kKeyShiftTab} + typed("x") + Keys{kKeyEsc},
       false, "qx", "r", "a"},
      // Up and Down move one line inside the area and never leave it.
      {E, "Up and Down move a line",
       typed("one\rtwo") + Keys{kKeyUp} + typed("X") + Keys{kKeyDown} + typed("Y") + Keys{kKeyEsc},
       false, "oneX\ntwoY", "", ""},
      {E, "Up on the first and Down on the last line stay",
       Keys{kKeyUp} + typed("a") + Keys{kKeyDown, kKeyDown} + typed("b") + Keys{kKeyEsc}, false,
       "ab", "", ""},
      {D1, "Up and Down stay in the response",
       typed("r") + Keys{kKeyUp, kKeyDown} + typed("s") + Keys{kKeyEnd}, true, "", "rs", ""},
      {D2, "Down at the last line of the answer stays",
       typed("\t\ta") + Keys{kKeyDown} + typed("b") + Keys{kKeyEsc}, false, "", "", "ab"},
      // A and S are text in an area, never the menu bar's items.
      {E, "A and S are typed", typed("AaSs") + Keys{kKeyEsc}, false, "AaSs", "", ""},
      {D1, "A and S are typed", typed("AS") + Keys{kKeyEnd}, true, "", "AS", ""},
      {D2, "A and S are typed", typed("\tAS") + Keys{kKeyEsc}, false, "", "AS", ""},
  };
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(std::string(mode_name(c.mode)) + ": " + c.name);
    run(c);
  }
}

TEST_F(AreaKeysTest, SwallowedKeysLeaveTheCursorWhereItWas) {
  struct Case {
    const char* name;
    bool response_alone;
    int start_area;  // 0 question, 1 response, 2 answer
    kit::KeyCode key;
  };
  const Case cases[] = {
      {"Shift-Tab in the question area", false, 0, kKeyShiftTab},
      {"Tab in the answer area", false, 2, kKeyTab},
      {"Tab in the response during the drill", true, 1, kKeyTab},
      {"Shift-Tab in the response during the drill", true, 1, kKeyShiftTab},
  };
  const int top_rows[3] = {3, 8, 19};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    buffers = {};
    build();
    kit::field_set_protected(main_screen.main_form, 3, false);
    kit::form_goto_first(main_screen.main_form);
    // The drill runs the response area on its own; otherwise Tabs reach the area in the main form.
    if (!c.response_alone) script(Keys(static_cast<size_t>(c.start_area), kKeyTab));
    script(typed("ab"));
    int row = -1, col = -1;
    screen.add_check([&] {
      row = screen.cursor_row();
      col = screen.cursor_col();
    });
    screen.add_key(c.key);
    screen.add_check([&] {
      EXPECT_EQ(screen.cursor_row(), row);
      EXPECT_EQ(screen.cursor_col(), col);
    });
    screen.add_key(kKeyEsc);
    if (c.response_alone) {
      run_response_alone();
    } else {
      kit::form_run(main_screen.main_form);
    }
    EXPECT_EQ(screen.extra_reads(), 0);
    EXPECT_EQ(row, top_rows[c.start_area]);
    EXPECT_EQ(col, 2);
    destroy_main_screen();
  }
}

}  // namespace
}  // namespace screens::testing
