// Study modes on the real main screen: the walk orders, verdicts going to this user's review
// state, a delete dropping it, the due count in the status line, and Find.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/find.h"
#include "app/reviews.h"
#include "app/tests/program_fixture.h"
#include "app/walk.h"
#include "study/fsrs.h"
#include "study/learner_settings.h"
#include "study/review_store.h"

namespace app {
namespace {

using kit::kKeyEnd;
using kit::kKeyEnter;
using kit::kKeyEsc;

// Drives the browsing, drill, edit and find commands against a scratch file set of five questions
// and checks what is shown, what the question files hold and what review state results. The
// fixture makes the questions and opens the program's reviews; a test then seeds due states if it
// needs them, calls build(), may install a walk, and queues typed text and keys before the command
// that reads them. Results are read back through separate stores, so a check sees what the program
// wrote. The shuffle, match and due-list functions are called directly, without a screen.
constexpr int64_t kDay = 24 * 60 * 60;

TEST(Shuffle, TheSameSeedGivesTheSameOrderOfTheSameNumbers) {
  const std::vector<int32_t> numbers = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<int32_t> a = shuffled(numbers, 7);
  EXPECT_EQ(a, shuffled(numbers, 7));
  // This holds for seed 7 on these ten numbers, not for every input: a list of one comes back
  // unchanged whatever the seed. The generator's sequence is fixed by the C++ standard, so the
  // outcome doesn't vary between platforms.
  EXPECT_NE(a, numbers);
  EXPECT_NE(a, shuffled(numbers, 8));
  std::vector<int32_t> sorted = a;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, numbers);
}

TEST(FindMatch, TheNextHolderAfterTheCurrentWrappingRound) {
  const std::vector<question::Question> questions = {
      {question::class_code_of("BIO"), 1, "What is DNA?", "a molecule"},
      {question::class_code_of("BIO"), 2, "Cell", "the unit of life"},
      {question::class_code_of("BIO"), 5, "Virus", "not a CELL"},
      {question::class_code_of("BIO"), 6, "Grüne ÄPFEL", "fruit"},
  };
  // INT32_MIN lies before every number, so the search starts at the lowest. After 5 no later
  // question holds "cell", so it goes round to 2. "molecule" is only in the answer of question 1,
  // so starting after 1 the search comes back to 1 itself; "DNA" is in its question text, so both
  // fields count.
  struct Case {
    int32_t after;
    const char* needle;
    std::optional<int32_t> expected;
  } cases[] = {
      {INT32_MIN, "cell", 2}, {2, "cell", 5}, {5, "cell", 2},  // wraps round
      {1, "molecule", 1},                                      // itself, last
      {1, "DNA", 1},          {2, "LIFE", 2}, {1, "plant", std::nullopt},
      {1, "äpfel", 6},  // case beyond ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, next_match(questions, c.after, c.needle)) << c.after << " " << c.needle;
  }
}

class StudyTest : public testing::ProgramTest {
 protected:
  void SetUp() override {
    data_ = dir.path() + "/data";
    // Must come before a review store is opened: the review files go under this directory, which
    // keeps the tests out of the user's own data.
    ASSERT_EQ(0, setenv("XDG_DATA_HOME", data_.c_str(), 1));
    testing::OtherCopy other(base());
    for (int32_t n : {1, 2, 3, 4, 5}) {
      const std::string text = "question " + std::to_string(n);
      ASSERT_EQ(0, other.add("BIO", n, text.c_str(), ("answer " + std::to_string(n)).c_str()));
    }
    ASSERT_EQ("", open_program_reviews(base()));
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  // The review state as another copy of the program sees it.
  std::optional<study::ReviewRecord> state_of(int32_t number) {
    // A second store on the same base, independent of the program's open one. An empty result
    // means the question has no review state.
    study::ReviewStore other;
    EXPECT_TRUE(other.open_for(base()).ok());
    std::optional<study::ReviewRecord> out;
    EXPECT_TRUE(other.get(key(number), &out).ok());
    return out;
  }
  // Gives the question a state due at `due`, as a review long ago would have left it.
  void make_due(int32_t number, int64_t due) {
    study::ReviewStore other;
    ASSERT_TRUE(other.open_for(base()).ok());
    study::CardState state;
    state.due = due;
    state.stability = 1;
    state.difficulty = 5;
    state.reps = 1;
    // The interval is one day, so a question due three days ago was last reviewed four days ago.
    // The log entry passed to put carries the same time as the state.
    state.last_review = due - kDay;
    ASSERT_TRUE(other.put(key(number), state, {state.last_review, study::Verdict::kPass}).ok());
  }
  static study::ReviewKey key(int32_t number) {
    return study::ReviewKey{question::class_code_of("BIO"), number};
  }
  // Queues a whole answer before cmd_answer runs, since the command reads the keys as it goes. The
  // last key is the verdict: Enter for correct, Esc for wrong.
  void drill(bool correct) {
    type("guess");
    keys({kKeyEnd, kKeyEnd, correct ? kKeyEnter : kKeyEsc});
    cmd_answer();
  }
  int32_t shown() const { return program_buffers.current_record.ts_questno; }
  // Both files in one string, read in binary so that bytes compare exactly. A file that can't be
  // opened adds nothing, so the result alone doesn't prove that it exists.
  std::string files_bytes() const {
    std::string out;
    for (const char* ext : {".dat", ".idx"}) {
      std::ifstream in(base() + ext, std::ios::binary);
      out += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }

  std::string data_;
};

TEST_F(StudyTest, AListWalkFollowsItsListAndPassesOverAQuestionGone) {
  build();
  // From question 1 at position 1, next tries 42 at position 2, gets kNotFound and goes on to 5 at
  // position 3. Another next runs off the end and leaves the position at 3; the way back passes
  // over 42 too.
  set_program_walk(std::make_unique<ListWalk>(std::vector<int32_t>{3, 1, 42, 5}));
  struct Step {
    void (*command)();
    int32_t expected;
  } steps[] = {
      {cmd_first, 3}, {cmd_next, 1}, {cmd_next, 5},  // 42 is no question
      {cmd_next, 5},                                 // nothing after the last: stays
      {cmd_prev, 1},  {cmd_last, 5}, {cmd_prev, 1}, {cmd_prev, 3},
  };
  for (const Step& s : steps) {
    s.command();
    EXPECT_EQ(s.expected, shown());
    EXPECT_TRUE(question_shows("question " + std::to_string(s.expected))) << screen_text();
  }
}

TEST_F(StudyTest, EachVerdictIsRecordedAndTheQuestionFilesStayAsTheyWere) {
  build();
  const std::string before = files_bytes();
  const int64_t start = now_seconds();
  // Both rows drill question 1 and its state builds up, so their order matters: the pass gives one
  // repetition, then the failure makes it two with one lapse.
  struct Case {
    bool correct;
    uint32_t reps, lapses;
  } cases[] = {{true, 1, 0}, {false, 2, 1}};
  for (const Case& c : cases) {
    cmd_first();
    drill(c.correct);
    const std::optional<study::ReviewRecord> r = state_of(1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(c.reps, r->state.reps);
    EXPECT_EQ(c.lapses, r->state.lapses);
    EXPECT_GE(r->state.due, start + kDay);
    EXPECT_EQ(c.correct ? study::Verdict::kPass : study::Verdict::kFail, r->log.back().verdict);
  }
  EXPECT_FALSE(state_of(2).has_value());
  EXPECT_EQ(before, files_bytes());
  expect_script_used();
}

TEST_F(StudyTest, AQuestionAddedDuringAShuffledWalkIsReachable) {
  build();
  // The walk takes ownership of its list, so the expected order is computed again from the same
  // seed.
  set_program_walk(std::make_unique<ListWalk>(shuffled({1, 2, 3, 4, 5}, 7)));
  const std::vector<int32_t> order = shuffled({1, 2, 3, 4, 5}, 7);
  cmd_first();
  type("question 6");
  keys({kit::kKeyTab});
  type("answer 6");
  keys({kKeyEnd});
  // The new number is appended to the walk's list at position 5 and becomes the current place.
  // That is why last finds 6 and previous then gives the final entry of the shuffle.
  cmd_add();
  EXPECT_EQ(6, shown());
  cmd_first();
  EXPECT_EQ(order.front(), shown());
  cmd_last();
  EXPECT_EQ(6, shown()) << "End reaches the added question";
  cmd_prev();
  EXPECT_EQ(order.back(), shown());
  cmd_next();
  EXPECT_EQ(6, shown()) << "and PgDn does from the list";
  expect_script_used();
}

TEST_F(StudyTest, TheReviewFilesAreMadeAtTheFirstVerdictNotAtStart) {
  build();
  update_status_note();
  cmd_first();
  cmd_next();
  EXPECT_FALSE(std::filesystem::exists(data_ + "/drillpad")) << "browsing makes nothing";
  EXPECT_NE(std::string::npos, std::string(program_buffers.status_note).find("0 due"));
  // The walk stands on question 2 here. A wrong answer is a verdict as well, so it creates the
  // state.
  drill(false);
  EXPECT_TRUE(state_of(2).has_value());
  expect_script_used();
}

TEST_F(StudyTest, DeleteDropsTheStateAndModifyKeepsIt) {
  // Both questions start with a state, so a missing one afterwards can only come from the command
  // under test.
  make_due(1, now_seconds() - kDay);
  make_due(2, now_seconds() - kDay);
  build();
  cmd_first();  // question 1
  type(" more");
  keys({kKeyEnd});
  cmd_modify();
  EXPECT_TRUE(state_of(1).has_value());
  cmd_next();  // question 2
  keys({kKeyEnter});
  cmd_delete();
  EXPECT_FALSE(state_of(2).has_value());
  EXPECT_TRUE(state_of(1).has_value());
  expect_script_used();
}

TEST_F(StudyTest, TheDueWalkTakesTheOldestDueFirstThenTheNewOnesUpToTheLimit) {
  const int64_t now = now_seconds();
  make_due(4, now - 3 * kDay);
  make_due(2, now - kDay);
  make_due(5, now + kDay);  // not yet due, nor new
  const std::vector<int32_t> all = {1, 2, 3, 4, 5};
  // Questions 4 and 2 are three days and one day overdue, so 4 leads. Questions 1 and 3 have no
  // state and count as new, in number order; 5 has a state due tomorrow and stays out. The limit
  // cuts only the new ones: at 1 just question 1 is added, at 0 none.
  struct Case {
    int new_limit;
    std::vector<int32_t> expected;
  } cases[] = {{20, {4, 2, 1, 3}}, {1, {4, 2, 1}}, {0, {4, 2}}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, due_walk(question::class_code_of("BIO"), all, c.new_limit, now));
  }
  // A question no longer in the files is not due.
  EXPECT_EQ((std::vector<int32_t>{2}), due_walk(question::class_code_of("BIO"), {1, 2, 3}, 0, now));
}

TEST_F(StudyTest, TheStatusLineCountsTheDueAndADueWalkMovesOnAfterTheVerdict) {
  make_due(4, now_seconds() - 3 * kDay);
  make_due(2, now_seconds() - kDay);
  build();
  update_status_note();
  screens::repaint_main_form();
  EXPECT_NE(std::string::npos, row(testing::kStatusRow).find("2 due")) << row(1);
  // The true makes a verdict move the walk on, so the second drill answers question 2 without a
  // browsing command in between.
  set_program_walk(std::make_unique<ListWalk>(std::vector<int32_t>{4, 2}, true));
  cmd_first();
  EXPECT_EQ(4, shown());
  drill(true);
  EXPECT_EQ(2, shown()) << "the next due question follows the verdict";
  EXPECT_NE(std::string::npos, row(testing::kStatusRow).find("1 due")) << row(1);
  // A failed question also leaves the due count, because its next date is in the future.
  drill(false);
  EXPECT_NE(std::string::npos, row(testing::kStatusRow).find("0 due")) << row(1);
  expect_script_used();
}

// The note says when the question of the last verdict comes back, scheduled with this user's
// settings as they are at the verdict: changed while the program runs, they count from the next.
TEST_F(StudyTest, AfterAVerdictTheNoteSaysWhenTheQuestionComesBack) {
  build();
  cmd_first();
  drill(true);
  EXPECT_NE(std::string::npos, row(testing::kStatusRow).find("0 due  next in 3 days")) << row(1);

  std::string review_base;
  {
    study::ReviewStore other;
    ASSERT_TRUE(other.open_for(base()).ok());
    review_base = other.base_name();
  }
  // Questions 1 and 2 are both new when passed, so the change from 3 to 8 days comes from the
  // settings: a lower wanted retention allows a longer interval.
  study::LearnerSettings settings;
  settings.retention = 0.8;
  ASSERT_TRUE(study::save_settings(review_base, settings).ok());
  cmd_next();
  drill(true);
  EXPECT_NE(std::string::npos, row(testing::kStatusRow).find("next in 8 days")) << row(1);
  EXPECT_EQ(state_of(2)->state.due - state_of(2)->state.last_review, 8 * kDay);

  // Closing and reopening the reviews stands for a restart: the note about the last verdict
  // belongs to one run and isn't restored from the stored state.
  close_program_reviews();
  ASSERT_EQ("", open_program_reviews(base()));
  update_status_note();
  screens::repaint_main_form();
  EXPECT_EQ(std::string::npos, row(testing::kStatusRow).find("next in")) << "a new run";
  expect_script_used();
}

TEST_F(StudyTest, FindGoesToTheNextHolderAndTonesWhenThereIsNone) {
  build();
  cmd_first();
  // The stored text is "answer 4" in lower case, so this needs a match in the answer that ignores
  // case.
  type("ANSWER 4");
  keys({kKeyEnter});
  cmd_find();
  EXPECT_EQ(4, shown());
  EXPECT_TRUE(question_shows("question 4"));
  cmd_next();
  EXPECT_EQ(5, shown()) << "the walk goes on from the question found";

  const int bells = screen.bells();
  type("plant");
  keys({kKeyEnter});
  // The expected box is set before cmd_find, which shows it while running.
  expect_box(no_match_text("plant"));
  cmd_find();
  EXPECT_EQ(bells + 1, screen.bells());
  EXPECT_EQ(5, shown());
  // The store's current question is still the one shown: delete takes it.
  keys({kKeyEnter});
  cmd_delete();
  testing::OtherCopy other(base());
  EXPECT_EQ("1,2,3,4", other.numbers("BIO"));
  expect_script_used();
}

TEST_F(StudyTest, WithoutReviewStateTheDrillStillRunsAndTheNoteSaysSo) {
  // Undoes the open done in SetUp, leaving the program without a review store.
  close_program_reviews();
  build();
  update_status_note();
  screens::repaint_main_form();
  EXPECT_NE(std::string::npos, row(testing::kStatusRow).find("no reviews"));
  cmd_first();
  drill(true);
  EXPECT_EQ(1, correct_count);
  // state_of opens its own store, so it can still look, and finds that the verdict was counted on
  // screen but not recorded.
  EXPECT_FALSE(state_of(1).has_value());
  expect_script_used();
}

}  // namespace
}  // namespace app
