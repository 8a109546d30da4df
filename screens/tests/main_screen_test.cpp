// The main screen on the in-memory terminal: every row at 80x25, the 24-row and taller layouts,
// the status line's fields, and what a resize does while the program runs.
#include <cstdint>
#include <cstring>
#include <string>

#include "kit/field_kind.h"
#include "kit/menu.h"
#include "screens/tests/screen_fixture.h"

namespace screens::testing {
namespace {

// The four attributes most checks compare against: text areas and status fields, plain text and
// title bars, the menu bar, and its current item.
constexpr uint8_t kField = 0x1F, kText = 0x17, kBar = 0x4F, kBarCurrent = 0x70;

std::string padded(std::string text, int width = 80) {
  // Shade characters are three bytes but one column: count columns, not bytes.
  int columns = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so shade(8), which is 24
  // bytes, counts as 8 columns.
  for (unsigned char ch : text) columns += (ch & 0xC0) != 0x80;
  // The max keeps a negative difference from turning into a huge size_t; a text that is already
  // too wide comes back unchanged and fails the comparison.
  return text + std::string(static_cast<size_t>(std::max(width - columns, 0)), ' ');
}

// A row made of texts at their columns, blanks between.
std::string placed(std::initializer_list<std::pair<int, std::string>> pieces) {
  std::string row;
  for (const auto& [col, piece] : pieces) {
    // Pads with blanks up to the column of the piece, so pieces must be given in rising column
    // order: a column left of the current end would cut text off. Columns are counted as bytes
    // here, so only ASCII pieces land where they should.
    row.resize(static_cast<size_t>(col), ' ');
    row += piece;
  }
  return row;
}

// One expected row: its text and its attributes as runs of (first column, attribute); each run
// lasts until the next one starts.
struct Row {
  int row;
  std::string text;
  std::vector<std::pair<int, uint8_t>> runs;
};

// Inherits the fixture's constructor, so the classes below can pick another screen size while
// plain tests run at 25 rows by 80 columns.
class MainScreenTest : public ScreenTest {
 protected:
  using ScreenTest::ScreenTest;

  void expect_rows(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      SCOPED_TRACE("row " + std::to_string(r.row));
      EXPECT_EQ(text(r.row), padded(r.text, screen.cols()));
      for (size_t i = 0; i < r.runs.size(); ++i) {
        const int from = r.runs[i].first;
        // The last run reaches the right edge of the screen, so {{0, kField}} covers a whole row,
        // and {17, kBar} in the menu bar covers columns 17 to 79.
        const int to = i + 1 < r.runs.size() ? r.runs[i + 1].first : screen.cols();
        EXPECT_EQ(attr_mismatch(r.row, from, to - from, r.runs[i].second), -1)
            << "attribute " << std::hex << int(r.runs[i].second) << " from column " << std::dec
            << from;
      }
    }
  }

  // The rows every layout shares: menu bar, status line, title bars, question and response.
  std::vector<Row> upper_rows() const {
    // In row 0 the first item is current and fills columns 0 to 7; the first letters of the items,
    // at columns 1, 9 and 16, have attributes of their own. In row 1 the fields are columns 29-35,
    // 39-42 and 46-69, the last one blank at the start.
    std::vector<Row> rows = {
        {0,
         " Answer  Score  Find ",
         {{0, kBarCurrent},
          {1, 0x7E},
          {2, kBarCurrent},
          {8, kBar},
          {9, 0x4E},
          {10, kBar},
          {15, kBar},
          {16, 0x4E},
          {17, kBar}}},
        {1,
         placed({{2, "Class: TEST101"}, {20, "Current"}, {36, "  -   0"}, {73, "F1-Help"}}),
         {{0, kText},
          {29, kField},
          {36, kText},
          {39, kField},
          {43, kText},
          {46, kField},
          {70, kText},
          {73, 0x4F}}},
        {2, shade(8) + "Question" + shade(64), {{0, kText}}},
        {7, shade(8) + "Your Response" + shade(59), {{0, kText}}},
        {18, shade(8) + "Answer" + shade(66), {{0, kText}}},
    };
    // An empty text is padded to the screen width by expect_rows, so these rows must be entirely
    // blank.
    for (int r = 3; r <= 6; ++r) rows.push_back({r, "", {{0, kField}}});
    for (int r = 8; r <= 17; ++r) rows.push_back({r, "", {{0, kField}}});
    return rows;
  }
};

TEST_F(MainScreenTest, EveryRowAt80x25) {
  build();
  std::vector<Row> rows = upper_rows();
  for (int r = 19; r <= 23; ++r) rows.push_back({r, "", {{0, kField}}});
  rows.push_back({24, "", {{0, kText}}});  // the message line
  expect_rows(rows);
  EXPECT_EQ(screen.cursor_style(), 0);  // nothing runs yet: no cursor
}

TEST_F(MainScreenTest, TextsShowInTheirAreas) {
  build();
  std::strcpy(buffers.edit_record.ts_question, "What is two and two?");
  std::strcpy(buffers.response, "four");
  std::strcpy(buffers.edit_record.ts_answer, "Four.\nOr 4.");
  // The texts were written straight into the buffers after the screen was built, so this repaint
  // is what brings them onto the screen.
  kit::form_repaint(main_screen.main_form, kRepaintAll);
  EXPECT_EQ(text(3, 0, 20), "What is two and two?");
  EXPECT_EQ(text(8, 0, 4), "four");
  EXPECT_EQ(text(19, 0, 5), "Four.");
  EXPECT_EQ(text(20, 0, 5), "Or 4.");
  EXPECT_EQ(attr_mismatch(3, 0, 80, kField), -1);
  EXPECT_EQ(attr_mismatch(20, 0, 80, kField), -1);
}

class Screen24Test : public MainScreenTest {
 protected:
  Screen24Test() : MainScreenTest(24, 80) {}
};

TEST_F(Screen24Test, TheAnswerAreaGivesUpItsLastRowToTheMessageLine) {
  build();
  std::vector<Row> rows = upper_rows();
  // One row fewer than at 25 rows: the answer area keeps rows 19 to 22 and the message line moves
  // up to row 23.
  for (int r = 19; r <= 22; ++r) rows.push_back({r, "", {{0, kField}}});
  rows.push_back({23, "", {{0, kText}}});
  expect_rows(rows);
  EXPECT_EQ(kit::form_height(main_screen.answer_area), 4);

  // Five lines typed into the answer area scroll inside its four rows.
  kit::field_set_protected(main_screen.main_form, 3, true);
  kit::form_goto_first(main_screen.main_form);
  // A single Tab reaches the answer area because the protected response is skipped. With five
  // lines in four rows, a1 scrolls off the top and a2 to a5 fill rows 19 to 22.
  script(Keys{kit::kKeyTab} + typed("a1\ra2\ra3\ra4\ra5"));
  screen.add_check([&] {
    EXPECT_EQ(text(19, 0, 2), "a2");
    EXPECT_EQ(text(22, 0, 2), "a5");
    EXPECT_EQ(text(23), padded(""));
    EXPECT_EQ(attr_mismatch(23, 0, 80, kText), -1);
    EXPECT_EQ(screen.cursor_row(), 22);
  });
  script({kit::kKeyEsc});
  EXPECT_EQ(kit::form_run(main_screen.main_form), 0);
  // The line that scrolled out of sight is still in the text, and each typed return is stored as a
  // newline.
  EXPECT_STREQ(buffers.edit_record.ts_answer, "a1\na2\na3\na4\na5");
}

class TallScreenTest : public MainScreenTest {
 protected:
  TallScreenTest() : MainScreenTest(30, 100) {}
};

TEST_F(TallScreenTest, AreasKeepTheirPlacesAndTheRowsBelowStayBlank) {
  build();
  EXPECT_EQ(text(0), padded(" Answer  Score  Find ", 100));
  // The item texts end at column 20; the bar's attribute must go on to column 99.
  EXPECT_EQ(attr_mismatch(0, 21, 79, kBar), -1);
  EXPECT_EQ(text(1, 0, 16), "  Class: TEST101");
  // The title bar stays 80 columns wide on the wider screen: 8 shades, 6 letters and 66 shades.
  EXPECT_EQ(text(18, 0, 80), shade(8) + "Answer" + shade(66));
  EXPECT_EQ(attr_mismatch(18, 80, 20, kText), -1);  // the main form is as wide as the screen
  EXPECT_EQ(attr_mismatch(19, 0, 80, kField), -1);
  EXPECT_EQ(attr_mismatch(23, 0, 80, kField), -1);  // five answer rows, 19-23
  for (int r = 24; r <= 29; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(text(r), padded("", 100));
    EXPECT_EQ(attr_mismatch(r, 0, 100, kText), -1);
  }
}

TEST_F(MainScreenTest, StatusLineShowsTheCurrentRecord) {
  struct Case {
    const char* code;
    int32_t number;
    const char* shown;  // columns 29-42
  };
  // The code is left-aligned in seven columns, then come two blanks and a dash, then the number
  // right-aligned in four: BIO and 123 give "BIO", six blanks, "-", " 123".
  const Case cases[] = {
      {"", 0, "         -   0"},          {"TEST101", 7, "TEST101  -   7"},
      {"BIO", 123, "BIO      - 123"},     {"HIST2", 9999, "HIST2    -9999"},
      {"HIST2", 12345, "HIST2    -1234"},  // five digits: the first four show
  };
  build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Clears the whole field first, so that no tail of the previous, longer code is left behind a
    // shorter one such as BIO.
    std::memset(buffers.current_record.ts_classno, 0, question::kClassCodeSize);
    std::strcpy(buffers.current_record.ts_classno, c.code);
    buffers.current_record.ts_questno = c.number;
    kit::form_repaint(main_screen.main_form, kRepaintAll);
    EXPECT_EQ(text(1, 29, 14), c.shown);
    EXPECT_EQ(text(1, 0, 16), "  Class: TEST101");  // fixed when the screen was built
  }
}

TEST_F(MainScreenTest, AnAtSignInTheClassIsShownNotReadAsMarkup) {
  // The %d would also give the class away if it were ever used as a format string.
  build("A@B%d");
  EXPECT_EQ(text(1, 0, 14), "  Class: A@B%d");
}

TEST_F(MainScreenTest, FieldsAreNamedAndTheResponseStartsProtected) {
  build();
  EXPECT_EQ(kit::field_by_name(main_screen.main_menu, "question"), 2);
  // Other tests here pass this number as a literal to field_set_protected, so they depend on the
  // order of the fields.
  EXPECT_EQ(kit::field_by_name(main_screen.main_menu, "response"), 3);
  EXPECT_EQ(kit::field_by_name(main_screen.main_menu, "answer"), 4);
  // A run of the main form starts in the question area and Tab skips the response.
  script(typed("q\ta") + Keys{kit::kKeyEsc});
  EXPECT_EQ(kit::form_run(main_screen.main_form), 0);
  EXPECT_STREQ(buffers.edit_record.ts_question, "q");
  EXPECT_STREQ(buffers.response, "");
  EXPECT_STREQ(buffers.edit_record.ts_answer, "a");
}

// The title bar of the area that has the cursor shows in 0x70, its text unchanged; the other
// bars, and all three once no area runs, in the text attribute.
TEST_F(MainScreenTest, TheTitleBarOfTheAreaBeingEditedIsMarked) {
  constexpr uint8_t kMarked = 0x70;
  constexpr int kQuestionTitle = 2, kResponseTitle = 7, kAnswerTitle = 18, kNone = -1;
  build();
  // With the response open, Tab stops there too, so all three title bars get their turn.
  protect_response(false);
  auto expect_marked = [&](int marked) {
    auto bar = [&](int row, const char* title, int fill) {
      // One run from column 0 gives the whole bar a single attribute; passing kNone matches no
      // row, so all three bars are then expected in kText.
      return Row{row, shade(8) + title + shade(fill), {{0, row == marked ? kMarked : kText}}};
    };
    SCOPED_TRACE("marked row " + std::to_string(marked));
    expect_rows({bar(kQuestionTitle, "Question", 64), bar(kResponseTitle, "Your Response", 59),
                 bar(kAnswerTitle, "Answer", 66)});
  };
  struct Step {
    kit::KeyCode key;  // pressed after the check; 0 for none
    int marked;
  };
  // Each check runs before its key is pressed: the question is marked, Tab marks the response, Tab
  // the answer, Shift-Tab the response again, and Esc ends the run.
  const Step steps[] = {{kit::kKeyTab, kQuestionTitle},
                        {kit::kKeyTab, kResponseTitle},
                        {kit::kKeyShiftTab, kAnswerTitle},
                        {kit::kKeyEsc, kResponseTitle}};
  for (const Step& step : steps) {
    // The checks run later, inside form_run, when this loop is over. Capturing by reference works
    // because step refers to an element of steps, which lives until the test ends.
    screen.add_check([&] { expect_marked(step.marked); });
    screen.add_key(step.key);
  }
  kit::form_run(main_screen.main_form);
  expect_marked(kNone);

  screen.add_check([&] { expect_marked(kResponseTitle); });
  screen.add_key(kit::kKeyEsc);
  run_response_alone();
  expect_marked(kNone);
  // Events still queued would mean that a run ended early and some of the checks above never ran.
  EXPECT_EQ(screen.pending_events(), 0u);
}

TEST_F(MainScreenTest, TextAreasHoldAtMost998Characters) {
  build();
  // Relies on the fixture's zeroed buffers for the terminator after the 997 characters. The y then
  // makes 998, and the z is refused with one bell.
  std::memset(buffers.edit_record.ts_question, 'x', 997);
  kit::form_repaint(main_screen.main_form, kRepaintAll);
  script(typed("yz") + Keys{kit::kKeyEsc});
  EXPECT_EQ(kit::form_run(main_screen.main_form), 0);
  EXPECT_EQ(std::strlen(buffers.edit_record.ts_question), 998u);
  EXPECT_EQ(buffers.edit_record.ts_question[0], 'y');  // typed at the cursor, the start
  EXPECT_EQ(screen.bells(), 1);
}

TEST_F(MainScreenTest, ResizeRepaintsAtTheNewSizeAndANoticeShowsWhileTooSmall) {
  build();
  std::strcpy(buffers.edit_record.ts_question, "kept");
  kit::form_repaint(main_screen.main_form, kRepaintAll);
  // Resizes, checks and keys are only queued here; they take effect in this order once run_bar()
  // reads them.
  screen.add_resize(24, 80);
  screen.add_check([&] {
    EXPECT_EQ(kit::form_height(main_screen.answer_area), 4);
    EXPECT_EQ(attr_mismatch(22, 0, 80, kField), -1);
    EXPECT_EQ(attr_mismatch(23, 0, 80, kText), -1);
    EXPECT_EQ(text(3, 0, 4), "kept");
  });
  screen.add_resize(20, 70);
  screen.add_check([&] {
    const std::string notice = kTooSmallNotice;
    // The 40-column notice is centred: 15 blanks on either side of it make 70 columns, and row 10
    // is half of 20.
    EXPECT_EQ(text(10), std::string(15, ' ') + notice + std::string(15, ' '));
    for (int r = 0; r < 20; ++r) {
      if (r != 10) {
        EXPECT_EQ(text(r), std::string(70, ' ')) << "row " << r;
      }
    }
    EXPECT_EQ(screen.cursor_style(), 0);
  });
  // Had they been acted on, the calls compared at the end would hold more than one "score".
  script(typed("s") + Keys{kit::kKeyF1, kit::kKeyHome});  // dropped: the user cannot see them
  screen.add_resize(30, 100);
  screen.add_check([&] {
    EXPECT_EQ(text(0), padded(" Answer  Score  Find ", 100));
    EXPECT_EQ(text(3, 0, 4), "kept");
    EXPECT_EQ(kit::form_height(main_screen.answer_area), 5);
    EXPECT_EQ(attr_mismatch(23, 0, 80, kField), -1);
    EXPECT_EQ(attr_mismatch(29, 0, 100, kText), -1);
    EXPECT_EQ(attr_mismatch(24, 0, 100, kText), -1);
  });
  // The same letter works again at the new size, which accounts for the single recorded command.
  script(typed("s") + Keys{kit::kKeyEsc});
  run_bar();
  EXPECT_EQ(commands.calls, (std::vector<std::string>{"score"}));
  EXPECT_EQ(screen.extra_reads(), 0);
}

TEST_F(MainScreenTest, EscStillLeavesWhileTheScreenIsTooSmall) {
  build();
  screen.add_resize(10, 40);
  // Esc is the exception to the dropping of keys while the notice shows; without it the bar would
  // go on to read past the script.
  script({kit::kKeyEsc});
  run_bar();
  EXPECT_EQ(screen.extra_reads(), 0);
  EXPECT_TRUE(commands.calls.empty());
}

class StartTooSmallTest : public MainScreenTest {
 protected:
  // One row short of the 24-row layout tested above.
  StartTooSmallTest() : MainScreenTest(23, 80) {}
};

TEST_F(StartTooSmallTest, TheNoticeShowsFromTheStart) {
  build();
  // Centred again: 23 / 2 gives row 11, and (80 - 40) / 2 gives column 20.
  EXPECT_EQ(text(11, 20, 40), kTooSmallNotice);
  // build() has painted the menu bar by now, yet its row must stay blank while the notice is up.
  EXPECT_EQ(text(0), padded(""));
  screen.add_resize(25, 80);
  screen.add_check([&] {
    EXPECT_EQ(text(0), padded(" Answer  Score  Find "));
    EXPECT_EQ(text(2), shade(8) + "Question" + shade(64));
    EXPECT_EQ(kit::form_height(main_screen.answer_area), 5);
  });
  script({kit::kKeyEsc});
  run_bar();
  EXPECT_EQ(screen.extra_reads(), 0);
}

TEST_F(MainScreenTest, DestroyingTheScreenClearsItAndForgetsTheObjects) {
  build();
  destroy_main_screen();
  // The handles must be null after the objects are gone, since main_screen is a global that
  // outlives them.
  EXPECT_EQ(main_screen.main_form, nullptr);
  EXPECT_EQ(main_screen.menu_bar, nullptr);
  EXPECT_EQ(main_screen.answer_area, nullptr);
  for (int r = 0; r < 25; ++r) EXPECT_EQ(text(r), padded("")) << "row " << r;
}

}  // namespace
}  // namespace screens::testing
