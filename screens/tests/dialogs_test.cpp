// The dialogs on the in-memory screen: where each box stands and how wide it is, its colours and
// buttons, the keys that answer it, the help and about texts, and the screen shown again after.
#include "screens/dialogs.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "screens/tests/screen_fixture.h"

namespace screens::testing {
namespace {

using kit::kKeyEnter;
using kit::kKeyEsc;

constexpr uint8_t kBox = 0x67, kCurrent = 0x70;

// A line break at the very end adds no extra line, while one at the start gives an empty first
// line, as about_text has.
std::vector<std::string> lines_of(const char* text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Tabs expanded to stops of 4, as the dialogs' menus print them.
std::string expand_tabs(const std::string& line) {
  std::string out;
  for (char ch : line) {
    if (ch == '\t') {
      // The loop adds a blank before it tests, so a tab that already stands on a stop moves on a
      // full 4 columns: from length 2 it fills to 4, from 4 to 8.
      do out += ' ';
      while (out.size() % 4 != 0);
    } else {
      out += ch;
    }
  }
  return out;
}

class DialogsTest : public ScreenTest {
 protected:
  // Checks the box drawn one cell around a content area of rows x cols at (row, col).
  void expect_box(int row, int col, int rows, int cols) {
    // The arguments name the content area, so the border lies at row - 1, col - 1, row + rows and
    // col + cols. The look beyond the box reaches column col - 2, so col must be at least 2, which
    // is just what the about box has.
    EXPECT_EQ(text(row - 1, col - 1, 1), "┌");
    EXPECT_EQ(text(row - 1, col, cols), repeat("─", cols));
    EXPECT_EQ(text(row + rows, col, cols), repeat("─", cols));
    EXPECT_EQ(text(row - 1, col + cols, 1), "┐");
    EXPECT_EQ(text(row + rows, col - 1, 1), "└");
    EXPECT_EQ(text(row + rows, col + cols, 1), "┘");
    for (int r = row; r < row + rows; ++r) {
      EXPECT_EQ(text(r, col - 1, 1), "│") << "row " << r;
      EXPECT_EQ(text(r, col + cols, 1), "│") << "row " << r;
    }
    EXPECT_EQ(text(row - 1, col - 2, 1), " ");  // nothing beyond the box
    EXPECT_EQ(text(row + rows + 1, col, 1), " ");
  }
};

// The message is 15 characters, 17 with a blank on each side, which puts the box at column (80 -
// 17) / 2 = 31 and row (25 - 1) / 2 = 12. Widening to the 24 columns of the button row happens to
// the right only; the column still follows the 17.
TEST_F(DialogsTest, ConfirmBoxWidensAShortMessageAndCentresOnIt) {
  // The check is registered before the call because the box is up only while confirm_box runs;
  // once it returns, the screen beneath is back.
  screen.add_check([&] {
    expect_box(12, 31, 2, 24);
    EXPECT_EQ(text(12, 31, 24), " Correct Answer?        ");
    EXPECT_EQ(text(13, 31, 24), "   Ok            Cancel ");
    EXPECT_EQ(attr_mismatch(12, 30, 26, kBox), -1);     // box and message
    EXPECT_EQ(attr_mismatch(13, 31, 8, kCurrent), -1);  // Ok is current
    EXPECT_EQ(attr_mismatch(13, 39, 8, kBox), -1);
    EXPECT_EQ(attr_mismatch(13, 47, 8, kBox), -1);  // Cancel, not current
    EXPECT_EQ(screen.cursor_style(), 0);
  });
  script({kKeyEnter});
  EXPECT_TRUE(confirm_box("Correct Answer?"));
  EXPECT_EQ(screen.extra_reads(), 0);
}

TEST_F(DialogsTest, ConfirmBoxWidensToItsWholeButtonRow) {
  // 23 columns of message; Cancel stands at 16 to 24, its last blank inside the border.
  screen.add_check([&] {
    expect_box(12, 28, 2, 24);
    EXPECT_EQ(text(12, 28, 24), " Delete This Question?  ");
    EXPECT_EQ(text(13, 28, 24), "   Ok            Cancel ");  // buttons from column 0
    EXPECT_EQ(text(13, 44, 8), " Cancel ");
  });
  script({kKeyEsc});
  EXPECT_FALSE(confirm_box("Delete This Question?"));
}

TEST_F(DialogsTest, ConfirmBoxButtonsFollowTheWidthOfALongMessage) {
  // 40 columns with the blanks: the buttons start at (40 - 22) / 2 = 9, the box at column 20.
  const std::string message(38, 'm');
  screen.add_check([&] {
    expect_box(12, 20, 2, 40);
    EXPECT_EQ(text(13, 29, 8), "   Ok   ");
    EXPECT_EQ(attr_mismatch(13, 29, 8, kCurrent), -1);
  });
  script({kKeyEsc});
  EXPECT_FALSE(confirm_box(message.c_str()));
}

// A hot letter only moves between the buttons here; it takes an Enter to answer, and the answer is
// true just when Ok is current at that moment.
TEST_F(DialogsTest, OnlyEnterOnOkConfirms) {
  struct Case {
    const char* name;
    Keys keys;
    bool result;
  };
  const Case cases[] = {
      {"Enter on Ok", {kKeyEnter}, true},
      {"Esc", {kKeyEsc}, false},
      {"Enter on Cancel after Right", {kit::kKeyRight, kKeyEnter}, false},
      {"Enter on Cancel after Tab", {kit::kKeyTab, kKeyEnter}, false},
      {"C moves to Cancel without choosing", typed("C") + Keys{kKeyEnter}, false},
      {"C then O comes back to Ok", typed("CO") + Keys{kKeyEnter}, true},
      {"Shift-Tab back to Ok", {kit::kKeyTab, kit::kKeyShiftTab, kKeyEnter}, true},
      {"Esc after moving to Cancel", {kit::kKeyRight, kKeyEsc}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.keys);
    EXPECT_EQ(confirm_box("Keep the Scores?"), c.result);
    // Together these two pin the number of keys used: none of the script is left over, and the box
    // did not ask for more than it held.
    EXPECT_EQ(screen.pending_events(), 0u);
    EXPECT_EQ(screen.extra_reads(), 0);
  }
}

// The row is (25 - message lines) / 2, so one line gives 12 and two give 11; the button takes the
// row after the message. Column and button are both centred on the width before widening: the "%"
// message is 13 wide, 14 with its blank, so the box starts at (80 - 14) / 2 = 33 and the button 3
// further on, at 36, although the box is 16 wide.
TEST_F(DialogsTest, MessageBoxGeometry) {
  struct Case {
    const char* message;
    int row, col, rows, cols;
    int ok_row, ok_col;  // the button, in screen coordinates
  };
  const Case cases[] = {
      // One line: 2 rows. "Hello" is 5 wide, 6 with its blank, widened to 16.
      {"Hello", 12, 37, 2, 16, 13, 37},
      // Two lines; the longest (with the blank after the last) sets the width: 20.
      {"first line\nsecond, longer line", 11, 30, 3, 20, 13, 36},
      // A "%" in the message is shown as it is.
      {"1/3 =  33.33%", 12, 33, 2, 16, 13, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    screen.add_check([&] {
      expect_box(c.row, c.col, c.rows, c.cols);
      const std::vector<std::string> lines = lines_of(c.message);
      // Each line is compared over its own length only, so the padding to its right is not looked
      // at here.
      for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(text(c.row + static_cast<int>(i), c.col, static_cast<int>(lines[i].size())),
                  lines[i]);
      EXPECT_EQ(text(c.ok_row, c.ok_col, 8), "   Ok   ");
      EXPECT_EQ(attr_mismatch(c.ok_row, c.ok_col, 8, kCurrent), -1);
      EXPECT_EQ(attr_mismatch(c.row, c.col, c.cols, kBox), -1);
    });
    script({kKeyEnter});
    message_box(c.message);
    EXPECT_EQ(screen.extra_reads(), 0);
  }
}

// Ok is the only button, and message_box gives no result to compare, so the test is that either
// key alone ends it.
TEST_F(DialogsTest, MessageBoxClosesWithEnterOrEsc) {
  for (kit::KeyCode key : {kKeyEnter, kKeyEsc}) {
    script({key});
    message_box("Add question error (2)");
    EXPECT_EQ(screen.pending_events(), 0u);
    EXPECT_EQ(screen.extra_reads(), 0);
  }
}

TEST_F(DialogsTest, HelpBoxPutsEveryDescriptionInColumn8) {
  const std::vector<std::string> lines = lines_of(help_text);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "File locks must be available");
  // Every key the program answers has its line, the editor's End and Esc included.
  std::string keys;
  for (size_t i = 3; i < lines.size(); ++i) keys += lines[i].substr(0, lines[i].find('\t')) + " ";
  EXPECT_EQ(keys, "F1 F3 F4 Tab ShftTab Ins Del F2 Home End  PgDn PgUp A S Esc  ");
  screen.add_check([&] {
    expect_box(2, 25, 21, 30);
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      const int row = 2 + static_cast<int>(i);
      std::string shown = expand_tabs(lines[i]);
      shown.resize(30, ' ');
      EXPECT_EQ(text(row, 25, 30), shown);
      if (i >= 2) {  // the key table: a key name in column 0, the description from column 8
        EXPECT_EQ(text(row, 25 + 7, 1), " ");
        EXPECT_NE(text(row, 25 + 8, 1), " ");
      }
    }
    EXPECT_EQ(text(15, 25, 30), "        save, show the answer ");
    EXPECT_EQ(text(21, 25, 30), "        drop an edit          ");
    EXPECT_EQ(text(22, 25, 30), std::string(11, ' ') + "   Ok   " + std::string(11, ' '));
  });
  script({kKeyEnter});
  show_help();
}

TEST_F(DialogsTest, AboutBoxShowsTheWholeText) {
  const std::vector<std::string> lines = lines_of(about_text);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "DRILLPAD version 0.91");
  EXPECT_EQ(lines[11], "Name the class on the command line to start in it: drillpad BIO101.");
  screen.add_check([&] {
    expect_box(6, 2, 13, 76);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string shown = lines[i];
      shown.resize(76, ' ');
      EXPECT_EQ(text(6 + static_cast<int>(i), 2, 76), shown) << "line " << i;
    }
    EXPECT_EQ(text(18, 36, 8), "   Ok   ");
  });
  script({kKeyEsc});
  show_about();
}

TEST_F(DialogsTest, PromptClassOffersTheBufferAndKeepsWhatWasTyped) {
  struct Case {
    const char* name;
    Keys keys;
    const char* left;
  };
  const Case cases[] = {
      {"Enter keeps the offer", {kKeyEnter}, "TEST101"},
      {"Esc keeps what was typed", typed("bio") + Keys{kKeyEsc}, "bio"},
      {"the first key clears the offer", typed("x") + Keys{kKeyEnter}, "x"},
      {"editing keys edit the offer",
       Keys{kit::kKeyEnd, kit::kKeyBackspace} + typed("9") + Keys{kKeyEnter}, "TEST109"},
      {"at most seven characters", typed("ABCDEFGHIJ") + Keys{kKeyEnter}, "ABCDEFG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seven characters and a NUL fill the array exactly, which is why prompt_class is given 7. It
    // is set anew for each case, so that what one case typed is not offered to the next.
    char buffer[8] = "TEST101";
    screen.add_check([&] {
      expect_box(10, 34, 2, 11);
      EXPECT_EQ(text(10, 34, 11), "Enter Class");
      // The offer is expected in every case, whatever is typed later, because the check sees the
      // prompt before the script's keys change it.
      EXPECT_EQ(text(11, 34, 11), "TEST101    ");
      EXPECT_EQ(attr_mismatch(10, 33, 13, 0x47), -1);  // box and label
      // The field is 7 columns wide from 34; the remaining 4 of the box's 11 keep the box's
      // colour.
      EXPECT_EQ(attr_mismatch(11, 34, 7, kCurrent), -1);
      EXPECT_EQ(attr_mismatch(11, 41, 4, 0x47), -1);
    });
    script(c.keys);
    prompt_class(buffer, 7);
    EXPECT_STREQ(buffer, c.left);
    EXPECT_EQ(screen.extra_reads(), 0);
  }
}

TEST_F(DialogsTest, TheMainScreenShowsUnchangedAfterADialog) {
  build();
  std::strcpy(buffers.edit_record.ts_question, "under the box");
  // The fields read their buffers at a repaint, so the new question must be drawn before the
  // screen is recorded; otherwise the comparison would not cover it.
  kit::form_repaint(main_screen.main_form, kRepaintAll);
  const std::string before = screen_text();
  // Attributes are kept apart from the text, since a box could give back the characters and still
  // leave its colours behind.
  std::vector<uint8_t> attrs_before;
  for (int r = 0; r < 25; ++r) {
    const std::vector<uint8_t> row = screen.row_attrs(r);
    attrs_before.insert(attrs_before.end(), row.begin(), row.end());
  }
  // One Enter for each dialog: the first closes the help box, the second answers Ok.
  script({kKeyEnter, kKeyEnter});
  show_help();
  EXPECT_TRUE(confirm_box("Delete This Question?"));
  EXPECT_EQ(screen_text(), before);
  std::vector<uint8_t> attrs_after;
  for (int r = 0; r < 25; ++r) {
    const std::vector<uint8_t> row = screen.row_attrs(r);
    attrs_after.insert(attrs_after.end(), row.begin(), row.end());
  }
  EXPECT_EQ(attrs_after, attrs_before);
}

// A larger screen tells apart rules that agree at 80 columns: there both 39 - 11 / 2 and (80 - 11)
// / 2 give 34, while centring the prompt on 132 columns would give 60.
class TallDialogsTest : public ScreenTest {
 protected:
  TallDialogsTest() : ScreenTest(50, 132) {}
};

TEST_F(TallDialogsTest, BoxesCentreOnTheScreenTheyAreShownOn) {
  screen.add_check(
      [&] { EXPECT_EQ(text(24, 57, 17), " Correct Answer? "); });  // (50-1)/2, (132-17)/2
  script({kKeyEsc});
  confirm_box("Correct Answer?");
  // The prompt's row follows the screen's rows; its column is 39 - 11 / 2 on any width.
  screen.add_check([&] { EXPECT_EQ(text(23, 34, 11), "Enter Class"); });
  char buffer[8] = "TEST101";
  script({kKeyEnter});
  prompt_class(buffer, 7);
}

class SmallDialogsTest : public ScreenTest {
 protected:
  SmallDialogsTest() : ScreenTest(20, 80) {}
};

TEST_F(SmallDialogsTest, ABoxOnAScreenBelow80x24ShowsTheNoticeAndEscStillClosesIt) {
  // As at start-up, before the main screen exists: the about box is the first thing shown.
  screen.add_check([&] {
    // The notice is 40 characters, centred at (80 - 40) / 2 = 20 on the middle row of 20.
    EXPECT_EQ(text(10, 20, 40), kTooSmallNotice);
    // Row 6 would lie inside a 12-line box centred on 20 rows, which would start at row 4.
    EXPECT_EQ(text(6), std::string(80, ' '));  // no box
  });
  // Enter would normally close the about box. If it did so here, Esc would be left unread and the
  // pending count below would not be 0.
  script(typed("x") + Keys{kKeyEnter, kKeyEsc});  // dropped, dropped, closes
  show_about();
  EXPECT_EQ(screen.pending_events(), 0u);
  EXPECT_EQ(screen.extra_reads(), 0);
}

}  // namespace
}  // namespace screens::testing
