// Text areas on the in-memory screen: binding to the buffer, write-back, the full-area tone,
// Up and Down inside the area, drawing of marks, and search and replace through the kit's
// search form.
#include "kit/text_area.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit/field_kind.h"
#include "kit/form.h"
#include "kit/menu.h"
#include "kit/pc_keys.h"
#include "kit/tests/kit_fixture.h"

namespace kit::testing {
namespace {

// Runs a text area over a fixed buffer and checks the drawing, the cursor and the text that ends
// up in the buffer. Each test fills the buffer before make_area() and form_repaint(), then queues
// keys and checks, and form_run() works through that queue in order. A queued check therefore sees
// the state left by the keys before it, while the buffer is compared after form_run() has
// returned, when the text has been written back.
constexpr int kTop = 3;          // screen row of the area
constexpr int kMessageRow = 24;  // the message line

// The area's buffer with guard bytes behind it.
struct GuardedBuffer {
  char text[1000];
  unsigned char guard[16];
};

class TextAreaTest : public KitTest {
 protected:
  TextAreaTest() {
    // The order matters: zeroing the whole struct also clears the guard, which then gets its
    // pattern.
    std::memset(&buffer, 0, sizeof buffer);
    std::memset(buffer.guard, 0xAA, sizeof buffer.guard);
  }

  Form* make_area(bool bound = true) {
    Menu* menu = menu_create();
    menu_printf(menu, "@f[]", buffer.text, text_area_field);
    menu_flush(menu);
    Form* area = form_create(menu);
    form_set_colours(area, 0x1F, 0x17, 0x70);
    form_set_height(area, 4);
    form_set_width(area, 80);
    form_place(area, kTop, 0);
    form_set_border(area, message_line_border);
    form_set_cursor_style(area, 2);
    // area_keys gets the keys first; 1 means the key is dealt with, and other keys are passed on
    // to text_default_keys.
    form_set_special(area, area_keys);
    // The limit is what ties the area to the buffer, so bound = false leaves it unset. With 998
    // characters the closing NUL goes to text[998], and the last byte, text[999], stays untouched.
    if (bound) text_set_limit(area, 998);
    text_set_line_width(area, 79);
    text_set_tab_width(area, 8);
    return area;
  }

  // Up and Down move inside the text; End leaves with the area's exit code.
  static int16_t area_keys(Form* area, KeyCode key) {
    switch (key) {
      case kKeyUp:
        text_move_cursor(area, -1, 0);
        return 1;
      case kKeyDown:
        text_move_cursor(area, 1, 0);
        return 1;
      case kKeyEnd:
        // form_run() then returns the area's exit code, which is 1 in the test that leaves this
        // way.
        form_set_exit_flag(area);
        return 1;
      default:
        return text_default_keys(area, key);
    }
  }

  bool guard_intact() const {
    return std::all_of(std::begin(buffer.guard), std::end(buffer.guard),
                       [](unsigned char b) { return b == 0xAA; });
  }

  void keys(std::initializer_list<KeyCode> list) { screen.add_keys(list); }
  void expect_cursor(int row, int col) {
    // Row and column are captured by value because the check runs later, inside form_run(), when
    // this function has long returned.
    screen.add_check([this, row, col] {
      EXPECT_EQ(screen.cursor_row(), row);
      EXPECT_EQ(screen.cursor_col(), col);
    });
  }

  GuardedBuffer buffer;
};

TEST_F(TextAreaTest, EscWritesTheTextBackAndLeavesWithTheEscapeCode) {
  std::strcpy(buffer.text, "old");
  Form* area = make_area();
  form_repaint(area, 15);
  EXPECT_EQ(text(kTop, 0, 4), "old ");
  EXPECT_TRUE(attr_run(kTop, 0, 80, 0x1F));
  type("new \xC3\xA9 ");
  // Ctrl-End goes behind "old" and Enter adds a line break there, which is the one missing from
  // the buffer afterwards.
  keys({kKeyCtrlEnd, kKeyEnter, kKeyEsc});
  EXPECT_EQ(form_run(area), kKeyEscapeCode);
  // Typing starts at the start of the text; a trailing line break is not written back.
  EXPECT_STREQ(buffer.text, "new \xC3\xA9 old");
}

TEST_F(TextAreaTest, AnAreaWithoutItsLimitNeitherLoadsNorStores) {
  std::strcpy(buffer.text, "keep");
  Form* area = make_area(false);
  form_repaint(area, 15);
  // Blanks instead of "keep" show that the buffer was not loaded.
  EXPECT_EQ(text(kTop, 0, 4), "    ");
  type("typed");
  keys({kKeyEsc});
  form_run(area);
  EXPECT_STREQ(buffer.text, "keep");
}

TEST_F(TextAreaTest, ABufferWithoutNulStaysWithinItsBytes) {
  std::memset(buffer.text, 'x', sizeof buffer.text);  // 1000 bytes, no NUL
  Form* area = make_area();
  form_repaint(area, 15);
  keys({kKeyEnd});
  EXPECT_EQ(form_run(area), 1);
  // strnlen is bounded because the buffer started without a NUL; a result of 998 means the
  // write-back put one at text[998].
  EXPECT_EQ(strnlen(buffer.text, sizeof buffer.text), 998u);
  EXPECT_EQ(buffer.text[999], 'x');  // never written
  EXPECT_TRUE(guard_intact());
}

TEST_F(TextAreaTest, AFullAreaRefusesCharactersWithATone) {
  // This fills the area exactly to its limit. The byte after it is still 0 from the constructor,
  // so the buffer remains a proper string.
  std::memset(buffer.text, 'a', 998);
  Form* area = make_area();
  form_repaint(area, 15);
  type("b");
  keys({kKeyEnter, kKeyEsc});
  form_run(area);
  // One tone for the "b" and one for Enter, as a line break needs room too.
  EXPECT_EQ(screen.bells(), 2);
  EXPECT_EQ(std::string(buffer.text), std::string(998, 'a'));
  EXPECT_TRUE(guard_intact());
}

TEST_F(TextAreaTest, UpAndDownStayInsideTheArea) {
  std::strcpy(buffer.text, "first\nsecond");
  Form* area = make_area();
  form_repaint(area, 15);
  keys({kKeyUp});
  expect_cursor(kTop, 0);
  // Two Rights reach column 2 and the first Down reaches "second". The other two have no line to
  // go to and must neither move the cursor nor leave the area.
  keys({kKeyRight, kKeyRight, kKeyDown, kKeyDown, kKeyDown});
  expect_cursor(kTop + 1, 2);
  type("X");
  keys({kKeyEsc});
  EXPECT_EQ(form_run(area), kKeyEscapeCode);
  EXPECT_EQ(screen.extra_reads(), 0);
  EXPECT_STREQ(buffer.text, "first\nseXcond");
}

TEST_F(TextAreaTest, AMarkedBlockIsDrawnInTheCurrentFieldAttribute) {
  std::strcpy(buffer.text, "abcdef");
  Form* area = make_area();
  form_repaint(area, 15);
  // Alt-M marks at column 1 and three Rights take the cursor to column 4. The block is columns 1
  // to 3; the cursor's own column is not part of it.
  keys({kKeyRight, kKeyAltM, kKeyRight, kKeyRight, kKeyRight});
  screen.add_check([&] {
    EXPECT_EQ(attr(kTop, 0), 0x1F);
    EXPECT_TRUE(attr_run(kTop, 1, 3, 0x70));
    EXPECT_EQ(attr(kTop, 4), 0x1F);
  });
  keys({kKeyEsc});
  form_run(area);
}

TEST_F(TextAreaTest, SearchThroughTheSearchForm) {
  std::strcpy(buffer.text, "one two one two");
  Form* area = make_area();
  form_repaint(area, 15);
  keys({kKeyAltS});
  screen.add_check([&] {
    // The search form: row 10, column 20, in a box, 20 columns of its 50 positions shown.
    EXPECT_EQ(text(9, 19, 32), "┌──────────────────────────────┐");
    // The prompt takes 10 columns from column 20, so the input starts at column 30, where the
    // cursor waits.
    EXPECT_EQ(text(10, 19, 32), "│Search  :                     │");
    EXPECT_EQ(text(11, 19, 32), "└──────────────────────────────┘");
    EXPECT_EQ(screen.cursor_row(), 10);
    EXPECT_EQ(screen.cursor_col(), 30);
  });
  type("two");
  keys({kKeyEnter});
  // The first "two" starts at column 4 and the second at column 12.
  expect_cursor(kTop, 4);
  // Enter at once searches again for the same text: the first printable key would clear it.
  keys({kKeyAltS});
  screen.add_check([&] { EXPECT_EQ(text(10, 30, 4), "two "); });
  keys({kKeyEnter});
  expect_cursor(kTop, 12);
  // Esc in the search form does nothing.
  keys({kKeyAltS, kKeyEsc});
  expect_cursor(kTop, 12);
  // The closed form must leave no trace: its row was blank before and is blank again.
  screen.add_check([&] { EXPECT_EQ(text(10, 19, 8), std::string(8, ' ')); });
  keys({kKeyEsc});
  form_run(area);
  EXPECT_EQ(screen.extra_reads(), 0);
  EXPECT_STREQ(buffer.text, "one two one two");
}

TEST_F(TextAreaTest, SearchForAMissingTextSaysSo) {
  std::strcpy(buffer.text, "one two");
  Form* area = make_area();
  form_repaint(area, 15);
  // "Searching..." has already given way to the next message when the check runs, so the row's
  // contents are recorded and searched afterwards.
  screen.watch_row(kMessageRow);
  // Moving to column 1 first makes it visible that a failed search leaves the cursor where it was,
  // not at the start of the text.
  keys({kKeyRight, kKeyAltS});
  type("zzz");
  keys({kKeyEnter});
  screen.add_check([&] { EXPECT_EQ(text(kMessageRow, 0, 18), "Pattern not found."); });
  expect_cursor(kTop, 1);
  keys({kKeyEsc});
  form_run(area);
  const auto& seen = screen.watched();
  EXPECT_NE(std::find_if(seen.begin(), seen.end(),
                         [](const std::string& s) { return s.rfind("Searching...", 0) == 0; }),
            seen.end());
}

TEST_F(TextAreaTest, ReplaceGloballyAfterTheFirstQuestion) {
  std::strcpy(buffer.text, "a1 a2 a3");
  Form* area = make_area();
  form_repaint(area, 15);
  screen.watch_row(kMessageRow);
  keys({kKeyAltR});
  screen.add_check([&] {
    EXPECT_EQ(text(10, 20, 10), "Search  : ");
    EXPECT_EQ(text(11, 20, 10), "Replace : ");
    // With two input rows the box ends on row 12, one lower than for a plain search.
    EXPECT_EQ(text(12, 19, 1), "└");
  });
  type("a");
  // The first Enter moves on to the Replace field; the second, after "b", starts the search.
  keys({kKeyEnter});
  type("b");
  keys({kKeyEnter});
  screen.add_check([&] {
    EXPECT_EQ(text(kMessageRow, 0, 27), "Replace? Yes, No, Global : ");
    EXPECT_TRUE(attr_run(kMessageRow, 0, 80, 0x17));
  });
  type("g");
  expect_cursor(kTop, 0);  // back where it stood before the search
  screen.add_check([&] { EXPECT_EQ(text(kMessageRow), std::string(80, ' ')); });
  keys({kKeyEsc});
  form_run(area);
  EXPECT_STREQ(buffer.text, "b1 b2 b3");
  const auto& seen = screen.watched();
  EXPECT_NE(std::find_if(seen.begin(), seen.end(),
                         [](const std::string& s) { return s.rfind("Replacing...", 0) == 0; }),
            seen.end());
  // Three occurrences but one question: "g" replaces the one asked about and the rest without
  // asking again.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [](const std::string& s) { return s.rfind("Replace?", 0) == 0; }),
            1);
}

TEST_F(TextAreaTest, EscAtTheQuestionStopsAtTheOccurrenceReached) {
  std::strcpy(buffer.text, "a1 a2 a3");
  Form* area = make_area();
  form_repaint(area, 15);
  keys({kKeyAltR});
  type("a");
  keys({kKeyEnter});
  type("b");
  keys({kKeyEnter});
  type("n");  // skip the first
  type("y");  // replace the second
  // This Esc answers the question for the third occurrence, which starts at column 6. The cursor
  // stays there, "b2" is kept, and it takes another Esc to leave the area.
  keys({kKeyEsc});
  expect_cursor(kTop, 6);
  keys({kKeyEsc});
  form_run(area);
  EXPECT_STREQ(buffer.text, "a1 b2 a3");
}

}  // namespace
}  // namespace kit::testing
