#include "question/pg_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "question/database_location.h"
#include "question/pg_schema.h"
#include "tests/support/pg_server.h"

namespace question {
namespace {

using std::chrono::seconds;

std::unique_ptr<PgConnection> connect_or_fail(const std::string& location) {
  std::unique_ptr<PgConnection> c;
  PgStatus status = PgConnection::connect(location, seconds(10), &c);
  EXPECT_TRUE(status.ok()) << status.message;
  return c;
}

TEST(PgConnection, ParametersTravelAsValuesNeverAsSql) {
  DRILLPAD_NEED_PG_DATABASE(server, db);
  for (const std::string& location : {server->socket_location(db), server->tcp_location(db)}) {
    SCOPED_TRACE(location);
    auto c = connect_or_fail(location);
    ASSERT_TRUE(c);
    const std::string hostile = "'); DROP TABLE x; --\\ \xc3\xa4";
    PgResult result;
    PgStatus status =
        c->exec("SELECT $1::text, $2::text IS NULL", {hostile, std::nullopt}, &result);
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(hostile, result.text(0, 0));
    EXPECT_EQ("t", result.text(0, 1));
    status = c->exec("SELECT nonsense");
    EXPECT_EQ(PgOutcome::kRefused, status.outcome);
    EXPECT_EQ("42703", status.sqlstate) << status.message;
  }
}

TEST(PgConnection, AnUnreachableServerFailsInWordsWithThePasswordMasked) {
  DRILLPAD_NEED_PG_SERVER(server);
  // A port nobody listens on, and a socket directory holding no server.
  const std::string locations[] = {
      "postgresql://ann:s3cret@127.0.0.1:1/class",
      "host=/nonexistent/dir port=5432 dbname=class password=s3cret",
  };
  for (const std::string& location : locations) {
    SCOPED_TRACE(location);
    std::unique_ptr<PgConnection> c;
    PgStatus status = PgConnection::connect(location, seconds(3), &c);
    EXPECT_EQ(PgOutcome::kUnreachable, status.outcome);
    EXPECT_EQ(nullptr, c);
    EXPECT_NE(std::string::npos, status.message.find(masked_location(location))) << status.message;
    EXPECT_EQ(std::string::npos, status.message.find("s3cret")) << status.message;
  }
}

TEST(PgConnection, AStoppedServerFailsTheStatementAndTheNextReconnects) {
  // A server of its own: this test stops it.
  std::string why;
  bool missing = false;
  auto server = test_support::PgServer::create({}, &why, &missing);
  if (missing) GTEST_SKIP() << why;
  ASSERT_TRUE(server) << why;
  const std::string db = server->fresh_database(&why);
  ASSERT_FALSE(db.empty()) << why;
  auto c = connect_or_fail(server->tcp_location(db));
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("SELECT 1").ok());
  ASSERT_TRUE(server->stop(&why)) << why;
  PgStatus status = c->exec("SELECT 1");
  EXPECT_EQ(PgOutcome::kUnreachable, status.outcome);
  EXPECT_EQ(0u, status.message.find("the question bank's server does not answer: "))
      << status.message;
  status = c->exec("SELECT 1");  // still down: cannot connect
  EXPECT_EQ(PgOutcome::kUnreachable, status.outcome);
  ASSERT_TRUE(server->start(&why)) << why;
  status = c->exec("SELECT 1");
  EXPECT_TRUE(status.ok()) << status.message;
}

TEST(PgConnection, AConnectionLostInATransactionFailsUntilItEnds) {
  std::string why;
  bool missing = false;
  auto server = test_support::PgServer::create({}, &why, &missing);
  if (missing) GTEST_SKIP() << why;
  ASSERT_TRUE(server) << why;
  const std::string db = server->fresh_database(&why);
  auto c = connect_or_fail(server->socket_location(db));
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("CREATE TABLE t (n integer)").ok());
  ASSERT_TRUE(c->begin().ok());
  ASSERT_TRUE(c->exec("INSERT INTO t VALUES (1)").ok());
  ASSERT_TRUE(server->stop(&why)) << why;
  ASSERT_TRUE(server->start(&why)) << why;
  // The server dropped the transaction: nothing may run as if it went on.
  EXPECT_EQ(PgOutcome::kUnreachable, c->exec("INSERT INTO t VALUES (2)").outcome);
  EXPECT_EQ(PgOutcome::kUnreachable, c->exec("INSERT INTO t VALUES (3)").outcome);
  EXPECT_FALSE(c->commit().ok());
  PgResult result;
  ASSERT_TRUE(c->exec("SELECT count(*) FROM t", {}, &result).ok());
  EXPECT_EQ(0, result.integer(0, 0));
}

TEST(PgSchema, MadeOnceThenCheckedAndAnotherVersionIsRefusedUnchanged) {
  DRILLPAD_NEED_PG_DATABASE(server, db);
  auto c = connect_or_fail(server->socket_location(db));
  ASSERT_TRUE(c);
  bool read_only = true;
  PgStatus status = ensure_schema(*c, &read_only);
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_FALSE(read_only);
  status = ensure_schema(*c, &read_only);  // a second use finds it
  ASSERT_TRUE(status.ok()) << status.message;

  ASSERT_TRUE(c->exec("UPDATE drillpad_schema SET version = 7").ok());
  status = ensure_schema(*c, nullptr);
  EXPECT_EQ(PgOutcome::kRefused, status.outcome);
  EXPECT_NE(std::string::npos, status.message.find("version 7")) << status.message;
  PgResult result;
  ASSERT_TRUE(c->exec("SELECT version FROM drillpad_schema", {}, &result).ok());
  EXPECT_EQ(7, result.integer(0, 0));
}

TEST(PgSchema, TheRulesHoldAsConstraints) {
  DRILLPAD_NEED_PG_DATABASE(server, db);
  auto c = connect_or_fail(server->socket_location(db));
  ASSERT_TRUE(c);
  ASSERT_TRUE(ensure_schema(*c, nullptr).ok());
  struct Case {
    const char* what;
    std::string cls;
    const char* number;
    std::string text;
    bool stored;
  };
  const Case cases[] = {
      {"a plain question", "BIO", "1", "What is a cell?", true},
      {"blanks inside and in front", " A B", "2", "x", true},
      {"seven bytes of UTF-8",
       "\xc3\x84\xc3\x96\xc3\x9c"
       "X",
       "3", "x", true},
      {"the longest number", "BIO", "2147483647", "x", true},
      {"998 bytes", "BIO", "4", std::string(998, 'q'), true},
      {"the empty class", "", "5", "x", false},
      {"eight bytes", "ABCDEFGH", "6", "x", false},
      {"lower case", "Bio", "7", "x", false},
      {"a trailing blank", "BIO ", "8", "x", false},
      {"a control character", "B\tO", "9", "x", false},
      {"a C1 control character", "B\xc2\x85", "10", "x", false},
      {"number zero", "BIO", "0", "x", false},
      {"a negative number", "BIO", "-3", "x", false},
      {"999 bytes", "BIO", "11", std::string(999, 'q'), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PgStatus status = c->exec(
        "INSERT INTO drillpad_questions (class, number, question, answer) VALUES ($1, $2, $3, '')",
        {k.cls, k.number, k.text});
    EXPECT_EQ(k.stored, status.ok()) << status.message;
    if (!k.stored) {
      EXPECT_EQ(kCheckViolation, status.sqlstate) << status.message;
    }
  }
}

}  // namespace
}  // namespace question
