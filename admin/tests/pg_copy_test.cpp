// drillpad-admin copy between a file set and a database, both ways: every question text for
// text, this learner's reviews with their logs and settings, and a destination that holds a bank
// refused.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "admin/tests/admin_harness.h"
#include "question/bank.h"
#include "question/bank_open.h"
#include "study/learner_settings.h"
#include "study/review_bank.h"
#include "study/review_bank_open.h"
#include "tests/support/pg_server.h"

namespace {

using admin_test::admin;

// Every question of the bank as "CLASS/NUMBER:QUESTION|ANSWER" lines, and every review record
// of this learner as "CLASS/NUMBER:REPS,LAPSES,DUE:LOG".
std::string contents(const std::string& location) {
  std::unique_ptr<question::Bank> bank;
  std::string why;
  if (question::open_bank(location, &bank, &why) != store::kOk) return "cannot open: " + why;
  std::string text;
  EXPECT_EQ(store::kOk, bank->scan(nullptr, [&](const question::Question& q) {
    text += question::class_text(q.class_code) + "/" + std::to_string(q.number) + ":" + q.question +
            "|" + q.answer + "\n";
    return true;
  }));
  std::unique_ptr<study::ReviewBank> reviews;
  const study::ReviewStatus opened = study::open_review_bank(location, &reviews);
  if (!opened.ok()) return text + "reviews: " + opened.text();
  EXPECT_TRUE(reviews
                  ->walk(nullptr,
                         [&](const study::ReviewRecord& r) {
                           text += question::class_text(r.key.class_code) + "/" +
                                   std::to_string(r.key.number) + ":" +
                                   std::to_string(r.state.reps) + "," +
                                   std::to_string(r.state.lapses) + "," +
                                   std::to_string(r.state.due) + ":";
                           for (const study::ReviewEntry& e : r.log) {
                             text += std::to_string(e.time) + "/" +
                                     std::to_string(static_cast<int>(e.verdict)) + " ";
                           }
                           text += "\n";
                           return true;
                         })
                  .ok());
  study::LearnerSettings settings;
  EXPECT_TRUE(reviews->load_settings(&settings).ok());
  text += "settings " + std::to_string(settings.retention) + " " +
          study::weights_line(settings.weights_in_use()) + "\n";
  return text;
}

TEST(AdminCopy, FilesToADatabaseAndBackTextForText) {
  DRILLPAD_NEED_PG_DATABASE(server, db);
  const std::string location = server->tcp_location(db);
  admin_test::TempDir dir;
  const std::string files = dir.file("derira");
  const std::string back = dir.file("back");
  ASSERT_EQ(0, admin(files, {"create"}).status);
  const auto added = admin(files, {"run"},
                           "add\tBIO\tnext\tWhat is a cell?\tThe unit of life\n"
                           "add\tBIO\t7\tTab\\there, line\\nthere\t\xc3\xa4\xc3\xb6\xc3\xbc\n"
                           "add\tK\xc3\x96LN\t2147483647\tlast\tthe highest number\n"
                           "add\tart 1\t3\ta blank inside the class\tx\n");
  ASSERT_EQ(0, added.status) << added.out << added.err;
  for (const char* at : {"2026-01-01T09:00:00Z", "2026-01-03T09:00:00Z"}) {
    const auto r = admin(files, {"review", "BIO", "7", "pass", "--at", at});
    ASSERT_EQ(0, r.status) << r.err;
  }
  ASSERT_EQ(0, admin(files, {"review", "ART 1", "3", "fail"}).status);
  ASSERT_EQ(0, admin(files, {"settings", "retention", "0.85"}).status);
  const std::string original = contents(files);
  ASSERT_NE(std::string::npos, original.find("BIO/7:2,0,")) << original;
  ASSERT_NE(std::string::npos, original.find("settings 0.850000 ")) << original;

  auto copied = admin(files, {"copy", "--to", location});
  ASSERT_EQ(0, copied.status) << copied.err;
  EXPECT_NE(std::string::npos, copied.out.find("copied 4 questions and 2 review records"))
      << copied.out;
  EXPECT_EQ(original, contents(location));

  // A destination that holds a bank is refused and left as it was.
  const auto again = admin(files, {"copy", "--to", location});
  EXPECT_EQ(1, again.status);
  EXPECT_NE(std::string::npos, again.err.find("holds questions already")) << again.err;
  EXPECT_EQ(original, contents(location));

  copied = admin(back, {"copy", "--from", location});
  ASSERT_EQ(0, copied.status) << copied.err;
  EXPECT_EQ(original, contents(back));
}

TEST(AdminCopy, AnUnreachableDatabaseIsNamedWithThePasswordMasked) {
  admin_test::TempDir dir;
  const std::string files = dir.file("derira");
  ASSERT_EQ(0, admin(files, {"create"}).status);
  const auto r = admin(files, {"copy", "--to", "postgresql://ann:s3cret@127.0.0.1:1/class"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("postgresql://ann:***@127.0.0.1:1/class")) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("s3cret")) << r.err;
}

}  // namespace

namespace {

TEST(AdminDatabase, CommandsOnTheFilesThemselvesRefuseADatabase) {
  for (const char* command : {"create", "info", "check", "repair", "dump"}) {
    SCOPED_TRACE(command);
    const auto r = admin("postgresql://ann:s3cret@127.0.0.1:1/class", {command});
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find("works on a question file set")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("s3cret")) << r.err;
  }
}

// Every export says why the bank it reads from does not open, in the bank's own words.
TEST(AdminDatabase, EveryExportNamesAnUnreachableDatabase) {
  const std::vector<std::vector<std::string>> exports = {{"export"},
                                                         {"export", "--format", "anki"}};
  for (const auto& args : exports) {
    SCOPED_TRACE(args.back());
    const auto r = admin("postgresql://ann:s3cret@127.0.0.1:1/class", args);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos,
              r.err.find("cannot connect to postgresql://ann:***@127.0.0.1:1/class"))
        << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("s3cret")) << r.err;
  }
}

}  // namespace
