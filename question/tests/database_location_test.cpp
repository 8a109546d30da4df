#include "question/database_location.h"

#include <gtest/gtest.h>

#include <string>

#include "question/location.h"
#include "store/errors.h"

namespace question {
namespace {

TEST(DatabaseLocation, UrisAndConnectionStringsAreDatabasesPathsAreNot) {
  struct Case {
    const char* location;
    bool database;
  };
  const Case cases[] = {
      {"postgresql://teacher@school.example/class", true},
      {"postgres://localhost", true},
      {"postgresql:///class?host=/run/postgresql", true},
      {"host=/run/postgresql dbname=class", true},
      {"dbname=class", true},
      {"  user = ann dbname=class", true},
      {"derira", false},
      {"/home/ann/study/derira", false},
      {"./host=x", false},     // a path that happens to hold "host="
      {"colour=blue", false},  // not a connection key
      {"postgresql:", false},  // no "//"
      {"host", false},         // no "="
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(c.database, is_database_location(c.location));
  }
}

TEST(DatabaseLocation, PasswordsAreMaskedWhereverTheyStand) {
  struct Case {
    const char* location;
    const char* shown;
  };
  const Case cases[] = {
      {"postgresql://ann:s3cret@db.school/class", "postgresql://ann:***@db.school/class"},
      {"postgres://ann:p%40ss@db:5433", "postgres://ann:***@db:5433"},
      {"postgresql://ann@db/class?password=x&sslmode=require",
       "postgresql://ann@db/class?password=***&sslmode=require"},
      {"postgresql://db/class?sslmode=require&password=x",
       "postgresql://db/class?sslmode=require&password=***"},
      {"postgresql://db/class", "postgresql://db/class"},
      {"postgresql:///class?host=/tmp/a@b", "postgresql:///class?host=/tmp/a@b"},
      {"host=db password=s3cret dbname=class", "host=db password=*** dbname=class"},
      {"host=db password='with blank \\' quote' user=ann", "host=db password=*** user=ann"},
      {"host=db password = a\\ b user=ann", "host=db password = *** user=ann"},
      {"dbname=class", "dbname=class"},
      {"/home/ann/password=x", "/home/ann/password=x"},  // a path is shown as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const std::string shown = masked_location(c.location);
    EXPECT_EQ(c.shown, shown);
    EXPECT_EQ(std::string::npos, shown.find("s3cret"));
  }
}

// The message of a bank that does not open names a database as a bank, never its password.
TEST(DatabaseLocation, OpenFailureNamesTheBankMasked) {
  const std::string text =
      question::open_failure_text("postgresql://ann:s3cret@db/class", store::kOpenFailed, 0);
  EXPECT_NE(std::string::npos, text.find("question bank postgresql://ann:***@db/class")) << text;
  EXPECT_EQ(std::string::npos, text.find("s3cret")) << text;
  EXPECT_EQ(std::string::npos, text.find(".dat")) << text;
}

TEST(DatabaseLocation, TimeoutIsWholeSecondsOrTheDefaultWithAReason) {
  struct Case {
    const char* value;
    long seconds;
    bool refused;
  };
  const Case cases[] = {
      {nullptr, 10, false}, {"", 10, false},    {"3", 3, false},           {"3600", 3600, false},
      {"0", 10, true},      {"3601", 10, true}, {"2.5", 10, true},         {"-4", 10, true},
      {"ten", 10, true},    {"5 ", 10, true},   {"99999999999", 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    std::string problem = "stale";
    EXPECT_EQ(c.seconds, database_timeout(c.value, &problem).count());
    EXPECT_EQ(c.refused, !problem.empty()) << problem;
    if (c.refused) {
      EXPECT_NE(std::string::npos, problem.find(kDatabaseTimeoutVariable));
    }
  }
}

}  // namespace
}  // namespace question
