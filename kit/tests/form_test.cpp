// Forms on the in-memory screen: choice and string fields, long fields, borders, the message
// line, embedded forms and their moves, the exit flag, resizing and clipping.
#include "kit/form.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit/field_kind.h"
#include "kit/menu.h"
#include "kit/pc_keys.h"
#include "kit/tests/kit_fixture.h"
#include "kit/text_area.h"

namespace kit::testing {
namespace {

using Keys = std::vector<KeyCode>;

// The keys come from the text's bytes, not its characters, so a case can type a two-byte é or a
// lone 0xB1 exactly as given.
Keys text_keys(std::string_view text) {
  return keys_for_text(text);
}

// Takes the left side by value, so appending never changes a sequence used elsewhere. A bare
// braced list cannot be an operand of +, which is why the case tables spell out Keys{kKeyEnter}
// when they join keys to text.
Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class FormTest : public KitTest {
 protected:
  // Only queues the keys; nothing happens until form_run reads them. Keys, checks and resizes
  // share one queue, so the order of the add calls is the order in which the form meets them.
  void script(const Keys& keys) {
    for (KeyCode key : keys) screen.add_key(key);
  }

  // The two buttons of a yes-or-no box below a one-line message.
  Form* two_buttons(const FieldKind* kind) {
    // The content is 24 columns by 2 rows: the message, then two 8-column buttons at columns 0 and
    // 16. Placed at row 12, column 31, it puts Ok at screen columns 31 to 38 and Cancel at 47 to
    // 54. The box is drawn one cell outside this area, from row 11, column 30.
    Menu* menu = menu_create();
    menu_printf(menu, " %s \n\n", "Correct Answer?");
    Form* form = form_create(menu);
    // Arguments are taken in the order the format meets them: row and column for @p, then a buffer
    // and a kind for each @f. Choice fields have no buffer, hence the null before each kind.
    menu_printf(menu, "@p[%d,%d]@f{ok}[   Ok   ]\t\t@f{cancel}[ Cancel ]\n", 1, 0, nullptr, kind,
                nullptr, kind);
    menu_flush(menu);
    form_place(form, 12, 31);
    form_set_height(form, 2);
    form_set_width(form, 24);
    form_set_colours(form, 0x67, 0x67, 0x70);
    form_set_border(form, box_border);
    form_repaint(form, 15);
    return form;
  }
};

// Fields count from 1 in the exit code, and 0 means Esc. Each case builds a new form, so it starts
// on the first button whatever the previous case chose.
TEST_F(FormTest, ChoiceFieldsLeaveWithTheChosenNumber) {
  struct Case {
    const char* name;
    const FieldKind* kind;
    Keys keys;
    int exit_code;
  };
  // A letter moves to the button whose text starts with it, in either case, but does not choose
  // it. In the c-then-o case the current button goes 1, 2, 1 and only Enter leaves, with 1.
  const Case cases[] = {
      {"grid Enter on the first", grid_choice_field, {kKeyEnter}, 1},
      {"grid Right then Enter", grid_choice_field, {kKeyRight, kKeyEnter}, 2},
      {"grid Tab then Enter", grid_choice_field, {kKeyTab, kKeyEnter}, 2},
      {"grid Right, Left", grid_choice_field, {kKeyRight, kKeyLeft, kKeyEnter}, 1},
      {"grid Right, Shift-Tab", grid_choice_field, {kKeyRight, kKeyShiftTab, kKeyEnter}, 1},
      {"grid Right at the right end", grid_choice_field, {kKeyRight, kKeyRight, kKeyEnter}, 2},
      {"grid letter C moves only", grid_choice_field, {key_for_byte('C'), kKeyEnter}, 2},
      {"grid letter c, then o",
       grid_choice_field,
       {key_for_byte('c'), key_for_byte('o'), kKeyEnter},
       1},
      {"grid Esc", grid_choice_field, {kKeyEsc}, 0},
      {"grid Esc on the second", grid_choice_field, {kKeyRight, kKeyEsc}, 0},
      {"list Down then Enter", list_choice_field, {kKeyDown, kKeyEnter}, 2},
      {"list End then Up", list_choice_field, {kKeyEnd, kKeyUp, kKeyEnter}, 1},
      {"list Up at the first", list_choice_field, {kKeyUp, kKeyEnter}, 1},
      {"list Esc", list_choice_field, {kKeyEsc}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Form* form = two_buttons(c.kind);
    script(c.keys);
    EXPECT_EQ(form_run(form), c.exit_code);
    // Together these two show that the run used exactly the scripted keys: none were left over,
    // and the form did not ask for another after the last one.
    EXPECT_EQ(screen.pending_events(), 0u);
    EXPECT_EQ(screen.extra_reads(), 0);
    form_destroy(form);
  }
}

TEST_F(FormTest, ChoiceBoxDrawsBoxButtonsAndCurrentField) {
  Form* form = two_buttons(grid_choice_field);
  // The check waits in the queue between keys, so it sees the screen as it stands before Right is
  // handled. It captures by reference and runs inside form_run, so whatever it uses must live
  // until that call returns.
  screen.add_check([&] {
    EXPECT_EQ(text(11, 30, 26), "┌────────────────────────┐");
    EXPECT_EQ(text(12, 30, 26), "│ Correct Answer?        │");
    EXPECT_EQ(text(13, 30, 26), "│   Ok            Cancel │");
    EXPECT_EQ(text(14, 30, 26), "└────────────────────────┘");
    EXPECT_TRUE(attr_run(11, 30, 26, 0x67));
    EXPECT_TRUE(attr_run(13, 31, 8, 0x70));  // Ok is current
    EXPECT_TRUE(attr_run(13, 47, 8, 0x67));
    EXPECT_EQ(screen.cursor_style(), 0);  // choice fields show no cursor
  });
  screen.add_key(kKeyRight);
  screen.add_check([&] {
    EXPECT_TRUE(attr_run(13, 31, 8, 0x67));
    EXPECT_TRUE(attr_run(13, 47, 8, 0x70));
  });
  screen.add_key(kKeyEnter);
  EXPECT_EQ(form_run(form), 2);
}

TEST_F(FormTest, TextBeyondTheContentAreaIsCutByTheBox) {
  // A 23-column message keeps 23 columns; the last blank of " Cancel " falls outside.
  Menu* menu = menu_create();
  menu_printf(menu, " %s \n\n", "Delete This Question?");
  // The form takes its size from what the menu holds at this point, the 23-column message. The
  // buttons printed afterwards need 16 + 8 = 24 columns and do not widen it. Creating the form
  // after them, or setting the width as two_buttons does, would remove the cut this test is about.
  Form* form = form_create(menu);
  menu_printf(menu, "@p[%d,%d]@f{ok}[   Ok   ]\t\t@f{cancel}[ Cancel ]\n", 1, 0, nullptr,
              grid_choice_field, nullptr, grid_choice_field);
  form_place(form, 12, 28);
  form_set_height(form, 2);
  form_set_colours(form, 0x67, 0x67, 0x70);
  form_set_border(form, box_border);
  form_repaint(form, 15);
  EXPECT_EQ(form_width(form), 23);
  EXPECT_EQ(text(13, 27, 25), "│   Ok            Cancel│");
}

TEST_F(FormTest, DestroyingAFormShowsTheScreenBeneath) {
  Menu* base_menu = menu_create();
  menu_printf(base_menu, "@a[0x1F]base text on row 0\n@p[12,30]under the box");
  Form* base = form_create(base_menu);
  form_set_colours(base, 0x1F, 0x17, 0x70);
  form_set_width(base, 80);
  form_set_height(base, 24);
  form_repaint(base, 15);
  // The snapshot holds characters only, so the colour of the uncovered text needs its own check at
  // the end. The text at row 12, column 30 lies under the box's left edge and message, so it
  // really is overwritten and restored.
  const std::string before = screen_text();
  Form* box = two_buttons(grid_choice_field);
  EXPECT_NE(screen_text(), before);
  form_destroy(box);
  EXPECT_EQ(screen_text(), before);
  EXPECT_TRUE(attr_run(12, 30, 13, 0x1F));  // "@a" stays in force across "\n" and "@p"
}

// A prompt like the class prompt: one field of seven positions over an 8-byte buffer.
struct PromptResult {
  std::string buffer;
  int exit_code;
  // Bells rung during this run only, not the screen's running total.
  int bells;
};

class StringFieldTest : public FormTest {
 protected:
  // Runs one prompt from start to finish. The keys are added behind anything the caller has
  // already queued, so a test can queue its own keys and checks first and pass an empty list here.
  PromptResult prompt(const char* initial, const Keys& keys) {
    char buffer[8] = {};
    // Copies at most 7 bytes into a zeroed 8-byte buffer, so the text stays terminated even when
    // it fills the field.
    std::strncpy(buffer, initial, 7);
    Menu* menu = menu_create();
    // The buffer and kind come before the 7, because @f is met before the %d inside its brackets.
    // @[7,#] repeats # seven times, which gives the field its seven positions.
    menu_printf(menu, "Enter Class\n@f[@[%d,#]]", buffer, string_field, 7);
    menu_flush(menu);
    Form* form = form_create(menu);
    form_place(form, 10, 34);
    form_set_colours(form, 0x4F, 0x47, 0x70);
    form_set_border(form, box_border);
    form_repaint(form, 15);
    script(keys);
    const int bells_before = screen.bells();
    const int code = form_run(form);
    EXPECT_EQ(screen.extra_reads(), 0);
    form_destroy(form);
    // The length is bounded by the buffer size, so reading the result does not depend on the field
    // having written a terminator.
    return {std::string(buffer, strnlen(buffer, 8)), code, screen.bells() - bells_before};
  }
};

TEST_F(StringFieldTest, EditingKeys) {
  struct Case {
    const char* name;
    const char* initial;
    Keys keys;
    std::string buffer;
    int exit_code;
    int bells;
  };
  // The first printable key clears the old text only if no other key came before it. That is why
  // "abc" replaces TEST101, while End and then X meets a full field and rings once. Typing
  // abcdefghi keeps seven letters and rings for h and for i. Typing inserts until Ins is pressed:
  // after two Rights and Ins, x and y replace S and T, giving TExy101.
  const Case cases[] = {
      {"Enter keeps the text", "TEST101", {kKeyEnter}, "TEST101", 1, 0},
      {"the first printable key clears", "TEST101", text_keys("abc") + Keys{kKeyEnter}, "abc", 1,
       0},
      {"Esc writes back what was typed", "TEST101", text_keys("xyz") + Keys{kKeyEsc}, "xyz", 0, 0},
      {"a full field refuses more", "TEST101", Keys{kKeyEnd} + text_keys("X") + Keys{kKeyEnter},
       "TEST101", 1, 1},
      {"typing past the positions", "", text_keys("abcdefghi") + Keys{kKeyEnter}, "abcdefg", 1, 2},
      {"Backspace at the end", "TEST101", {kKeyEnd, kKeyBackspace, kKeyEnter}, "TEST10", 1, 0},
      {"Del at the start", "TEST101", {kKeyHome, kKeyDel, kKeyEnter}, "EST101", 1, 0},
      {"insert after a move", "AB", Keys{kKeyRight} + text_keys("x") + Keys{kKeyEnter}, "AxB", 1,
       0},
      {"Ins types over", "TEST101",
       Keys{kKeyRight, kKeyRight, kKeyIns} + text_keys("xy") + Keys{kKeyEnter}, "TExy101", 1, 0},
      {"Left and Backspace at the start", "AB", {kKeyLeft, kKeyBackspace, kKeyEnter}, "AB", 1, 0},
      {"Up and Down in a single field", "AB", {kKeyUp, kKeyDown, kKeyEnter}, "AB", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PromptResult result = prompt(c.initial, c.keys);
    EXPECT_EQ(result.buffer, c.buffer);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.bells, c.bells);
  }
}

TEST_F(StringFieldTest, Utf8IsEditedByWholeCharactersWithinTheByteLimit) {
  struct Case {
    const char* name;
    Keys keys;
    std::string buffer;
    int bells;
  };
  // In the byte-limit case three é take 6 of the 7 bytes. The fourth would make 8, so it is
  // refused whole with one bell, and the one-byte a still fits. Some literals are split before "a"
  // because a is a hex digit and would otherwise be read as part of the \x escape.
  const Case cases[] = {
      {"typed é is two bytes", text_keys("\xC3\xA9t\xC3\xA9") + Keys{kKeyEnter},
       "\xC3\xA9t\xC3\xA9", 0},
      {"Left steps over a whole character",
       text_keys("\xC3\xA9t\xC3\xA9") + Keys{kKeyLeft, kKeyBackspace, kKeyEnter},
       "\xC3\xA9\xC3\xA9", 0},
      {"Del removes a whole character",
       text_keys("\xE4\xB8\xADx") + Keys{kKeyHome, kKeyDel, kKeyEnter}, "x", 0},
      {"the limit counts bytes",
       text_keys("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                 "a") +
           Keys{kKeyEnter},
       "\xC3\xA9\xC3\xA9\xC3\xA9"
       "a",
       1},
      {"a byte that is not UTF-8 is kept", text_keys("\xB1x") + Keys{kKeyEnter}, "\xB1x", 0},
      {"an unfinished sequence is kept as typed",
       text_keys("\xC3"
                 "a") +
           Keys{kKeyEnter},
       "\xC3"
       "a",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PromptResult result = prompt("TEST101", c.keys);
    EXPECT_EQ(result.buffer, c.buffer);
    EXPECT_EQ(result.bells, c.bells);
  }
}

TEST_F(StringFieldTest, ShowsCharactersAndTheCursorByColumn) {
  // Queued before prompt() builds the form, but run when the form first waits for a key. The old
  // text is still there and the cursor is on its first column, 34.
  screen.add_check([&] {
    EXPECT_EQ(text(11, 34, 7), "TEST101");
    EXPECT_TRUE(attr_run(11, 34, 7, 0x70));
    EXPECT_EQ(screen.cursor_row(), 11);
    EXPECT_EQ(screen.cursor_col(), 34);
  });
  script(text_keys("\xE4\xB8\xAD\xC3\xA9\xB1"));
  screen.add_check([&] {
    // "中" takes two columns, "é" one, the lone byte 0xB1 shows as its code-page-437 glyph.
    EXPECT_EQ(text(11, 34, 7), "中é▒   ");
    EXPECT_EQ(screen.cursor_col(), 34 + 4);
  });
  screen.add_key(kKeyLeft);
  screen.add_key(kKeyLeft);
  // The two Lefts step back over the lone byte and then é, one column each, so the cursor stops
  // just after the two-column character, at offset 2.
  screen.add_check([&] { EXPECT_EQ(screen.cursor_col(), 34 + 2); });
  screen.add_key(kKeyEnter);
  const PromptResult result = prompt("TEST101", {});
  EXPECT_EQ(result.buffer, "\xE4\xB8\xAD\xC3\xA9\xB1");
}

TEST_F(FormTest, ANarrowFieldScrollsToTheCursor) {
  char search[51] = "";
  Menu* menu = menu_create();
  // "Search  : " takes 10 columns and fw20 shows 20 of the field's 50 positions, so the form is 30
  // wide and the field starts at screen column 20 + 10 = 30.
  menu_printf(menu, "%s  : @fw20[@[50,#]]", "Search", search, string_field);
  Form* form = form_create(menu);
  form_place(form, 10, 20);
  EXPECT_EQ(form_width(form), 30);
  type("abcdefghijklmnopqrstuvwxy");
  screen.add_check([&] {
    // The cursor after the 25th letter needs a column of its own, so 19 letters and a blank are
    // shown. The first 6 letters scroll off and the view starts at g.
    EXPECT_EQ(text(10, 30, 20), "ghijklmnopqrstuvwxy ");
    EXPECT_EQ(screen.cursor_col(), 49);
  });
  screen.add_key(kKeyHome);
  screen.add_check([&] {
    EXPECT_EQ(text(10, 30, 20), "abcdefghijklmnopqrst");
    EXPECT_EQ(screen.cursor_col(), 30);
  });
  screen.add_key(kKeyEnter);
  EXPECT_EQ(form_run(form), 1);
  EXPECT_STREQ(search, "abcdefghijklmnopqrstuvwxy");
}

TEST_F(FormTest, EnterMovesThroughStringFieldsAndLeavesFromTheLast) {
  char first[8] = "one", second[8] = "two";
  Menu* menu = menu_create();
  menu_printf(menu, "@f[#######]\n@f[#######]", first, string_field, second, string_field);
  Form* form = form_create(menu);
  // A replaces "one" and Enter moves to the second field, where B replaces "two". Up returns to
  // the first, and C replaces A, since entering a field makes its next printable key clear it
  // again. Down and Enter then leave from field 2 with B untouched.
  script(text_keys("A") + Keys{kKeyEnter} + text_keys("B") + Keys{kKeyUp} + text_keys("C") +
         Keys{kKeyDown, kKeyEnter});
  EXPECT_EQ(form_run(form), 2);
  EXPECT_STREQ(first, "C");
  EXPECT_STREQ(second, "B");
}

TEST_F(FormTest, LongFieldIsRightAlignedAndKeepsWideNumbersWhole) {
  struct Case {
    int32_t value;
    const char* shown;
  };
  // Values with fewer than four characters are padded on the left. Longer ones show their first
  // four characters, sign included, so -123456 appears as -123.
  const Case cases[] = {{0, "   0"},    {42, "  42"},    {-5, "  -5"},
                        {1234, "1234"}, {12345, "1234"}, {-123456, "-123"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    int32_t number = c.value;
    char code[8] = "X";
    Menu* menu = menu_create();
    menu_printf(menu, "  -@fp[@[4,#]]@f[#######]", &number, long_field, code, string_field);
    Form* form = form_create(menu);
    form_repaint(form, 15);
    EXPECT_EQ(text(0, 3, 4), c.shown);
    screen.add_key(kKeyEnter);
    EXPECT_EQ(form_run(form), 2);  // starts on the unprotected field: the number is skipped
    EXPECT_EQ(number, c.value);    // written back whole, not as the digits shown
    form_destroy(form);
  }
}

TEST_F(FormTest, ExitFlagLeavesWithTheCurrentExitCode) {
  static Form* flagged = nullptr;
  char a[4] = "", b[4] = "";
  Menu* menu = menu_create();
  menu_printf(menu, "@f[###] @f[###]", a, string_field, b, string_field);
  Form* form = form_create(menu);
  flagged = form;
  // A handler that returns 0 lets the form treat the key as usual; 1 means the key has been dealt
  // with. Here only F10 is taken.
  form_set_special(form, [](Form* f, KeyCode key) -> int16_t {
    if (key != kKeyF10) return 0;
    form_set_exit_flag(f);
    return 1;
  });
  script(Keys{kKeyDown} + text_keys("z") + Keys{kKeyF10} + text_keys("never"));
  EXPECT_EQ(form_run(form), 2);
  EXPECT_STREQ(b, "z");
  // The five letters of "never" are still queued, so the run stopped at F10 without reading
  // another key.
  EXPECT_EQ(screen.pending_events(), 5u);
  (void)flagged;
}

TEST_F(FormTest, ResizeRedrawsAtTheNewSize) {
  Menu* menu = menu_create();
  char value[8] = "abc";
  menu_printf(menu, "@p[2,3]label @f[#######]", value, string_field);
  Form* form = form_create(menu);
  form_set_colours(form, 0x1F, 0x17, 0x70);
  form_set_border(form, message_line_border);
  form_set_width(form, 60);
  form_set_height(form, 5);
  form_show_message(*form, "a message");
  form_repaint(form, 15);
  EXPECT_EQ(text(24, 0, 9), "a message");
  screen.add_resize(30, 100);
  screen.add_check([&] {
    // An ASSERT leaves only this lambda, not the test. It still matters: if the resize failed, the
    // reads of row 29 and of columns up to 99 below would be off the screen.
    ASSERT_EQ(screen.rows(), 30);
    ASSERT_EQ(screen.cols(), 100);
    EXPECT_EQ(text(2, 3, 13), "label abc    ");
    EXPECT_EQ(text(29, 0, 9), "a message");  // the message line follows the last row
    EXPECT_TRUE(attr_run(29, 0, 100, 0x17));
    EXPECT_EQ(text(24, 0, 100), std::string(100, ' '));
    EXPECT_TRUE(attr_run(24, 0, 100, 0x07));
    EXPECT_EQ(screen.cursor_row(), 2);
    // The field follows the six columns of "label " from column 3, so the cursor is back on its
    // first position, column 9.
    EXPECT_EQ(screen.cursor_col(), 9);
  });
  screen.add_key(kKeyEnter);
  EXPECT_EQ(form_run(form), 1);
}

class SmallScreenTest : public KitTest {
 protected:
  SmallScreenTest() : KitTest(10, 40) {}
};

TEST_F(SmallScreenTest, AFormLargerThanTheScreenIsCut) {
  Menu* menu = menu_create();
  for (int row = 0; row < 20; ++row)
    menu_printf(menu, "%s %d\n", std::string(55, 'x').c_str(), row);
  Form* form = form_create(menu);
  // The menu asks for 20 rows of more than 55 columns; the form's size is cut to the screen's 10
  // by 40 when it is created.
  EXPECT_EQ(form_height(form), 10);
  EXPECT_EQ(form_width(form), 40);
  form_place(form, 5, 30);  // partly off the screen, with its box
  form_set_border(form, box_border);
  form_repaint(form, 15);
  // From column 29 only 11 columns remain: the corner and ten cells of the top edge. The right and
  // bottom edges fall off the screen.
  EXPECT_EQ(text(4, 29, 11), "┌──────────");
  EXPECT_EQ(text(9, 30, 10), "xxxxxxxxxx");
}

// ---- Embedded forms ----

// Three text areas in a parent, like the main screen: two protected status fields, then the
// areas at rows 2, 7 and 18 (the middle one protected unless a test opens it).
class EmbeddedTest : public FormTest {
 protected:
  EmbeddedTest() {
    // The key handler is static and receives only a form and a key, so it finds the areas through
    // this pointer. Each test's constructor sets it again to that test's own array.
    g_areas = &areas;
    Menu* menu = menu_create();
    menu_printf(menu, "@p[0,29]@fp[@[7,#]]", code, string_field);
    menu_printf(menu, "  -@fp[@[4,#]]", &number, long_field);
    const int rows[3] = {2, 7, 18};
    const int heights[3] = {4, 10, 5};
    for (int i = 0; i < 3; ++i) {
      Menu* area_menu = menu_create();
      menu_printf(area_menu, "@f[]", buffers[i].data(), text_area_field);
      menu_flush(area_menu);
      areas[i] = form_create(area_menu);
      form_set_colours(areas[i], 0x1F, 0x17, 0x70);
      form_set_height(areas[i], heights[i]);
      form_set_width(areas[i], 80);
      form_set_border(areas[i], message_line_border);
      form_set_special(areas[i], area_keys);
      // The limit stays below the 1000 bytes of each buffer. Raising it means enlarging the
      // buffers too.
      text_set_limit(areas[i], 998);
      text_set_line_width(areas[i], 79);
      form_set_live(areas[i]);
      // Both formats take the same arguments: the row, a null buffer, the kind and the child form.
      // The p flag protects the middle area. Counting from 0, code and number are fields 0 and 1,
      // so the areas are fields 2, 3 and 4 of the parent.
      menu_printf(menu, i == 1 ? "@p[%d,0]@fbp[]" : "@p[%d,0]@fb[]", rows[i], nullptr,
                  embedded_form_field, areas[i]);
    }
    menu_flush(menu);
    main_form = form_create(menu);
    form_set_colours(main_form, 0x1F, 0x17, 0x70);
    form_place(main_form, 1, 0);
    form_set_width(main_form, 80);
    form_set_height(main_form, 24);
    form_set_border(main_form, message_line_border);
    form_repaint(main_form, 15);
  }

  // Tab and Shift-Tab leave the area through the push-back slot; End sets the exit flag.
  static int16_t area_keys(Form* area, KeyCode key) {
    // Returning 1 swallows the key, so Tab in the last area and Shift-Tab in the first do nothing.
    // Elsewhere the pushed code is the next key read, ahead of the keyboard, and it is what ends
    // the area's run.
    switch (key) {
      case kKeyShiftTab:
        if (area != (*g_areas)[0]) push_key(key_up_out);
        return 1;
      case kKeyTab:
        if (area != (*g_areas)[2]) push_key(key_next_field);
        return 1;
      case kKeyUp:
        text_move_cursor(area, -1, 0);
        return 1;
      case kKeyDown:
        text_move_cursor(area, 1, 0);
        return 1;
      case kKeyEnd:
        form_set_exit_flag(area);
        return 1;
      default:
        return text_default_keys(area, key);
    }
  }

  std::string buffer(int i) const { return buffers[static_cast<size_t>(i)].data(); }

  static inline std::array<Form*, 3>* g_areas = nullptr;
  char code[8] = "TEST101";
  int32_t number = 7;
  std::array<std::array<char, 1000>, 3> buffers{};
  std::array<Form*, 3> areas{};
  Form* main_form = nullptr;
};

TEST_F(EmbeddedTest, MovesBetweenAreasAndWaysOut) {
  struct Case {
    const char* name;
    bool response_open;
    Keys keys;
    int exit_code;
    const char* texts[3];
  };
  // An area left by Tab or Shift-Tab hands over to the nearest unprotected one in that direction.
  // From area 0 that is area 2 while the middle is protected. The last case sends key_next_field
  // directly because Tab is swallowed there; leaving field 4 gives 4 + 1 = 5.
  const Case cases[] = {
      {"Esc leaves the parent with 0", false, text_keys("q") + Keys{kKeyEsc}, 0, {"q", "", ""}},
      {"Tab skips the protected area",
       false,
       text_keys("q") + Keys{kKeyTab} + text_keys("a") + Keys{kKeyEsc},
       0,
       {"q", "", "a"}},
      {"Tab into an open area",
       true,
       text_keys("q") + Keys{kKeyTab} + text_keys("r") + Keys{kKeyEsc},
       0,
       {"q", "r", ""}},
      {"Shift-Tab goes to the nearest open area above",
       false,
       Keys{kKeyTab} + text_keys("a") + Keys{kKeyShiftTab} + text_keys("q") + Keys{kKeyEsc},
       0,
       {"q", "", "a"}},
      {"Shift-Tab in the first area does nothing",
       false,
       Keys{kKeyShiftTab} + text_keys("q") + Keys{kKeyEsc},
       0,
       {"q", "", ""}},
      {"up out of the first area runs it again",
       false,
       Keys{key_up_out} + text_keys("q") + Keys{kKeyEsc},
       0,
       {"q", "", ""}},
      {"End leaves with the area's exit code",
       false,
       text_keys("q") + Keys{kKeyEnd},
       1,
       {"q", "", ""}},
      {"next out of the last area leaves with its number + 1",
       false,
       Keys{kKeyTab} + text_keys("a") + Keys{key_next_field},
       5,
       {"", "", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one parent form, so the texts, the protection of field 3 and the current
    // field are put back before each run. Without this a case would start with the text and
    // position the last one left.
    for (auto& b : buffers) b.fill(0);
    field_set_protected(main_form, 3, !c.response_open);
    form_goto_first(main_form);
    form_repaint(main_form, 15);
    script(c.keys);
    EXPECT_EQ(form_run(main_form), c.exit_code);
    EXPECT_EQ(screen.extra_reads(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buffer(i), c.texts[i]) << "area " << i;
  }
}

TEST_F(EmbeddedTest, AreasMoveWithTheirParentAndShowTheirBuffers) {
  std::strcpy(buffers[0].data(), "first question");
  std::strcpy(buffers[2].data(), "the answer");
  form_repaint(main_form, 15);
  // Seven columns of code, three of "  -" and a four-column number make 14. The parent sits at
  // screen row 1, so its row 0 shows here and the areas at rows 2 and 18 show at 3 and 19.
  EXPECT_EQ(text(1, 29, 14), "TEST101  -   7");
  EXPECT_EQ(text(3, 0, 14), "first question");
  EXPECT_EQ(text(19, 0, 10), "the answer");
  EXPECT_TRUE(attr_run(3, 0, 80, 0x1F));
  form_place(main_form, 0, 0);
  form_repaint(main_form, 15);
  EXPECT_EQ(text(2, 0, 14), "first question");
  EXPECT_EQ(text(18, 0, 10), "the answer");
}

TEST_F(EmbeddedTest, UpAndDownNeverLeaveAnArea) {
  std::strcpy(buffers[0].data(), "one\ntwo");
  form_repaint(main_form, 15);
  // Both Ups are absorbed on the first line, and A goes in front of "one", leaving the cursor in
  // column 1. The first Down reaches "two" in that column and the other two do nothing, so B lands
  // after the t.
  script(Keys{kKeyUp, kKeyUp} + text_keys("A") + Keys{kKeyDown, kKeyDown, kKeyDown} +
         text_keys("B") + Keys{kKeyEsc});
  EXPECT_EQ(form_run(main_form), 0);
  EXPECT_EQ(buffer(0), "Aone\ntBwo");
  EXPECT_EQ(buffer(2), "");
}

TEST_F(EmbeddedTest, AnAreaRunAloneLeavesWithItsOwnCodes) {
  struct Case {
    Keys keys;
    int exit_code;
  };
  // Run on its own, an area returns the code of the key that ended it, so Esc gives kKeyEscapeCode
  // here, where the parent gives 0. The middle area is used because both Tab and Shift-Tab push a
  // code from it.
  const Case cases[] = {
      {text_keys("r") + Keys{kKeyEsc}, kKeyEscapeCode},
      {Keys{kKeyShiftTab}, key_up_out},
      {Keys{kKeyTab}, key_next_field},
      {Keys{kKeyEnd}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit_code);
    script(c.keys);
    EXPECT_EQ(form_run(areas[1]), c.exit_code);
  }
  // The buffer is not cleared between these cases, so the r typed in the first one must survive
  // the three later runs.
  EXPECT_EQ(buffer(1), "r");
}

}  // namespace
}  // namespace kit::testing
