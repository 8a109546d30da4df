// The review banks the review state's contract tests run over: each factory makes an empty
// review state in a fresh place, a second copy on the same state (as another process would open
// it) and a stranger's state (another learner) beside it. A review state kept elsewhere (a
// database) adds its factory to the list, and the tables of cases run over it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "study/review_bank.h"
#include "study/review_store.h"
#ifdef DRILLPAD_HAVE_LIBPQ
#include <chrono>

#include "study/pg_review_bank.h"
#include "tests/support/pg_server.h"
#endif

namespace study::testing {

struct ReviewBanks {
  std::unique_ptr<ReviewBank> bank;
  std::unique_ptr<ReviewBank> other;     // a second copy on the same state
  std::unique_ptr<ReviewBank> stranger;  // another learner's state beside it
};

struct ReviewBankFactory {
  std::string name;
  // Makes the three, empty, in the fresh directory `dir`; false when it cannot (a test failure
  // recorded, or the test skipped).
  std::function<bool(const std::string& dir, ReviewBanks* out)> make;
};

inline void PrintTo(const ReviewBankFactory& factory, std::ostream* os) {
  *os << factory.name;
}

inline bool make_review_file_sets(const std::string& dir, ReviewBanks* out) {
  auto open = [](const std::string& base, std::unique_ptr<ReviewBank>* bank) {
    auto store = std::make_unique<ReviewStore>();
    const ReviewStatus s = store->open(base);
    if (!s.ok()) ADD_FAILURE() << s.text();
    *bank = std::move(store);
    return s.ok();
  };
  return open(dir + "/reviews", &out->bank) && open(dir + "/reviews", &out->other) &&
         open(dir + "/stranger", &out->stranger);
}

#ifdef DRILLPAD_HAVE_LIBPQ
// A fresh database of the test run's server: the learner by role (the socket's postgres) and by
// name, over both ways in, and another learner; the test skips (and false comes back) when no
// server is installed.
inline bool make_review_databases(const std::string& /*dir*/, ReviewBanks* out) {
  std::string db;
  test_support::PgServer* server = test_support::shared_pg_server_with_database(&db);
  if (server == nullptr) return false;
  auto open = [](const std::string& location, const std::string& learner,
                 std::unique_ptr<ReviewBank>* bank) {
    std::unique_ptr<PgReviewBank> reviews;
    const ReviewStatus s =
        PgReviewBank::open(location, learner, std::chrono::seconds(10), &reviews);
    if (!s.ok()) ADD_FAILURE() << s.text();
    *bank = std::move(reviews);
    return s.ok();
  };
  return open(server->socket_location(db), "", &out->bank) &&
         open(server->tcp_location(db), "postgres", &out->other) &&
         open(server->tcp_location(db), "stranger", &out->stranger);
}
#endif

inline std::vector<ReviewBankFactory> review_bank_factories() {
  return {
      {"FileSet", make_review_file_sets},
#ifdef DRILLPAD_HAVE_LIBPQ
      {"Database", make_review_databases},
#endif
  };
}

}  // namespace study::testing
