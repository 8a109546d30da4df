// What the database bank does beyond the contract every bank keeps (bank_contract_test.cpp):
// the rules refused before anything is sent, versions never given twice, a role that may only
// read, copies adding at once, and the opener's words.
#include "question/pg_bank.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "question/bank_open.h"
#include "question/database_location.h"
#include "question/pg_connection.h"
#include "tests/support/pg_server.h"
#include "tests/support/temp_dir.h"

namespace question {
namespace {

using std::chrono::seconds;

class PgBankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bool missing = false;
    server_ = test_support::shared_pg_server(&why, &missing);
    if (server_ == nullptr && missing) GTEST_SKIP() << why;
    ASSERT_NE(nullptr, server_) << why;
    db_ = server_->fresh_database(&why);
    ASSERT_FALSE(db_.empty()) << why;
    bank_ = open(server_->socket_location(db_));
    ASSERT_NE(nullptr, bank_);
  }
  std::unique_ptr<PgBank> open(const std::string& location) {
    std::unique_ptr<PgBank> bank;
    std::string why;
    EXPECT_EQ(store::kOk, PgBank::open(location, seconds(10), &bank, &why)) << why;
    return bank;
  }
  static Question q(const std::string& cls, int32_t number, std::string text = "q") {
    return {class_code_of(cls), number, std::move(text), "a"};
  }

  test_support::PgServer* server_ = nullptr;
  std::string db_;
  std::unique_ptr<PgBank> bank_;
};

TEST_F(PgBankTest, QuestionsBreakingTheRulesAreRefusedInWords) {
  ClassCode lower{};
  lower[0] = 'b';
  ClassCode trailing_blank = class_code_of("AB ");
  struct Case {
    const char* what;
    Question question;
  };
  const Case cases[] = {
      {"the empty class", {ClassCode{}, 1, "q", "a"}},
      {"a lower-case class", {lower, 1, "q", "a"}},
      {"a trailing blank", {trailing_blank, 1, "q", "a"}},
      {"number zero", q("BIO", 0)},
      {"a negative number", q("BIO", -5)},
      {"a question of 999 bytes", q("BIO", 1, std::string(999, 'x'))},
      {"an answer not UTF-8", {class_code_of("BIO"), 1, "q", "\xff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(store::kRecordTooBig, bank_->add(c.question, nullptr));
    EXPECT_FALSE(bank_->problem().empty());
  }
  std::vector<ClassSummary> classes;
  ASSERT_EQ(store::kOk, bank_->classes(&classes));
  EXPECT_TRUE(classes.empty());
  // A class the rules never make finds nothing.
  StoredQuestion got;
  EXPECT_EQ(store::kNotFound, bank_->first(lower, &got));
}

TEST_F(PgBankTest, AQuestionAddedAgainNeverHasItsOldVersion) {
  Version first, again;
  ASSERT_EQ(store::kOk, bank_->add(q("BIO", 1, "old"), &first));
  ASSERT_EQ(store::kOk, bank_->remove(class_code_of("BIO"), 1, &first));
  ASSERT_EQ(store::kOk, bank_->add(q("BIO", 1, "new"), &again));
  EXPECT_NE(first, again);
  EXPECT_EQ(kChangedSince, bank_->rewrite(q("BIO", 1, "mine"), &first, nullptr));
  // A version that is none of the database's (a file set's bytes) matches nothing.
  const Version foreign{{1, 2, 3}};
  EXPECT_EQ(kChangedSince, bank_->remove(class_code_of("BIO"), 1, &foreign));
  StoredQuestion got;
  ASSERT_EQ(store::kOk, bank_->get(class_code_of("BIO"), 1, &got));
  EXPECT_EQ("new", got.question.question);
}

TEST_F(PgBankTest, ARoleThatMayOnlyReadGetsAReadOnlyBank) {
  ASSERT_EQ(store::kOk, bank_->add(q("BIO", 1), nullptr));
  const std::string role = "reader_" + db_;
  std::string why;
  ASSERT_TRUE(server_->create_role(role, &why)) << why;
  std::unique_ptr<PgConnection> admin;
  ASSERT_TRUE(PgConnection::connect(server_->socket_location(db_), seconds(10), &admin).ok());
  // Role names cannot be parameters: this one is ours, made of letters, digits and _.
  ASSERT_TRUE(
      admin->exec(("GRANT SELECT ON drillpad_questions, drillpad_schema TO " + role).c_str()).ok());
  auto reader = open(server_->socket_location(db_, role));
  ASSERT_NE(nullptr, reader);
  EXPECT_TRUE(reader->read_only());
  StoredQuestion got;
  EXPECT_EQ(store::kOk, reader->first(class_code_of("BIO"), &got));
  EXPECT_EQ(store::kReadOnly, reader->add(q("BIO", 2), nullptr));
  EXPECT_EQ(store::kReadOnly, reader->rewrite(q("BIO", 1), nullptr, nullptr));
  EXPECT_EQ(store::kReadOnly, reader->remove(class_code_of("BIO"), 1, nullptr));
}

TEST_F(PgBankTest, CopiesAddingTheSameNumbersAtOnceGetEachOnceAndError2Otherwise) {
  constexpr int kCopies = 4;
  constexpr int kNumbers = 60;
  std::atomic<int> added{0}, taken{0}, other{0};
  std::vector<std::thread> copies;
  for (int c = 0; c < kCopies; ++c) {
    copies.emplace_back([&, c] {
      std::unique_ptr<PgBank> bank;
      std::string why;
      if (PgBank::open(server_->tcp_location(db_), seconds(10), &bank, &why) != store::kOk) {
        other += kNumbers;
        return;
      }
      for (int n = 1; n <= kNumbers; ++n) {
        const store::Error e = bank->add(q("RACE", n, "by " + std::to_string(c)), nullptr);
        (e == store::kOk ? added : e == store::kDuplicateKey ? taken : other)++;
      }
    });
  }
  for (std::thread& t : copies) t.join();
  EXPECT_EQ(kNumbers, added.load());
  EXPECT_EQ((kCopies - 1) * kNumbers, taken.load());
  EXPECT_EQ(0, other.load());
  std::vector<ClassSummary> classes;
  ASSERT_EQ(store::kOk, bank_->classes(&classes));
  ASSERT_EQ(1u, classes.size());
  EXPECT_EQ(kNumbers, classes[0].count);
}

TEST_F(PgBankTest, TheEditorModeHoldsAChangeToTheVersionLastSeen) {
  const ClassCode bio = class_code_of("BIO");
  auto other = open(server_->tcp_location(db_));
  ASSERT_NE(nullptr, other);
  ASSERT_EQ(store::kOk, bank_->add(q("BIO", 1, "one"), nullptr));
  ASSERT_EQ(store::kOk, bank_->add(q("BIO", 2, "two"), nullptr));
  bank_->set_editor_mode(true);
  StoredQuestion got;
  struct Step {
    const char* what;
    std::function<store::Error()> run;
    store::Error result;
  };
  const Step steps[] = {
      {"read 1", [&] { return bank_->get(bio, 1, &got); }, store::kOk},
      {"another copy rewrites 1",
       [&] { return other->rewrite(q("BIO", 1, "theirs"), nullptr, nullptr); }, store::kOk},
      {"rewrite 1 as read", [&] { return bank_->rewrite(q("BIO", 1, "mine"), nullptr, nullptr); },
       kChangedSince},
      {"remove 1 as read", [&] { return bank_->remove(bio, 1, nullptr); }, kChangedSince},
      {"read 1 again", [&] { return bank_->get(bio, 1, &got); }, store::kOk},
      {"rewrite 1 now", [&] { return bank_->rewrite(q("BIO", 1, "mine"), nullptr, nullptr); },
       store::kOk},
      {"rewrite 1 again after our own",
       [&] { return bank_->rewrite(q("BIO", 1, "mine 2"), nullptr, nullptr); }, store::kOk},
      {"another copy removes 1", [&] { return other->remove(bio, 1, nullptr); }, store::kOk},
      {"rewrite 1 as written", [&] { return bank_->rewrite(q("BIO", 1, "x"), nullptr, nullptr); },
       kDeletedSince},
      {"a question not last seen acts as stored", [&] { return bank_->remove(bio, 2, nullptr); },
       store::kOk},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.result, s.run());
  }
}

TEST_F(PgBankTest, ScansGoPastABatch) {
  for (int n = 1; n <= 1203; ++n) ASSERT_EQ(store::kOk, bank_->add(q("BIG", n), nullptr));
  ASSERT_EQ(store::kOk, bank_->add(q("A", 7), nullptr));
  ASSERT_EQ(store::kOk, bank_->add(q("ZED", 1), nullptr));
  std::vector<std::pair<std::string, int32_t>> seen;
  ASSERT_EQ(store::kOk, bank_->scan(nullptr, [&](const Question& x) {
    seen.emplace_back(class_text(x.class_code), x.number);
    return true;
  }));
  ASSERT_EQ(1205u, seen.size());
  EXPECT_EQ(std::make_pair(std::string("A"), 7), seen.front());
  EXPECT_EQ(std::make_pair(std::string("BIG"), 1203), seen[1203]);
  EXPECT_EQ(std::make_pair(std::string("ZED"), 1), seen.back());
  const ClassCode big = class_code_of("BIG");
  int count = 0;
  ASSERT_EQ(store::kOk, bank_->scan(&big, [&](const Question&) { return ++count < 1000; }));
  EXPECT_EQ(1000, count);
}

TEST_F(PgBankTest, TheOpenerTakesEveryLocationFormAndMasksThePassword) {
  const std::string locations[] = {
      server_->socket_location(db_),
      server_->tcp_location(db_),
      "postgres://postgres@127.0.0.1:" + std::to_string(server_->port()) + "/" + db_,
      "postgresql:///" + db_ + "?host=" + server_->socket_dir() +
          "&port=" + std::to_string(server_->port()) + "&user=postgres",
  };
  for (const std::string& location : locations) {
    SCOPED_TRACE(location);
    std::unique_ptr<Bank> bank;
    std::string why;
    ASSERT_EQ(store::kOk, open_bank(location, &bank, &why)) << why;
    EXPECT_FALSE(bank->read_only());
    EXPECT_EQ(location, bank->where());
  }
  std::unique_ptr<Bank> bank;
  std::string why;
  const std::string wrong =
      "postgresql://postgres:s3cret@127.0.0.1:" + std::to_string(server_->port()) + "/no_such_db";
  EXPECT_EQ(store::kOpenFailed, open_bank(wrong, &bank, &why));
  EXPECT_EQ(nullptr, bank);
  EXPECT_NE(std::string::npos, why.find("postgres:***@127.0.0.1")) << why;
  EXPECT_NE(std::string::npos, why.find("no_such_db")) << why;
  EXPECT_EQ(std::string::npos, why.find("s3cret")) << why;
}

TEST_F(PgBankTest, AnotherSchemaVersionIsRefusedByTheOpener) {
  std::unique_ptr<PgConnection> admin;
  ASSERT_TRUE(PgConnection::connect(server_->socket_location(db_), seconds(10), &admin).ok());
  ASSERT_TRUE(admin->exec("UPDATE drillpad_schema SET version = 2").ok());
  std::unique_ptr<Bank> bank;
  std::string why;
  EXPECT_EQ(store::kOpenFailed, open_bank(server_->socket_location(db_), &bank, &why));
  EXPECT_NE(std::string::npos, why.find("version 2")) << why;
  EXPECT_NE(std::string::npos, why.find("leaves them as they are")) << why;
}

}  // namespace
}  // namespace question

namespace question {
namespace {

// The client library's own ways to a password work unchanged: the location's, PGPASSFILE's
// file, and none (refused in words), and the password never shows.
TEST(PgBankPassword, TheLibrarysPasswordWaysWorkAndThePasswordNeverShows) {
  DRILLPAD_NEED_PG_DATABASE(server, db);
  std::string why;
  const std::string role = "pw_" + db;
  const std::string password = "s3cret-" + db;
  ASSERT_TRUE(server->create_password_role(role, password, &why)) << why;
  {
    // The teacher makes the tables and lets the role in.
    std::unique_ptr<PgBank> teacher;
    ASSERT_EQ(store::kOk, PgBank::open(server->socket_location(db), seconds(10), &teacher, &why))
        << why;
    std::unique_ptr<PgConnection> admin;
    ASSERT_TRUE(PgConnection::connect(server->socket_location(db), seconds(10), &admin).ok());
    // Role names cannot be parameters: this one is ours, made of letters, digits and _.
    for (const std::string& grant : {"GRANT ALL ON ALL TABLES IN SCHEMA public TO " + role,
                                     "GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO " + role}) {
      ASSERT_TRUE(admin->exec(grant.c_str()).ok()) << grant;
    }
  }
  test_support::TempDir dir;
  const std::string passfile = dir.file("pgpass");
  {
    std::FILE* f = std::fopen(passfile.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fprintf(f, "*:*:%s:%s:%s\n", db.c_str(), role.c_str(), password.c_str());
    std::fclose(f);
    ASSERT_EQ(0, ::chmod(passfile.c_str(), 0600));
  }
  const std::string host = server->address() + ":" + std::to_string(server->port());
  struct Case {
    const char* what;
    std::string location;
    const char* passfile;  // PGPASSFILE, or null
    bool opens;
  };
  const Case cases[] = {
      {"in the URI", "postgresql://" + role + ":" + password + "@" + host + "/" + db, nullptr,
       true},
      {"as a parameter",
       "host=" + server->address() + " port=" + std::to_string(server->port()) + " dbname=" + db +
           " user=" + role + " password=" + password,
       nullptr, true},
      {"from PGPASSFILE", "postgresql://" + role + "@" + host + "/" + db, passfile.c_str(), true},
      {"none", "postgresql://" + role + "@" + host + "/" + db, "/nonexistent/pgpass", false},
      {"a wrong one", "postgresql://" + role + ":wrong@" + host + "/" + db, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.passfile != nullptr) {
      ::setenv("PGPASSFILE", c.passfile, 1);
    } else {
      ::setenv("PGPASSFILE", "/nonexistent/pgpass", 1);
    }
    std::unique_ptr<Bank> bank;
    std::string words;
    const store::Error e = open_bank(c.location, &bank, &words);
    EXPECT_EQ(c.opens ? store::kOk : store::kOpenFailed, e) << words;
    if (bank) {
      EXPECT_EQ(std::string::npos, bank->where().find(password)) << bank->where();
      EXPECT_EQ(masked_location(c.location), bank->where());
    } else {
      EXPECT_NE(std::string::npos, words.find("password")) << words;
      EXPECT_EQ(std::string::npos, words.find(password)) << words;
    }
  }
  ::unsetenv("PGPASSFILE");
}

}  // namespace
}  // namespace question
