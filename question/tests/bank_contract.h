// The banks the question bank's contract tests run over: each factory makes an empty, writable
// bank in a fresh place, and a second copy on the same questions (as another process would
// open them), for the cases where another copy changes a question meanwhile. A bank kept
// elsewhere (a database) adds its factory to the list, and the one table of cases runs over it.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "question/bank.h"
#include "question/file_set_bank.h"
#include "store/errors.h"
#ifdef DRILLPAD_HAVE_LIBPQ
#include <gtest/gtest.h>

#include "question/pg_bank.h"
#include "tests/support/pg_server.h"
#endif

namespace question::testing {

struct BankPair {
  std::unique_ptr<Bank> bank;
  std::unique_ptr<Bank> other;  // a second copy on the same questions
};

struct BankFactory {
  std::string name;
  // Makes an empty bank pair in the fresh directory `dir`; false (with a test failure
  // recorded) when it cannot.
  std::function<bool(const std::string& dir, BankPair* out)> make;
  // Whether the bank keeps the numbers below 1 that older copies' files may hold (a database
  // keeps the rules: numbers from 1).
  bool numbers_below_one = true;
};

inline void PrintTo(const BankFactory& factory, std::ostream* os) {
  *os << factory.name;
}

inline bool make_file_set_pair(const std::string& dir, BankPair* out) {
  const std::string base = dir + "/derira";
  {
    FileSetBank maker(base);
    if (maker.create() != store::kOk) return false;
  }
  auto bank = std::make_unique<FileSetBank>(base);
  auto other = std::make_unique<FileSetBank>(base);
  if (bank->open() != store::kOk || other->open() != store::kOk) return false;
  out->bank = std::move(bank);
  out->other = std::move(other);
  return true;
}

#ifdef DRILLPAD_HAVE_LIBPQ
// Two connections to a fresh database of the test run's server; the test skips (and false
// comes back) when no server is installed.
inline bool make_database_pair(const std::string& /*dir*/, BankPair* out) {
  std::string db;
  test_support::PgServer* server = test_support::shared_pg_server_with_database(&db);
  if (server == nullptr) return false;
  std::string why;
  std::unique_ptr<PgBank> bank, other;
  if (PgBank::open(server->socket_location(db), std::chrono::seconds(10), &bank, &why) ||
      PgBank::open(server->tcp_location(db), std::chrono::seconds(10), &other, &why)) {
    ADD_FAILURE() << why;
    return false;
  }
  out->bank = std::move(bank);
  out->other = std::move(other);
  return true;
}
#endif

inline std::vector<BankFactory> bank_factories() {
  return {
      {"FileSet", make_file_set_pair},
#ifdef DRILLPAD_HAVE_LIBPQ
      {"Database", make_database_pair, false},
#endif
  };
}

}  // namespace question::testing
