// The answer drill and the score on the real main screen.
#include "app/drill.h"

#include <gtest/gtest.h>

#include "app/tests/program_fixture.h"

namespace app {
namespace {

using kit::kKeyEnd;
using kit::kKeyEnter;
using kit::kKeyEsc;
using kit::kKeyShiftTab;
using kit::kKeyTab;

TEST(ScoreText, FormatsCountsAndPercentage) {
  struct Case {
    int32_t correct, attempted;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, "0/0 =   0.00%"},
      {1, 3, "1/3 =  33.33%"},
      {2, 3, "2/3 =  66.67%"},
      {3, 3, "3/3 = 100.00%"},
      {30000000, 30000000, "30000000/30000000 = 100.00%"},  // past a 32-bit product
  };
  for (const Case& c : cases) {
    char text[64];
    format_score(text, sizeof text, c.correct, c.attempted);
    EXPECT_STREQ(c.expected, text);
  }
}

class DrillTest : public testing::ProgramTest {
 protected:
  void SetUp() override {
    testing::OtherCopy other(base());
    ASSERT_EQ(0, other.add("BIO", 1, "six times seven", "forty-two"));
  }
  // One drill: a response typed and ended, the comparison left, then Ok or Cancel.
  void drill(bool correct) {
    type("guess");
    keys({kKeyEnd, kKeyEnd, correct ? kKeyEnter : kKeyEsc});
    cmd_answer();
  }
};

TEST_F(DrillTest, TheAnswerShowsOnlyFromTheResponseToTheVerdict) {
  build();
  cmd_first();
  EXPECT_TRUE(question_shows("six times seven"));
  EXPECT_FALSE(answer_shows("forty-two"));

  at([this] {
    EXPECT_TRUE(screens::main_screen.response_alone);
    EXPECT_FALSE(answer_shows("forty-two")) << "hidden while the response is typed";
  });
  type("ab");
  keys({kKeyTab, kKeyShiftTab});  // swallowed: the response area cannot be left this way
  type("cd");
  keys({kKeyEnd});
  at([this] {
    EXPECT_FALSE(screens::main_screen.response_alone);
    EXPECT_TRUE(answer_shows("forty-two")) << screen_text();
    EXPECT_TRUE(response_shows("abcd")) << screen_text();
    EXPECT_TRUE(question_shows("six times seven"));
  });
  keys({kKeyEnd});
  at([this] {
    EXPECT_NE(std::string::npos, screen_text().find("Correct Answer?"));
    EXPECT_TRUE(answer_shows("forty-two")) << "still in sight while the student judges";
  });
  keys({kKeyEnter});
  cmd_answer();
  expect_script_used();

  EXPECT_FALSE(answer_shows("forty-two"));
  EXPECT_FALSE(response_shows("abcd"));
  EXPECT_TRUE(question_shows("six times seven"));
  EXPECT_EQ(1, correct_count);
  EXPECT_EQ(1, attempted_count);
  // The stored answer is untouched, and browsing keeps it hidden.
  EXPECT_STREQ("forty-two", program_buffers.current_record.ts_answer);
  EXPECT_EQ(0, program_buffers.edit_record.ts_answer[0]);
}

TEST_F(DrillTest, TheResponseFieldIsReachableOnlyDuringTheDrill) {
  build();
  cmd_first();
  // During the comparison, Tab moves from the question through the response to the answer:
  // text typed after one Tab from the question lands in the response.
  type("r");
  keys({kKeyEnd});
  keys({kKeyShiftTab, kKeyShiftTab});  // up to the question
  keys({kKeyTab});
  at([this] { EXPECT_TRUE(response_shows("r")); });
  type("s");
  keys({kKeyEnd, kKeyEsc});
  cmd_answer();
  expect_script_used();
  EXPECT_EQ(0, correct_count);
  EXPECT_EQ(1, attempted_count);  // Cancel still counts the drill

  // Editing afterwards: Tab from the question skips the response again.
  cmd_first();
  keys({kKeyTab});
  type("z");
  keys({kKeyEnd});
  cmd_modify();
  EXPECT_EQ(0, program_buffers.response[0]);
  EXPECT_STREQ("zforty-two", program_buffers.current_record.ts_answer);
}

TEST_F(DrillTest, ScoreCountsTheDrillsAndCancelResetsIt) {
  build();
  cmd_first();
  expect_box("0/0 =   0.00%");
  expect_box("Keep the Scores?");
  cmd_score();

  drill(true);
  drill(false);
  drill(false);
  expect_box("1/3 =  33.33%");
  expect_box("Keep the Scores?");  // Ok keeps them
  cmd_score();
  EXPECT_EQ(1, correct_count);
  EXPECT_EQ(3, attempted_count);

  drill(true);
  drill(true);
  expect_box("3/5 =  60.00%");
  expect_box("Keep the Scores?", kKeyEsc);  // Cancel resets both
  cmd_score();
  EXPECT_EQ(0, correct_count);
  EXPECT_EQ(0, attempted_count);
  expect_box("0/0 =   0.00%");
  expect_box("Keep the Scores?");
  cmd_score();
  expect_script_used();
}

// A drill needs a question read or saved: at start, after an add that stored nothing and
// after a delete there is none, and A only says so.
TEST_F(DrillTest, WithNoQuestionOnTheScreenADrillOnlySaysSo) {
  build();
  expect_box(kNoQuestionToDrill);
  cmd_answer();

  keys({kKeyEsc});  // an add left with Esc
  cmd_add();
  expect_box(kNoQuestionToDrill);
  cmd_answer();

  cmd_first();
  expect_box("Delete This Question?");
  cmd_delete();
  expect_box(kNoQuestionToDrill);
  cmd_answer();
  expect_script_used();
  EXPECT_EQ(0, correct_count);
  EXPECT_EQ(0, attempted_count);

  // A question added is one to drill.
  type("new");
  keys({kKeyTab});
  type("old");
  keys({kKeyEnd});
  cmd_add();
  drill(true);
  expect_script_used();
  EXPECT_EQ(1, correct_count);
  EXPECT_EQ(1, attempted_count);
}

}  // namespace
}  // namespace app
