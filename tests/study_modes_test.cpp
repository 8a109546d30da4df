// The study modes of the drillpad program in a real terminal under tmux: --due walks only the
// questions due, --shuffle with a seed walks the same order every time, Find goes to a match.
// Each run has its own XDG_DATA_HOME and TZ=UTC; the question files are made by the store here
// and must come out of every session byte for byte as they went in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "question/file_set.h"
#include "question/packed_question.h"
#include "study/review_store.h"
#include "tests/program_screen.h"
#include "tests/support/program_copy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace {

using test_support::Terminal;
using test_support::Tmux;

constexpr int64_t kDay = 24 * 60 * 60;

using program_screen::number_shown;

class StudyModes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    std::filesystem::create_directories(dir_.file("bin"));
    program_ = test_support::copy_program(DRILLPAD_PATH, dir_.file("bin"));
    ASSERT_EQ(0, setenv("XDG_DATA_HOME", data().c_str(), 1));
    ASSERT_EQ(0, setenv("TZ", "UTC", 1));
    store::Store db;
    question::QuestionFileDef files(base());
    ASSERT_EQ(0, question::init_store(db));
    ASSERT_EQ(0, db.isam_create_files(files.def()));
    for (int n = 1; n <= 5; ++n) {
      const question::Question q{question::class_code_of("BIO"), n, "question " + std::to_string(n),
                                 "answer " + std::to_string(n)};
      const std::vector<uint8_t> packed = question::pack(q);
      ASSERT_EQ(0, db.isam_add_vrecord(files.def().data_file_no, packed.data(),
                                       static_cast<int32_t>(packed.size())));
    }
    ASSERT_EQ(0, db.isam_close_files(files.def()));
    ASSERT_EQ(0, db.isam_shutdown());
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  std::string base() const { return dir_.file("bin") + "/derira"; }
  std::string data() const { return dir_.file("data"); }
  std::string files_bytes() const {
    std::string out;
    for (const char* ext : {".dat", ".idx"}) {
      std::ifstream in(base() + ext, std::ios::binary);
      out += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }
  // A review long ago left the question due at `due`.
  void make_due(int32_t number, int64_t due) {
    study::ReviewStore reviews;
    ASSERT_TRUE(reviews.open_for(base()).ok());
    study::CardState state;
    state.due = due;
    state.stability = 1;
    state.difficulty = 5;
    state.reps = 1;
    state.last_review = due - kDay;
    ASSERT_TRUE(reviews
                    .put({question::class_code_of("BIO"), number}, state,
                         {state.last_review, study::Verdict::kPass})
                    .ok());
  }
  // Starts the program with `args` and goes past the about box to the class's screen.
  [[nodiscard]] ::testing::AssertionResult open(const std::string& s,
                                                std::vector<std::string> args) {
    args.insert(args.begin(), program_);
    Terminal terminal;
    terminal.cwd = dir_.path();
    terminal.env = {"XDG_DATA_HOME=" + data(), "TZ=UTC"};
    if (auto r = tmux_.start(s, args, terminal); !r) return r;
    if (auto r = tmux_.wait_for_text(s, "DRILLPAD version"); !r) return r;
    tmux_.keys(s, "Enter");
    return tmux_.wait_for_text(s, "Class: BIO");
  }
  // Presses `key` and waits until the screen shows question `number`.
  [[nodiscard]] ::testing::AssertionResult go(const std::string& s, const std::string& key,
                                              int number) {
    tmux_.keys(s, key);
    return tmux_.wait_for(
        s, key + " to question " + std::to_string(number), [&](const std::string& sc) {
          return sc.find(number_shown(number)) != std::string::npos &&
                 sc.find("question " + std::to_string(number)) != std::string::npos;
        });
  }
  // The question number the status line shows now.
  int number_now(const std::string& s) {
    const std::string row = test_support::screen_rows(tmux_.screen(s))[1];
    const size_t dash = row.find('-', 30);
    return dash == std::string::npos ? 0 : std::atoi(row.c_str() + dash + 1);
  }
  void leave(const std::string& s) {
    tmux_.keys(s, "Escape");
    EXPECT_EQ(std::optional<int>(0), tmux_.wait_for_exit(s));
  }

  test_support::TempDir dir_{"drillpad-study"};
  Tmux tmux_;
  std::string program_;
};

TEST_F(StudyModes, DueWalksOnlyTheDueQuestionsAndRecordsTheDrill) {
  // Nothing due yet and no new question wanted: it says so. This first run also leaves the
  // files as any open of the program does, before the drill session is compared with it.
  ASSERT_TRUE(open("none", {"--due", "--new", "0", "BIO"}));
  ASSERT_TRUE(tmux_.wait_for_text(
      "none", "No question of BIO is due now, and none waits for a later review."));
  tmux_.keys("none", "Enter");
  ASSERT_TRUE(tmux_.wait_for_text("none", "F1-Help"));
  leave("none");
  EXPECT_FALSE(std::filesystem::exists(data() + "/drillpad")) << "a run without a drill made state";

  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  make_due(3, now - kDay);
  make_due(1, now - 3 * kDay);
  make_due(2, now + 5 * kDay);
  make_due(4, now + 5 * kDay);
  make_due(5, now + 5 * kDay);
  const std::string before = files_bytes();
  ASSERT_TRUE(open("due", {"BIO", "--due"}));
  ASSERT_TRUE(tmux_.wait_for_text("due", "2 due"));
  ASSERT_TRUE(go("due", "Home", 1));  // the oldest due first
  ASSERT_TRUE(go("due", "PgDn", 3));
  ASSERT_TRUE(go("due", "PgUp", 1));
  // The drill: a response, the answer, Ok; the next due question follows.
  tmux_.keys("due", "a");
  tmux_.type("due", "guess");
  tmux_.keys("due", "End");
  ASSERT_TRUE(tmux_.wait_for_text("due", "answer 1"));
  tmux_.keys("due", "End");
  ASSERT_TRUE(tmux_.wait_for_text("due", "Correct Answer?"));
  tmux_.keys("due", "Enter");
  // The note counts one due less and says when question 1 comes back.
  ASSERT_TRUE(tmux_.wait_for_text("due", "1 due  next in "));
  ASSERT_TRUE(tmux_.wait_for("due", "question 3 after the verdict", [](const std::string& sc) {
    return sc.find(number_shown(3)) != std::string::npos;
  }));
  leave("due");
  EXPECT_EQ(before, files_bytes()) << "a drill session changed the question files";

  // Nothing due now: it says which question comes next, and when (the run's time zone is UTC).
  const int64_t soon = now + kDay / 2;
  make_due(1, soon);
  make_due(3, now + 2 * kDay);
  const time_t at = static_cast<time_t>(soon);
  struct tm utc {};
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", gmtime_r(&at, &utc));
  ASSERT_TRUE(open("later", {"--due", "--new", "0", "BIO"}));
  ASSERT_TRUE(tmux_.wait_for_text(
      "later", std::string("BIO is due now; question 1 is next, due ") + when + "."));
  tmux_.keys("later", "Enter");
  ASSERT_TRUE(tmux_.wait_for_text("later", "F1-Help"));
  leave("later");
}

TEST_F(StudyModes, ShuffleWithTheSameSeedWalksTheSameOrderTwice) {
  std::vector<int> orders[2];
  for (int run = 0; run < 2; ++run) {
    const std::string s = "shuffle" + std::to_string(run);
    ASSERT_TRUE(open(s, {"--shuffle", "--seed", "7", "BIO"}));
    ASSERT_TRUE(tmux_.wait_for_text(s, "seed 7"));
    for (const char* key : {"Home", "PgDn", "PgDn", "PgDn", "PgDn"}) {
      const std::string shown_before = tmux_.screen(s);
      tmux_.keys(s, key);
      tmux_.wait_for_screen(s, [&](const std::string& sc) { return sc != shown_before; });
      orders[run].push_back(number_now(s));
    }
    leave(s);
  }
  EXPECT_EQ(orders[0], orders[1]);
  std::vector<int> sorted = orders[0];
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), sorted);
}

TEST_F(StudyModes, FindGoesToAMatchAndSaysSoWhenThereIsNone) {
  ASSERT_TRUE(open("find", {"BIO"}));
  ASSERT_TRUE(go("find", "Home", 1));
  tmux_.keys("find", "F4");
  ASSERT_TRUE(tmux_.wait_for_text("find", "Find text"));
  tmux_.type("find", "ANSWER 4");
  ASSERT_TRUE(go("find", "Enter", 4));
  tmux_.keys("find", "F4");
  ASSERT_TRUE(tmux_.wait_for_text("find", "Find text"));
  tmux_.type("find", "plant");
  tmux_.keys("find", "Enter");
  ASSERT_TRUE(tmux_.wait_for_text("find", "No question of this class holds \"plant\""));
}

}  // namespace
