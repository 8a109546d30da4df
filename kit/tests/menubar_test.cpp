// The menu bar: its row, hot letters and colours, its keys, item routines and their results.
#include "kit/menubar.h"

#include <string>
#include <vector>

#include "kit/field_kind.h"
#include "kit/form.h"
#include "kit/pc_keys.h"
#include "kit/tests/kit_fixture.h"

namespace kit::testing {
namespace {

// Drives the menu bar with scripted keys and checks its drawing, which item routines ran and what
// menubar_run returned. The keys are queued on the screen first, and menubar_run then reads them
// until Esc or a routine's result ends it. The items share one routine, note(), which appends to
// g_log and returns g_result, so a test reads the calls from the one and steers the bar through
// the other. The fixture's constructor resets both, since they would otherwise carry over between
// tests.
std::string g_log;
int16_t g_result = 0;

// Each call leaves one entry ending in a blank: data "data" with value 11 gives "data11 ", and
// null data with value 10 gives "-10 ".
int16_t note(void* data, int16_t value) {
  g_log += (data != nullptr ? static_cast<const char*>(data) : "-") + std::to_string(value) + " ";
  return g_result;
}

// An entry of nulls closes each item's group, and a second one straight after it ends the table.
const MenuBarItem kItems[] = {
    {"@Answer", note, 10}, {nullptr, nullptr, 0}, {"@Score", note, 11},
    {nullptr, nullptr, 0}, {nullptr, nullptr, 0},
};

class MenuBarTest : public KitTest {
 protected:
  MenuBarTest() {
    g_log.clear();
    g_result = 0;
  }
  Form* make_bar(const MenuBarItem* items = kItems) {
    Form* bar = menubar_create(items, message_line_border, 0x4F, 0x70, 0x4F, menubar_item_field,
                               menubar_pointer_handler);
    // The first colour is for the hot letter of the current item, the second for those of the
    // other items.
    menubar_set_hot_colours(bar, 0x7E, 0x4E);
    form_place(bar, 0, 0);
    form_repaint(bar, 15);
    return bar;
  }
  void script(const std::vector<KeyCode>& keys) {
    for (KeyCode key : keys) screen.add_key(key);
  }
};

TEST_F(MenuBarTest, DrawsItemsHotLettersAndTheRestOfTheRow) {
  make_bar();
  // Each item has a blank on both sides: Answer takes columns 0 to 7, Score 8 to 14, and the rest
  // of the row is filler.
  EXPECT_EQ(text(0, 0, 16), " Answer  Score  ");
  EXPECT_EQ(attr(0, 0), 0x70);  // the current item
  EXPECT_EQ(attr(0, 1), 0x7E);  // its hot letter
  EXPECT_TRUE(attr_run(0, 2, 6, 0x70));
  EXPECT_EQ(attr(0, 8), 0x4F);
  EXPECT_EQ(attr(0, 9), 0x4E);  // the hot letter of an item that is not current
  EXPECT_TRUE(attr_run(0, 10, 70, 0x4F));
  EXPECT_EQ(screen.cursor_style(), 0);
}

TEST_F(MenuBarTest, KeysChooseAndMoveWithWrap) {
  struct Case {
    const char* name;
    std::vector<KeyCode> keys;
    const char* log;
  };
  // The bar starts on Answer, so one Right reaches Score and the second wraps. In the last case
  // "a" leaves Answer current, which is why the Enter after it logs data10 again.
  const Case cases[] = {
      {"s runs Score at once", {key_for_byte('s')}, "data11 "},
      {"S too", {key_for_byte('S')}, "data11 "},
      {"a runs Answer", {key_for_byte('a')}, "data10 "},
      {"Enter chooses the current item", {kKeyEnter}, "data10 "},
      {"Down chooses too", {kKeyDown}, "data10 "},
      {"Left on Answer wraps to Score", {kKeyLeft, kKeyEnter}, "data11 "},
      {"Right on Score wraps to Answer", {kKeyRight, kKeyRight, kKeyEnter}, "data10 "},
      {"other keys do nothing", {key_for_byte('x'), kKeyUp, kKeyF9, kKeyTab}, ""},
      {"the bar keeps running after an item",
       {key_for_byte('s'), key_for_byte('a'), kKeyEnter},
       "data11 data10 data10 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_log.clear();
    Form* bar = make_bar();
    script(c.keys);
    // Without a final Esc the bar would go on reading, because note() returns 0 here.
    screen.add_key(kKeyEsc);
    char data[] = "data";
    EXPECT_EQ(menubar_run(bar, ' ', data), 0);
    EXPECT_EQ(g_log, c.log);
    EXPECT_EQ(screen.extra_reads(), 0);
    form_destroy(bar);
  }
}

TEST_F(MenuBarTest, ALetterMakesItsItemCurrentBeforeItRuns) {
  Form* bar = make_bar();
  screen.add_key(key_for_byte('s'));
  // The check is queued between the two keys, so it sees the bar after "s" was handled and before
  // Esc closes it.
  screen.add_check([&] {
    EXPECT_EQ(attr(0, 8), 0x70);
    EXPECT_EQ(attr(0, 9), 0x7E);
    EXPECT_EQ(attr(0, 1), 0x4E);
  });
  screen.add_key(kKeyEsc);
  menubar_run(bar, ' ', nullptr);
}

TEST_F(MenuBarTest, RoutineResultsAndTheStartingLetter) {
  Form* bar = make_bar();
  // As a 16-bit signed number this is -22.
  g_result = static_cast<int16_t>(0xFFEA);  // keeps the bar running, like 0
  screen.add_keys({kKeyEnter, kKeyEsc});
  EXPECT_EQ(menubar_run(bar, ' ', nullptr), 0);
  EXPECT_EQ(g_log, "-10 ");

  g_log.clear();
  g_result = 7;  // any other result leaves the bar with it
  screen.add_keys({kKeyEnter, kKeyEnter});
  EXPECT_EQ(menubar_run(bar, ' ', nullptr), 7);
  EXPECT_EQ(g_log, "-10 ");
  EXPECT_EQ(screen.pending_events(), 1u);  // the bar was left at the first Enter
  // One Enter is still queued from the run before. This run uses it up, and g_result must be 0
  // again so that the bar stays open until the Esc.
  screen.add_key(kKeyEsc);
  g_result = 0;
  menubar_run(bar, ' ', nullptr);
  g_log.clear();
  screen.add_keys({kKeyEnter, kKeyEsc});
  EXPECT_EQ(menubar_run(bar, 'S', nullptr), 0);  // starts on Score
  EXPECT_EQ(g_log, "-11 ");

  const size_t before = screen.pending_events();
  EXPECT_EQ(menubar_run(bar, 'Z', nullptr), 0);  // no item with that letter: returns at once
  EXPECT_EQ(screen.pending_events(), before);
}

TEST_F(MenuBarTest, TheSpecialHandlerSeesKeysFirst) {
  Form* bar = make_bar();
  form_set_special(bar, [](Form*, KeyCode key) -> int16_t {
    // The low byte of a key code holds its character, such as 0x73 in the code 0x1F73 for "s";
    // keys without a character have 0 there.
    if ((key & 0xFF) != 0) return 0;  // character keys go to the bar
    if (key == kKeyF1 || key == kKeyHome) {
      g_log += key == kKeyF1 ? "help " : "first ";
      return 1;
    }
    return 0;
  });
  // F1 and Home are used up by the handler. Down gets 0 from it, so the bar still runs Answer.
  screen.add_keys({kKeyF1, kKeyHome, kKeyDown, key_for_byte('s'), kKeyEsc});
  menubar_run(bar, ' ', nullptr);
  EXPECT_EQ(g_log, "help first -10 -11 ");
}

TEST_F(MenuBarTest, LettersSearchFromTheNextItemAndSubItemsAreSkipped) {
  const MenuBarItem items[] = {
      {"@Alpha", note, 1},   {nullptr, nullptr, 0}, {"@Beta", note, 2},
      {"Sub one", note, 20}, {"Sub two", note, 21}, {nullptr, nullptr, 0},
      {"@Another", note, 3}, {nullptr, nullptr, 0}, {nullptr, nullptr, 0},
  };
  Form* bar = make_bar(items);
  EXPECT_EQ(text(0, 0, 23), " Alpha  Beta  Another  ");
  // With Alpha current the first "a" looks further on and finds Another, value 3; the second wraps
  // round to Alpha, value 1.
  screen.add_keys({key_for_byte('a'), key_for_byte('a'), kKeyEsc});
  menubar_run(bar, ' ', nullptr);
  EXPECT_EQ(g_log, "-3 -1 ");
}

}  // namespace
}  // namespace kit::testing
