// The browsing and editing commands on the real main screen and a real file set.
#include "app/commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/tests/program_fixture.h"
#include "question/file_set_bank.h"

namespace app {
namespace {

using kit::kKeyEnd;
using kit::kKeyEnter;
using kit::kKeyEsc;
using kit::kKeyTab;

class CommandsTest : public testing::ProgramTest {
 protected:
  // Questions 1, 2 and 3 of class BIO, stored by another copy.
  void seed_three() {
    testing::OtherCopy other(base());
    ASSERT_EQ(0, other.add("BIO", 1, "q one", "a one"));
    ASSERT_EQ(0, other.add("BIO", 2, "q two", "a two"));
    ASSERT_EQ(0, other.add("BIO", 3, "q three", "a three"));
  }
  std::string stored_numbers(const char* class_code = "BIO") {
    return testing::OtherCopy(base()).numbers(class_code);
  }
  QuestionRecord stored(int32_t number) {
    QuestionRecord record{};
    EXPECT_TRUE(testing::OtherCopy(base()).read("BIO", number, &record)) << number;
    return record;
  }
  // Another copy's change through a bank of its own, as another copy of the program makes it.
  void other_copy(const std::function<store::Error(question::Bank&)>& change) {
    question::FileSetBank other(base());
    ASSERT_EQ(store::kOk, other.open());
    EXPECT_EQ(store::kOk, change(other));
  }
  static store::Error rewrite_two(question::Bank& b) {
    question::Question q{question::class_code_of("BIO"), 2, "theirs", "their answer"};
    return b.rewrite(q, nullptr, nullptr);
  }
  static store::Error delete_two(question::Bank& b) {
    return b.remove(question::class_code_of("BIO"), 2, nullptr);
  }
  static store::Error rewrite_two_again(question::Bank& b) {
    question::Question q{question::class_code_of("BIO"), 2, "theirs again", "their answer"};
    return b.rewrite(q, nullptr, nullptr);
  }
  static store::Error add_two(question::Bank& b) {
    return b.add({question::class_code_of("BIO"), 2, "taken", "x"}, nullptr);
  }
  // Back to questions 1, 2 and 3 as seed_three left them, between the cases of a table.
  void reseed() {
    other_copy([](question::Bank& b) {
      const question::ClassCode bio = question::class_code_of("BIO");
      (void)b.remove(bio, 4, nullptr);
      const question::Question two{bio, 2, "q two", "a two"};
      const store::Error e = b.rewrite(two, nullptr, nullptr);
      return e == store::kNotFound ? b.add(two, nullptr) : e;
    });
  }
};

// A modify saved after another copy changed or deleted the question since it was shown: the
// box asks, and the answer decides what is stored and what the screen then shows.
TEST_F(CommandsTest, ModifyOfAQuestionAnotherCopyChangedOrDeletedAsksFirst) {
  struct Case {
    const char* what;
    store::Error (*meanwhile)(question::Bank&);  // while this copy types
    const char* box;
    kit::KeyCode answer;
    store::Error (*during_box)(question::Bank&);  // null: nothing
    const char* numbers;
    int32_t mine_at;    // where this copy's text is stored; 0: nowhere
    const char* shown;  // what the question area shows afterwards
    const char* said;   // a message after, or null
  };
  const Case cases[] = {
      {"changed, saved over", rewrite_two, kChangedSaveOver, kKeyEnter, nullptr, "1,2,3", 2,
       "mine q two", nullptr},
      {"changed, cancelled", rewrite_two, kChangedSaveOver, kKeyEsc, nullptr, "1,2,3", 0, "theirs",
       nullptr},
      {"deleted, added again", delete_two, kDeletedAddAgain, kKeyEnter, nullptr, "1,2,3", 2,
       "mine q two", nullptr},
      {"deleted, dropped", delete_two, kDeletedAddAgain, kKeyEsc, nullptr, "1,3", 0, "q three",
       nullptr},
      {"deleted, its number taken", delete_two, kDeletedAddAgain, kKeyEnter, add_two, "1,2,3,4", 4,
       "mine q two", "Question 2 was taken meanwhile: yours is stored as question 4."},
      // Changed again while the box asked: Ok was for the first change, so it asks again.
      {"changed twice, asked twice", rewrite_two, kChangedSaveOver, kKeyEnter, rewrite_two_again,
       "1,2,3", 2, "mine q two", kChangedSaveOver},
  };
  seed_three();
  build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reseed();
    cmd_first();
    cmd_next();
    ASSERT_TRUE(question_shows("q two"));
    type("mine ");
    at([&] { other_copy(c.meanwhile); });
    keys({kKeyEnd});
    if (c.during_box != nullptr) at([&] { other_copy(c.during_box); });
    expect_box(c.box, c.answer);
    if (c.said != nullptr) expect_box(c.said);
    cmd_modify();
    expect_script_used();
    EXPECT_EQ(c.numbers, stored_numbers());
    if (c.mine_at != 0) {
      EXPECT_STREQ("mine q two", stored(c.mine_at).ts_question);
    }
    EXPECT_TRUE(question_shows(c.shown)) << screen_text();
    EXPECT_FALSE(c.mine_at == 0 && question_shows("mine")) << "nothing of the edit is kept";
    EXPECT_EQ(std::string::npos, screen_text().find("error")) << screen_text();
  }
}

// A delete of a question another copy changed since it was shown asks; one another copy deleted
// is simply gone.
TEST_F(CommandsTest, DeleteOfAQuestionAnotherCopyChangedAsksAndOfOneDeletedIsDone) {
  struct Case {
    const char* what;
    store::Error (*meanwhile)(question::Bank&);
    kit::KeyCode answer;  // to the second box, when one comes
    const char* numbers;
    const char* shown;
  };
  const Case cases[] = {
      {"changed, deleted anyway", rewrite_two, kKeyEnter, "1,3", "Question 2 is deleted."},
      {"changed, kept", rewrite_two, kKeyEsc, "1,2,3", "theirs"},
      {"deleted meanwhile", delete_two, 0, "1,3", "Question 2 is deleted."},
  };
  seed_three();
  build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reseed();
    cmd_first();
    cmd_next();
    ASSERT_TRUE(question_shows("q two"));
    at([&] { other_copy(c.meanwhile); });
    expect_box("Delete This Question?");
    if (c.answer != 0) expect_box(kChangedDeleteAnyway, c.answer);
    cmd_delete();
    expect_script_used();
    EXPECT_EQ(c.numbers, stored_numbers());
    EXPECT_TRUE(question_shows(c.shown)) << screen_text();
    EXPECT_EQ(std::string::npos, screen_text().find("error")) << screen_text();
  }
}

TEST_F(CommandsTest, BrowsingAnEmptyClassSoundsAToneAndReportsFirstAndLast) {
  build();
  // Before any first or last, next and previous have no set: only the tone.
  cmd_next();
  cmd_prev();
  EXPECT_EQ(2, screen.bells());
  expect_box("First question error (101)");
  expect_box("Last question error (101)");
  cmd_first();
  cmd_last();
  EXPECT_EQ(4, screen.bells());
  expect_script_used();
  EXPECT_EQ("         -   0", status_current());
}

TEST_F(CommandsTest, BrowsingWalksTheClassInNumberOrderWithTheAnswerHidden) {
  seed_three();
  {
    testing::OtherCopy other(base());  // a neighbouring class stays out of the walk
    ASSERT_EQ(0, other.add("BIO1", 1, "other class", "x"));
  }
  build();
  struct Step {
    void (*command)();
    const char* question;
    const char* status;
    int bells;
  };
  const Step steps[] = {
      {cmd_first, "q one", "BIO      -   1", 0},
      {cmd_next, "q two", "BIO      -   2", 0},
      {cmd_last, "q three", "BIO      -   3", 0},
      {cmd_next, "q three", "BIO      -   3", 1},  // past the end: tone, stays
      {cmd_prev, "q two", "BIO      -   2", 1},
      {cmd_prev, "q one", "BIO      -   1", 1},
      {cmd_prev, "q one", "BIO      -   1", 2},  // before the start
      {cmd_next, "q two", "BIO      -   2", 2},
  };
  for (const Step& s : steps) {
    s.command();
    SCOPED_TRACE(s.question);
    EXPECT_TRUE(question_shows(s.question)) << screen_text();
    EXPECT_EQ(s.status, status_current());
    EXPECT_EQ(s.bells, screen.bells());
    EXPECT_FALSE(answer_shows("a ")) << "the answer must stay hidden while browsing";
  }
  expect_script_used();
}

TEST_F(CommandsTest, BrowsingClearsTheResponseAndAFailedStepKeepsTheScreen) {
  seed_three();
  build();
  cmd_first();
  std::strcpy(program_buffers.response, "typed earlier");
  cmd_prev();  // fails: tone, the screen keeps question 1
  EXPECT_EQ(0, program_buffers.response[0]);
  EXPECT_TRUE(question_shows("q one"));
  EXPECT_STREQ("q one", program_buffers.current_record.ts_question);
  EXPECT_STREQ("a one", program_buffers.current_record.ts_answer);
  EXPECT_EQ(0, program_buffers.edit_record.ts_answer[0]);
}

TEST_F(CommandsTest, ARecordWithoutItsNulBytesShowsNothingOfTheRecordReadBefore) {
  {
    testing::OtherCopy other(base());
    ASSERT_EQ(0, other.add("BIO", 1, "a long first question", "its long answer"));
    // Number 2: the fixed part and three text bytes, no NUL at all.
    ASSERT_EQ(0, other.add_raw(std::string("BIO\0\0\0\0\0\2\0\0\0abc", 15)));
  }
  build();
  cmd_first();
  cmd_next();
  EXPECT_EQ("BIO      -   2", status_current());
  EXPECT_STREQ("abc", program_buffers.current_record.ts_question);
  EXPECT_STREQ("", program_buffers.current_record.ts_answer);
  EXPECT_TRUE(question_shows("abc"));
  EXPECT_FALSE(question_shows("long")) << screen_text();
}

TEST_F(CommandsTest, AddNumbersAfterTheLastQuestionAndStoresWhatWasTyped) {
  {
    testing::OtherCopy other(base());
    ASSERT_EQ(0, other.add("BIO", 3, "q three", "a three"));
    ASSERT_EQ(0, other.add("BIO", 7, "q seven", "a seven"));
  }
  build();
  at([this] {
    EXPECT_EQ("BIO      -   8", status_current());
    EXPECT_FALSE(question_shows("q seven")) << "a new question starts empty";
  });
  type("new question");
  keys({kKeyTab});  // the protected response area is skipped
  type("new answer");
  keys({kKeyEnd});
  cmd_add();
  expect_script_used();
  EXPECT_EQ("3,7,8", stored_numbers());
  const QuestionRecord added = stored(8);
  EXPECT_STREQ("new question", added.ts_question);
  EXPECT_STREQ("new answer", added.ts_answer);
  EXPECT_TRUE(question_shows("new question"));
  EXPECT_TRUE(answer_shows("new answer"));
  EXPECT_EQ(0, program_buffers.response[0]);

  // Next goes on from the question that was last before the addition.
  cmd_next();
  EXPECT_TRUE(question_shows("new question"));
  EXPECT_FALSE(answer_shows("new answer"));
  cmd_prev();
  EXPECT_TRUE(question_shows("q seven"));
}

TEST_F(CommandsTest, TheFirstQuestionOfAClassIsNumberOneAndNextHasNoSetYet) {
  build();
  type("only");
  keys({kKeyEnd});
  cmd_add();
  EXPECT_EQ("1", stored_numbers());
  EXPECT_EQ("BIO      -   1", status_current());
  cmd_next();  // 118: the empty class left no set
  EXPECT_EQ(1, screen.bells());
  cmd_first();
  EXPECT_TRUE(question_shows("only"));
  expect_script_used();
}

TEST_F(CommandsTest, AddAfterTheHighestNumberIsRefusedAndNeverWraps) {
  {
    testing::OtherCopy other(base());
    ASSERT_EQ(0, other.add("BIO", 2147483646, "q first", "a first"));
    ASSERT_EQ(0, other.add("BIO", 2147483647, "q highest", "a highest"));
  }
  build();
  cmd_first();
  expect_box(kNoNumberAfterLast);
  cmd_add();
  expect_script_used();
  EXPECT_EQ("2147483646,2147483647", stored_numbers());
  EXPECT_TRUE(question_shows("q first"));
  EXPECT_STREQ("a first", program_buffers.current_record.ts_answer);
  // The screen shows the question it showed, and delete acts on that one.
  EXPECT_FALSE(screen_question_unsaved());
  expect_box("Delete This Question?");
  cmd_delete();
  EXPECT_EQ("2147483647", stored_numbers());
}

TEST_F(CommandsTest, AddLeftWithEscStoresNothingAndShowsTheStoredQuestionAgain) {
  seed_three();
  build();
  cmd_first();
  cmd_next();
  type("not saved");
  keys({kKeyEsc});
  cmd_add();
  EXPECT_EQ("1,2,3", stored_numbers());
  // The question shown before, as stored, and nothing of the typed text.
  EXPECT_TRUE(question_shows("q two"));
  EXPECT_FALSE(question_shows("not saved"));
  EXPECT_EQ("BIO      -   2", status_current());
  EXPECT_FALSE(screen_question_unsaved());
  EXPECT_TRUE(question_on_screen()) << "a drill asks it";

  // The walk goes on from it, and delete acts on it.
  cmd_next();
  EXPECT_TRUE(question_shows("q three"));
  cmd_prev();
  expect_box("Delete This Question?");
  cmd_delete();
  expect_script_used();
  EXPECT_EQ("1,3", stored_numbers());

  // From the screen without a question, Esc leaves it so, with its hint.
  keys({kKeyEsc});
  cmd_add();
  EXPECT_TRUE(question_shows("Question 2 is deleted. Ins adds a question"));
  EXPECT_FALSE(question_on_screen());
}

TEST_F(CommandsTest, AddClashingWithAnotherCopyReportsError2AndGuardsTheScreen) {
  seed_three();
  build();
  // While the student types, another copy takes number 4.
  at([this] { EXPECT_EQ(0, testing::OtherCopy(base()).add("BIO", 4, "theirs", "x")); });
  type("mine");
  keys({kKeyEnd});
  expect_box("Add question error (2)");
  cmd_add();
  expect_script_used();
  EXPECT_STREQ("theirs", stored(4).ts_question);
  EXPECT_TRUE(question_shows("mine"));
  EXPECT_TRUE(screen_question_unsaved());
  expect_box(kNoQuestionToDelete);
  cmd_delete();
  EXPECT_EQ("1,2,3,4", stored_numbers());
}

TEST_F(CommandsTest, QuestionFoundButNotReadGuardsDeleteAndModify) {
  {
    testing::OtherCopy other(base());
    ASSERT_EQ(0, other.add("BIO", 1, "q one", "a one"));
    // Number 2 is longer than the program's record buffer: found by the search, refused by
    // the re-read (153), so the screen keeps question 1 while the store has moved to 2.
    std::string big("BIO\0\0\0\0\0\2\0\0\0", 12);
    big.append(3000, 'x');
    big.append(13, '\0');
    ASSERT_EQ(0, other.add_raw(big));
  }
  build();
  cmd_first();
  cmd_next();
  EXPECT_EQ(1, screen.bells());
  EXPECT_TRUE(question_shows("q one"));
  EXPECT_TRUE(screen_question_unsaved());
  expect_box(kNoQuestionToDelete);
  cmd_delete();
  expect_box(kNoQuestionToModify);
  cmd_modify();
  expect_script_used();
  EXPECT_EQ("1,2", stored_numbers());
}

TEST_F(CommandsTest, ModifyShowsTheAnswerAndRewritesTheQuestion) {
  seed_three();
  build();
  cmd_first();
  cmd_next();
  at([this] { EXPECT_TRUE(answer_shows("a two")) << "modify shows the stored answer"; });
  type(" edited");  // the cursor starts at the beginning of the question
  keys({kKeyEnd});
  cmd_modify();
  expect_script_used();
  const QuestionRecord rewritten = stored(2);
  EXPECT_STREQ(" editedq two", rewritten.ts_question);
  EXPECT_STREQ("a two", rewritten.ts_answer);
  EXPECT_EQ("1,2,3", stored_numbers());
  EXPECT_FALSE(screen_question_unsaved());

  // The rewritten question is still the current one: delete removes it.
  keys({kKeyEnter});
  cmd_delete();
  EXPECT_EQ("1,3", stored_numbers());
}

TEST_F(CommandsTest, ModifyLeftWithEscWritesNothingAndShowsTheStoredText) {
  seed_three();
  build();
  cmd_first();
  type("x");
  keys({kKeyEsc});
  cmd_modify();
  EXPECT_STREQ("q one", stored(1).ts_question);
  EXPECT_STREQ("q one", program_buffers.edit_record.ts_question);
  EXPECT_TRUE(question_shows("q one"));
  EXPECT_FALSE(question_shows("xq one"));
  EXPECT_FALSE(answer_shows("a one")) << "the answer hidden again, as browsing shows it";
  expect_script_used();
}

TEST_F(CommandsTest, ModifyAndDeleteBeforeAnyQuestionWasReadReportError100) {
  seed_three();
  build();
  keys({kKeyEnd});  // accept the empty edit at once
  expect_box("Update question error (100)");
  cmd_modify();
  expect_box("Delete This Question?");
  expect_box("Delete question error (100)");
  cmd_delete();
  expect_script_used();
  EXPECT_EQ("1,2,3", stored_numbers());
}

TEST_F(CommandsTest, DeleteAsksFirstAndLeavesAnEmptyQuestionNumberZero) {
  seed_three();
  build();
  cmd_first();
  cmd_next();
  std::strcpy(program_buffers.response, "kept on cancel");
  expect_box("Delete This Question?", kKeyEsc);  // Cancel
  cmd_delete();
  EXPECT_EQ("1,2,3", stored_numbers());
  EXPECT_STREQ("kept on cancel", program_buffers.response);

  expect_box("Delete This Question?");
  cmd_delete();
  EXPECT_EQ("1,3", stored_numbers());
  EXPECT_EQ("BIO      -   0", status_current());
  EXPECT_FALSE(question_shows("q two"));
  EXPECT_EQ(0, program_buffers.response[0]);

  // Nothing is current any more: a second delete is refused by the store.
  expect_box("Delete This Question?");
  expect_box("Delete question error (100)");
  cmd_delete();
  EXPECT_EQ("1,3", stored_numbers());
  // Next still goes on from the deleted question's place.
  cmd_next();
  EXPECT_TRUE(question_shows("q three"));
  expect_script_used();
}

}  // namespace
}  // namespace app
