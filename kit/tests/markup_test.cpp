// Screen markup: placement, attributes, tabs, repetition, conversions, fields, extent, and the
// fatal stop for markup the program never writes.
#include <cstdint>
#include <cstdio>
#include <string>

#include "kit/field_kind.h"
#include "kit/form.h"
#include "kit/kit_errors.h"
#include "kit/menu.h"
#include "kit/tests/kit_fixture.h"

namespace kit::testing {
namespace {

// Feeds markup to menu_printf, shows the menu as a form and compares the characters and attributes
// that land on the in-memory screen. show() flushes the menu, wraps it in a form, sets the colours
// and repaints, so the checks after it read a finished drawing; the extent and field tests look at
// the menu's own data as well or instead. The death tests do without the fixture: each statement
// builds its own terminal and Kit, because EXPECT_EXIT runs it in a child process that has to end
// with the kit's fatal status.
class MarkupTest : public KitTest {
 protected:
  // Prints the format into a new menu and shows it as a form in 0x17 at the top left.
  Form* show(Menu* menu) {
    menu_flush(menu);
    Form* form = form_create(menu);
    form_set_colours(form, 0x1F, 0x17, 0x70);
    form_repaint(form, 15);
    return form;
  }
};

TEST_F(MarkupTest, AttributeInHexAndDecimalStaysAcrossCalls) {
  // Both spellings give one attribute: 0x4F is 4 * 16 + 15 = 79.
  for (const char* format : {"@a[0x4F]X", "@a[79]X"}) {
    SCOPED_TRACE(format);
    Menu* menu = menu_create();
    menu_printf(menu, format);
    Form* form = show(menu);
    EXPECT_EQ(attr(0, 0), 0x4F);
    form_destroy(form);
  }

  Menu* menu = menu_create();
  // The 0x4F stretch covers the seven characters of "F1-Help", columns 2 to 8. The closing 0x17 is
  // not repeated in the next call, yet "next call" and "moved" still have to come out in it.
  menu_printf(menu, "ab@a[0x4F]F1-Help@a[0x17]");
  menu_printf(menu, "\nnext call@p[3,0]moved");
  menu_printf(menu, "@a[0]zero");
  show(menu);
  EXPECT_EQ(text(0, 0, 9), "abF1-Help");
  // "ab" was printed before any "@a", so it shows the attribute a menu starts with.
  EXPECT_TRUE(attr_run(0, 0, 2, 0x17));  // attribute 0: the form's text attribute
  EXPECT_TRUE(attr_run(0, 2, 7, 0x4F));
  EXPECT_TRUE(attr_run(1, 0, 9, 0x17));
  EXPECT_TRUE(attr_run(3, 0, 5, 0x17));
  // The third call has no "@p" and goes on where the second stopped: "moved" fills columns 0 to 4
  // and "zero" starts in column 5.
  EXPECT_EQ(text(3, 0, 9), "movedzero");
}

TEST_F(MarkupTest, TabsGoToTheNextMultipleOfFour) {
  struct Case {
    const char* format;
    int column_of_x;
  };
  // "KEY" ends before column 3, so its first tab goes to 4 and its second to 8. "abcd" ends
  // exactly on column 4, and a tab there still moves on to 8 instead of staying put.
  const Case cases[] = {
      {"KEY\t\tX", 8}, {"ShftTab\tX", 8}, {"Home\tX", 8},
      {"\tX", 4},      {"abcd\tX", 8},    {"F3\t\tX", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Menu* menu = menu_create();
    menu_printf(menu, c.format);
    Form* form = show(menu);
    EXPECT_EQ(text(0, c.column_of_x, 1), "X");
    // X is the last character of the only row, so the form is one column wider than X's position.
    EXPECT_EQ(form_width(form), c.column_of_x + 1);
    form_destroy(form);
  }
}

TEST_F(MarkupTest, PositionsRepeatsAndLiterals) {
  Menu* menu = menu_create();
  // "@p" with one number changes only the column: "Current" fills columns 20 to 26 of row 0, and X
  // at column 30 leaves three blanks between them. The repeated part may be longer than one
  // character, so "@[3,ab]" gives "ababab".
  menu_printf(menu, "@p[0,20]Current@p[30]X@@Y\n@[8,\xB1]Question@[3,ab]");
  // The field widths pad as in printf: "%6.2f" gives two blanks and "3.14", "%-4s" pads "ab" on
  // the right, and "%04x" turns 255 into "00ff".
  menu_printf(menu, "@p[4,2]%s|%d|%ld|%6.2f%%|%-4s|%04x", "Class", 7, 123456789L, 3.14159, "ab",
              255u);
  show(menu);
  EXPECT_EQ(text(0, 20, 13), "Current   X@Y");
  EXPECT_EQ(text(1, 0, 22), "▒▒▒▒▒▒▒▒Questionababab");
  EXPECT_EQ(text(4, 2, 35), "Class|7|123456789|  3.14%|ab  |00ff");
}

TEST_F(MarkupTest, ConversionsCutToTheirWidthAndTheirTextIsMarkup) {
  Menu* menu = menu_create();
  // %d is a 16-bit number, %ld a 32-bit one.
  menu_printf(menu, "%d %hd %ld\n", 70000, 65535, 4294967297L);
  // A substituted text is read as markup ("@@" is one "@"), but a "%" in it is plain text.
  menu_printf(menu, "%s\n%s", "a@@b", "12/20 = 60.00%");
  show(menu);
  EXPECT_EQ(text(0, 0, 11), "4464 -1 1  ");
  EXPECT_EQ(text(1, 0, 4), "a@b ");
  EXPECT_EQ(text(2, 0, 14), "12/20 = 60.00%");
}

TEST_F(MarkupTest, ExtentCountsTextAndFieldsButNotATrailingNewline) {
  struct Case {
    const char* format;
    int rows;
    int cols;
  };
  // Rows and columns count from 0, so the x at row 2, column 5 needs 3 rows and 6 columns. A "w"
  // option caps what a field adds: 50 positions shown in 20 columns count as 20. In the last case
  // the widest row is the "Del" one, where the tabs lead to column 8 and 22 characters follow,
  // making 30.
  const Case cases[] = {
      {"one line message \n\n", 1, 17},
      {"two\nlines\n", 2, 5},
      {"@p[2,5]x", 3, 6},
      {"ab@f[@[4,#]]", 1, 6},
      {"@fw20[@[50,#]]", 1, 20},
      {"SHARE.EXE should be installed\n\nKEY\t\tFUNCTION\nDel\t\tDelete a test question\n"
       "\t\tsave while inserting",
       5, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Menu* menu = menu_create();
    // The two extra arguments are the data pointer and the field kind that an "@f" takes. The
    // formats without a field leave them unused.
    menu_printf(menu, c.format, nullptr, string_field);
    const Extent extent = menu_extent(*menu);
    EXPECT_EQ(extent.rows, c.rows);
    EXPECT_EQ(extent.cols, c.cols);
    Form* form = form_create(menu);
    // A form made from the menu must take over exactly the extent measured before.
    EXPECT_EQ(form_height(form), c.rows);
    EXPECT_EQ(form_width(form), c.cols);
    form_destroy(form);
  }
}

TEST_F(MarkupTest, ExtentReachesTheBottomOfLiveEmbeddedForms) {
  Menu* inner = menu_create();
  menu_printf(inner, "@f[]", nullptr, string_field);
  Form* area = form_create(inner);
  form_set_height(area, 4);
  form_set_width(area, 60);
  form_set_live(area);
  Menu* outer = menu_create();
  // The picture is empty, so the size has to come from the embedded form: one title row plus its 4
  // rows makes 5, and its 60 columns are wider than "title".
  menu_printf(outer, "title\n@fb{area}[]", nullptr, embedded_form_field, area);
  const Extent extent = menu_extent(*outer);
  EXPECT_EQ(extent.rows, 5);
  EXPECT_EQ(extent.cols, 60);
  EXPECT_EQ(field_by_name(outer, "area"), 0);
}

TEST_F(MarkupTest, FieldPicturesOptionsAndNames) {
  char code[8] = "ABC";
  Menu* menu = menu_create();
  menu_printf(menu, "@f[]", nullptr, string_field);
  menu_printf(menu, "@fp[@[7,#]]|", code, string_field);
  menu_printf(menu, "@f{ok}[   Ok   ]", nullptr, list_choice_field);
  // The arguments follow the order of the markup: data and field kind first, then the form for
  // "b", the number for "h%d", and last the text for the "%s" inside the picture.
  menu_printf(menu, "@fbh%d[ %s ]", nullptr, list_choice_field, static_cast<Form*>(nullptr), 1,
              "Score");
  menu_printf(menu, "@fw5{wide}[@[50,#]]", code, string_field);
  ASSERT_EQ(menu->fields.size(), 5u);
  const Field& empty = *menu->fields[0];
  EXPECT_EQ(empty.positions, 0);
  EXPECT_EQ(empty.width, 0);
  EXPECT_FALSE(empty.protect);
  const Field& code_field = *menu->fields[1];
  EXPECT_TRUE(code_field.protect);
  EXPECT_EQ(code_field.positions, 7);
  // The empty field before it takes no columns, so this one still starts at column 0.
  EXPECT_EQ(code_field.col, 0);
  EXPECT_EQ(menu->fields[2]->col, 8);  // after the 7 positions and "|"
  EXPECT_EQ(menu->fields[2]->picture, "   Ok   ");
  EXPECT_EQ(menu->fields[3]->hot, 1);
  EXPECT_EQ(menu->fields[3]->picture, " Score ");
  EXPECT_EQ(menu->fields[4]->positions, 50);
  // Positions and width are separate: the field holds 50 characters but shows 5 columns of them.
  EXPECT_EQ(menu->fields[4]->width, 5);
  EXPECT_EQ(field_by_name(menu, "ok"), 2);
  EXPECT_EQ(field_by_name(menu, "wide"), 4);
  EXPECT_EQ(field_by_name(menu, "missing"), -1);

  show(menu);
  EXPECT_EQ(text(0, 0, 22), "ABC    |   Ok    Score");
  EXPECT_TRUE(attr_run(0, 0, 7, 0x1F));  // a field that is not current: the field attribute
  EXPECT_EQ(attr(0, 7), 0x17);
}

TEST_F(MarkupTest, UnicodeAndCodePage437Bytes) {
  Menu* menu = menu_create();
  // 0xB1 is a UTF-8 continuation byte without a lead, and 0xDA is a two-byte lead followed by "|",
  // so neither forms a character. 0xE4 0xB8 0xAD is a complete three-byte sequence.
  menu_printf(menu, "caf\xC3\xA9|\xB1\xDA|\xE4\xB8\xAD|x");
  show(menu);
  // "é" is one column, 0xB1 and 0xDA alone are code-page-437 glyphs, "中" takes two columns.
  EXPECT_EQ(text(0, 0, 12), "café|▒┌|中|x");
  EXPECT_EQ(screen.cell(0, 8).ch, U'中');
  // The second cell of a wide character holds 0. The "|" after it therefore falls in column 10 and
  // x in column 11.
  EXPECT_EQ(screen.cell(0, 9).ch, 0u);
  EXPECT_EQ(text(0, 11, 1), "x");
}

// Malformed markup ends the process with kKitFatalStatus after one line naming the error, what
// it means and the menu_printf call on that menu.
TEST(MarkupDeathTest, MalformedMarkupIsAFatalStop) {
  struct Case {
    const char* format;
    const char* line;
  };
  // The expected lines are regular expressions, hence the escaped brackets and dots. Several cases
  // sit one step past a limit: 256 for an attribute, 1001 for a repeat, and a name of 26 letters
  // and 5 digits, 31 characters.
  const Case cases[] = {
      {"@z", "Screen kit: Error Number 20 in menu_printf\\(\\) 2: \"@\" starts no directive\\."},
      {"text @",
       "Screen kit: Error Number 20 in menu_printf\\(\\) 2: \"@\" starts no directive\\."},
      {"@p[1,2",
       "Screen kit: Error Number 21 in menu_printf\\(\\) 2: a directive lacks its \"\\[\", \"\\]\" "
       "or \"}\"\\."},
      {"@p1,2]",
       "Screen kit: Error Number 21 in menu_printf\\(\\) 2: a directive lacks its \"\\[\", \"\\]\" "
       "or \"}\"\\."},
      {"@a[0x1G]",
       "Screen kit: Error Number 22 in menu_printf\\(\\) 2: a number in a directive is missing or "
       "out of range\\."},
      {"@a[256]",
       "Screen kit: Error Number 22 in menu_printf\\(\\) 2: a number in a directive is missing or "
       "out of range\\."},
      {"@[1001,#]",
       "Screen kit: Error Number 23 in menu_printf\\(\\) 2: a repeat is longer than 1000 "
       "characters\\."},
      {"%q",
       "Screen kit: Error Number 24 in menu_printf\\(\\) 2: an unsupported \"%\" conversion\\."},
      {"@fx[]", "Screen kit: Error Number 25 in menu_printf\\(\\) 2: an unknown field option\\."},
      {"@f{abcdefghijklmnopqrstuvwxyz01234}[]",
       "Screen kit: Error Number 26 in menu_printf\\(\\) 2: a field name is longer than 30 "
       "characters\\."},
      {"@f[##",
       "Screen kit: Error Number 21 in menu_printf\\(\\) 2: a directive lacks its \"\\[\", \"\\]\" "
       "or \"}\"\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // "fine" is the first print on the menu, so the malformed one must be reported as call 2.
    EXPECT_EXIT(
        {
          MemoryTerminal screen;
          Kit kit(screen);
          Menu* menu = menu_create();
          menu_printf(menu, "fine");
          menu_printf(menu, c.format, nullptr, string_field);
        },
        ::testing::ExitedWithCode(kKitFatalStatus), c.line);
  }
}

TEST(MarkupDeathTest, OperationsOnObjectsThatDoNotExist) {
  // The pointer outlives the form it named, and form_run must stop with error 2 for it. The
  // pattern is anchored at both ends, so nothing else may appear on standard error.
  EXPECT_EXIT(
      {
        MemoryTerminal screen;
        Kit kit(screen);
        Menu* menu = menu_create();
        Form* form = form_create(menu);
        form_destroy(form);
        form_run(form);
      },
      ::testing::ExitedWithCode(kKitFatalStatus),
      "^Screen kit: Error Number 2: no such menu or form\\.\n$");
  EXPECT_EXIT(
      {
        MemoryTerminal screen;
        Kit kit(screen);
        menu_printf(nullptr, "x");
      },
      ::testing::ExitedWithCode(kKitFatalStatus),
      "^Screen kit: Error Number 2: no such menu or form\\.\n$");
}

// A terminal that reports on standard error when it is given back.
class ReportingTerminal : public MemoryTerminal {
 public:
  // EXPECT_EXIT matches what the child writes to standard error, so a line written there shows
  // when close() ran relative to the error line.
  void close() override { std::fputs("terminal closed\n", stderr); }
};

TEST(MarkupDeathTest, TheScreenIsGivenBackBeforeTheLine) {
  // Here the malformed print is the first on its menu, so the message says call 1.
  EXPECT_EXIT(
      {
        ReportingTerminal screen;
        Kit kit(screen);
        Menu* menu = menu_create();
        menu_printf(menu, "@q");
      },
      ::testing::ExitedWithCode(kKitFatalStatus),
      "^terminal closed\nScreen kit: Error Number 20 in menu_printf\\(\\) 1: \"@\" starts no "
      "directive\\.\n$");
}

}  // namespace
}  // namespace kit::testing
