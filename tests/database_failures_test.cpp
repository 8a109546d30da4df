// The database bank under failures, on a real server in a network namespace of its own and
// clients in two others: a partition fails an operation within the timeout, in words, and the
// bank works again once it heals; a server stopped and started again during a run fails the
// operations in flight in words and loses none it acknowledged.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "question/packed_question.h"
#include "question/pg_bank.h"
#include "tests/support/netns.h"
#include "tests/support/pg_server.h"
#include "tests/support/wait.h"

namespace {

using question::PgBank;
using std::chrono::seconds;
using test_support::NetLab;
using test_support::PgServer;

// The server in its namespace, its database, and the lab around them.
class DatabaseFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bool unavailable = false;
    lab_ = NetLab::create(&why, &unavailable);
    if (lab_ == nullptr && unavailable) GTEST_SKIP() << why;
    ASSERT_NE(nullptr, lab_) << why;
    test_support::PgServerOptions options;
    options.netns = lab_->server_ns();
    options.address = lab_->server_addresses();
    bool missing = false;
    server_ = PgServer::create(options, &why, &missing);
    if (server_ == nullptr && missing) GTEST_SKIP() << why;
    ASSERT_NE(nullptr, server_) << why;
    db_ = server_->fresh_database(&why);
    ASSERT_FALSE(db_.empty()) << why;
  }

  std::string client_location(int client) const {
    return server_->tcp_location_at(lab_->server_address(client), db_);
  }

  // Runs `body` on a thread inside the client's namespace.
  void in_client(int client, const std::function<void()>& body) {
    std::thread t([&] {
      std::string why;
      if (!lab_->enter(client, &why)) {
        ADD_FAILURE() << why;
        return;
      }
      body();
    });
    t.join();
  }

  std::unique_ptr<NetLab> lab_;
  std::unique_ptr<PgServer> server_;
  std::string db_;
};

question::Question q(const char* cls, int32_t number) {
  return {question::class_code_of(cls), number, "question " + std::to_string(number), "answer"};
}

TEST_F(DatabaseFailures, APartitionFailsWithinTheTimeoutInWordsAndHeals) {
  constexpr seconds kTimeout{3};
  in_client(0, [&] {
    std::unique_ptr<PgBank> bank;
    std::string why;
    ASSERT_EQ(store::kOk, PgBank::open(client_location(0), kTimeout, &bank, &why)) << why;
    ASSERT_EQ(store::kOk, bank->add(q("NET", 1), nullptr));
    ASSERT_TRUE(lab_->partition(0, &why)) << why;

    // The statement on the open connection, then a new connection: each gives up in time.
    for (const char* what : {"does not answer", "cannot be reached"}) {
      SCOPED_TRACE(what);
      question::StoredQuestion got;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(store::kOpenFailed, bank->get(question::class_code_of("NET"), 1, &got));
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_LT(took, kTimeout + seconds(3));
      EXPECT_NE(std::string::npos, bank->problem().find(what)) << bank->problem();
      EXPECT_NE(std::string::npos, bank->problem().find(lab_->server_address(0)))
          << bank->problem();
    }
    ASSERT_TRUE(lab_->heal(0, &why)) << why;
    question::StoredQuestion got;
    EXPECT_EQ(store::kOk, bank->get(question::class_code_of("NET"), 1, &got)) << bank->problem();
    EXPECT_EQ(store::kOk, bank->add(q("NET", 2), nullptr)) << bank->problem();
  });
}

TEST_F(DatabaseFailures, AServerRestartedDuringARunLosesNothingAcknowledged) {
  constexpr int kWritersPerClient = 2;
  constexpr int kAdds = 1000;
  std::mutex mutex;
  std::set<std::pair<std::string, int>> acknowledged;
  std::vector<std::string> unworded;
  std::atomic<int> acks{0}, failures{0};
  std::vector<std::thread> writers;
  for (int client = 0; client < NetLab::kClients; ++client) {
    for (int w = 0; w < kWritersPerClient; ++w) {
      writers.emplace_back([&, client, w] {
        std::string why;
        if (!lab_->enter(client, &why)) {
          ADD_FAILURE() << why;
          return;
        }
        const std::string cls = "W" + std::to_string(client) + std::to_string(w);
        std::unique_ptr<PgBank> bank;
        if (PgBank::open(client_location(client), seconds(10), &bank, &why) != store::kOk) {
          ADD_FAILURE() << why;
          return;
        }
        for (int n = 1; n <= kAdds; ++n) {
          const store::Error e = bank->add(q(cls.c_str(), n), nullptr);
          std::lock_guard<std::mutex> lock(mutex);
          if (e == store::kOk) {
            acknowledged.emplace(cls, n);
            ++acks;
          } else {
            ++failures;
            const std::string& p = bank->problem();
            if (p.find("does not answer") == std::string::npos &&
                p.find("cannot connect") == std::string::npos &&
                p.find("cannot be reached") == std::string::npos) {
              unworded.push_back(std::to_string(e) + ": " + p);
            }
          }
        }
      });
    }
  }
  // Stop the server while the writers are busy, and start it again.
  EXPECT_TRUE(test_support::wait_until([&] { return acks.load() >= 200; }));
  std::string why;
  ASSERT_TRUE(server_->stop(&why)) << why;
  ASSERT_TRUE(server_->start(&why)) << why;
  for (std::thread& t : writers) t.join();

  EXPECT_TRUE(unworded.empty()) << unworded.front();
  EXPECT_GT(acks.load(), 200);
  // Every writer still busy when the server went met it: its connection was closed under it.
  EXPECT_GT(failures.load(), 0);
  RecordProperty("acknowledged", acks.load());
  RecordProperty("failed", failures.load());
  // A third client counts what is stored: everything acknowledged, each question whole.
  std::unique_ptr<PgBank> reader;
  ASSERT_EQ(store::kOk, PgBank::open(server_->socket_location(db_), seconds(10), &reader, &why))
      << why;
  std::set<std::pair<std::string, int>> stored;
  ASSERT_EQ(store::kOk, reader->scan(nullptr, [&](const question::Question& x) {
    EXPECT_EQ(q("X", x.number).question, x.question);
    stored.emplace(question::class_text(x.class_code), x.number);
    return true;
  }));
  for (const auto& k : acknowledged) {
    EXPECT_TRUE(stored.count(k)) << k.first << "/" << k.second << " was acknowledged but is gone";
  }
  // What is stored beyond the acknowledged is at most the operations in flight that failed.
  EXPECT_LE(stored.size(), acknowledged.size() + static_cast<std::size_t>(failures.load()));
}

}  // namespace
