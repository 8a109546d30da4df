// The drillpad program on the database bank, in a real terminal under tmux: questions added and
// paged through, a modify of a question another copy changed since it was shown refused as on
// files, and a drill whose review lands in the database, scheduled with the learner's settings
// kept there, with nothing written under the user's data directory; and --due walking the learner's
// due reviews kept there. Every step waits for the screen state that the next one needs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "question/packed_question.h"
#include "question/pg_bank.h"
#include "study/fsrs.h"
#include "study/learner_settings.h"
#include "study/pg_review_bank.h"
#include "tests/program_screen.h"
#include "tests/support/pg_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace {

namespace fs = std::filesystem;
using test_support::Terminal;
using test_support::Tmux;

using program_screen::answer_area;
using program_screen::contains;
using program_screen::number_shown;
using program_screen::question_area;

TEST(DatabaseProgram, AddPageModifyAgainstAnotherCopyAndDrillIntoTheDatabase) {
  if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  DRILLPAD_NEED_PG_DATABASE(server, db);
  std::string why;
  const std::string location = server->socket_location(db);
  test_support::TempDir dir("drillpad-e2e-db");
  const std::string data_home = dir.file("data");
  // The learner's fitted weights, in the database: a first pass lasts 100 days (w2).
  study::LearnerSettings fitted;
  fitted.weights = study::kFsrs6Weights;
  (*fitted.weights)[2] = 100;
  {
    std::unique_ptr<study::PgReviewBank> reviews;
    ASSERT_TRUE(study::PgReviewBank::open(location, "", std::chrono::seconds(10), &reviews).ok());
    ASSERT_TRUE(reviews->save_settings(fitted).ok());
  }
  Tmux tmux;
  const std::string s = "db";
  Terminal terminal;
  terminal.cwd = dir.path();
  terminal.env = {"DRILLPAD_FILES=" + location, "XDG_DATA_HOME=" + data_home};
  ASSERT_TRUE(tmux.start(s, {DRILLPAD_PATH, "bio"}, terminal));
  ASSERT_TRUE(tmux.wait_for_text(s, "DRILLPAD version"));
  tmux.keys(s, "Enter");
  ASSERT_TRUE(tmux.wait_for_text(s, "Class: BIO"));

  // Two questions added: each read back from the database once stored.
  const std::pair<const char*, const char*> added[] = {{"first question", "answer one"},
                                                       {"second question", "answer two"}};
  int number = 0;
  for (const auto& [question, answer] : added) {
    ++number;
    tmux.keys(s, "IC");
    ASSERT_TRUE(tmux.wait_for(s, "the new number", [&](const std::string& sc) {
      return contains(sc, number_shown(number));
    }));
    tmux.type(s, question);
    tmux.keys(s, "Tab");
    tmux.type(s, answer);
    ASSERT_TRUE(tmux.wait_for(s, "the texts typed", [&](const std::string& sc) {
      return contains(answer_area(sc), answer);
    }));
    tmux.keys(s, "End End");
    ASSERT_TRUE(tmux.wait_for(s, "the question read back", [&](const std::string& sc) {
      return contains(question_area(sc), question) && !contains(answer_area(sc), answer);
    }));
  }

  // Paging.
  const std::pair<const char*, const char*> pages[] = {
      {"Home", "first question"}, {"NPage", "second question"}, {"PPage", "first question"}};
  for (const auto& [key, question] : pages) {
    tmux.keys(s, key);
    ASSERT_TRUE(tmux.wait_for(
        s, std::string(key) + " shows " + question,
        [&](const std::string& sc) { return contains(question_area(sc), question); }));
  }

  // Another copy changes question 1 while it is shown: the save asks first, and Cancel keeps
  // the other copy's text.
  std::unique_ptr<question::PgBank> other;
  ASSERT_EQ(store::kOk, question::PgBank::open(server->tcp_location(db), std::chrono::seconds(10),
                                               &other, &why))
      << why;
  ASSERT_EQ(store::kOk,
            other->rewrite({question::class_code_of("BIO"), 1, "changed elsewhere", "their answer"},
                           nullptr, nullptr));
  tmux.keys(s, "F2");
  tmux.type(s, "mine ");
  ASSERT_TRUE(tmux.wait_for(s, "the edit typed", [](const std::string& sc) {
    return contains(question_area(sc), "mine first question");
  }));
  tmux.keys(s, "End");
  ASSERT_TRUE(tmux.wait_for_text(s, "Changed by another copy meanwhile. Save yours over it?"));
  tmux.keys(s, "Escape");

  // Shown again, the other copy's text; a drill on it records a pass in the database.
  tmux.keys(s, "Home");
  ASSERT_TRUE(tmux.wait_for(s, "the other copy's question", [](const std::string& sc) {
    return contains(question_area(sc), "changed elsewhere") &&
           !contains(sc, "Update question error");
  }));
  tmux.keys(s, "a");
  tmux.type(s, "my guess");
  ASSERT_TRUE(tmux.wait_for_text(s, "my guess"));
  tmux.keys(s, "End");
  ASSERT_TRUE(tmux.wait_for(s, "the answer", [](const std::string& sc) {
    return contains(answer_area(sc), "their answer");
  }));
  tmux.keys(s, "End");
  ASSERT_TRUE(tmux.wait_for_text(s, "Correct Answer?"));
  tmux.keys(s, "Enter");
  ASSERT_TRUE(tmux.wait_for(s, "the drill over", [](const std::string& sc) {
    return !contains(sc, "Correct Answer?") && !contains(sc, "my guess");
  }));
  ASSERT_TRUE(tmux.wait_for_text(s, "next in 100 days"));
  tmux.keys(s, "Escape");
  EXPECT_EQ(tmux.wait_for_exit(s), 0);

  std::unique_ptr<study::PgReviewBank> reviews;
  const study::ReviewStatus opened =
      study::PgReviewBank::open(location, "", std::chrono::seconds(10), &reviews);
  ASSERT_TRUE(opened.ok()) << opened.text();
  std::optional<study::ReviewRecord> record;
  ASSERT_TRUE(reviews->get({question::class_code_of("BIO"), 1}, &record).ok());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(1u, record->state.reps);
  EXPECT_EQ(100.0, record->state.stability);
  ASSERT_EQ(1u, record->log.size());
  EXPECT_EQ(study::Verdict::kPass, record->log[0].verdict);
  EXPECT_TRUE(!fs::exists(data_home) || fs::is_empty(data_home)) << data_home;
  EXPECT_FALSE(fs::exists(dir.file("derira.dat")));
}

// --due on the database bank: the learner's due reviews, kept in the database, lead the walk.
TEST(DatabaseProgram, TheDueWalkReadsTheLearnersReviewsFromTheDatabase) {
  if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  DRILLPAD_NEED_PG_DATABASE(server, db);
  std::string why;
  const std::string location = server->socket_location(db);
  std::unique_ptr<question::PgBank> bank;
  ASSERT_EQ(store::kOk, question::PgBank::open(location, std::chrono::seconds(10), &bank, &why));
  for (int n = 1; n <= 3; ++n) {
    ASSERT_EQ(store::kOk, bank->add({question::class_code_of("BIO"), n,
                                     "question " + std::to_string(n), "answer"},
                                    nullptr));
  }
  // Question 3 was reviewed and is due since yesterday; the others were never reviewed.
  std::unique_ptr<study::PgReviewBank> reviews;
  ASSERT_TRUE(study::PgReviewBank::open(location, "", std::chrono::seconds(10), &reviews).ok());
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  ASSERT_TRUE(reviews
                  ->update({question::class_code_of("BIO"), 3},
                           [&](const std::optional<study::ReviewRecord>&, study::CardState* state,
                               study::ReviewEntry* entry) {
                             state->due = now - 86'400;
                             state->stability = 1;
                             state->difficulty = 5;
                             state->reps = 1;
                             state->last_review = now - 2 * 86'400;
                             *entry = {now - 2 * 86'400, study::Verdict::kPass};
                             return study::ReviewStatus::success();
                           })
                  .ok());
  test_support::TempDir dir("drillpad-e2e-db");
  Tmux tmux;
  Terminal terminal;
  terminal.cwd = dir.path();
  terminal.env = {"DRILLPAD_FILES=" + location, "XDG_DATA_HOME=" + dir.file("data")};
  const std::string s = "due";
  ASSERT_TRUE(tmux.start(s, {DRILLPAD_PATH, "--due", "bio"}, terminal));
  ASSERT_TRUE(tmux.wait_for_text(s, "DRILLPAD version"));
  tmux.keys(s, "Enter");
  ASSERT_TRUE(tmux.wait_for_text(s, "1 due"));
  tmux.keys(s, "Home");
  ASSERT_TRUE(tmux.wait_for(s, "the due question first", [](const std::string& sc) {
    return contains(question_area(sc), "question 3");
  }));
  tmux.keys(s, "NPage");
  ASSERT_TRUE(tmux.wait_for(s, "then the new ones in number order", [](const std::string& sc) {
    return contains(question_area(sc), "question 1");
  }));
  tmux.keys(s, "Escape");
  EXPECT_EQ(tmux.wait_for_exit(s), 0);
}

}  // namespace
