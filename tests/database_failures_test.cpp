// The database bank under failures, on a real server in a network namespace of its own and
// clients in two others: a partition fails an operation within the timeout, in words, and the
// bank works again once it heals; a server stopped and started again during a run fails the
// operations in flight in words and loses none it acknowledged.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "question/packed_question.h"
#include "question/pg_bank.h"
#include "tests/support/netns.h"
#include "tests/support/pg_server.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"

namespace {

using question::PgBank;
using std::chrono::seconds;
using test_support::NetLab;
using test_support::PgServer;

// Whether a line of `drillpad-admin run` says "ok" ("ok N" for an add: the number it stored).
bool answered_ok(const std::string& line) {
  return line == "ok" || line.rfind("ok ", 0) == 0;
}

// The lines a `drillpad-admin run` printed.
std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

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

  // drillpad-admin ARGS started in the client's namespace, on the server over TCP.
  test_support::Child admin_in(int client, const std::vector<std::string>& args,
                               const std::string& input) {
    std::vector<std::string> argv = lab_->in_client(client);
    argv.insert(argv.end(), {DRILLPAD_ADMIN_PATH, "--files", client_location(client)});
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::RunOptions options;
    options.input = input;
    options.env = {"DRILLPAD_DB_TIMEOUT=10"};
    return test_support::Child(argv, options);
  }

  // A third client's view: every question, by class, as "NUMBER:QUESTION|ANSWER".
  std::map<std::string, std::set<std::string>> stored() {
    std::map<std::string, std::set<std::string>> all;
    std::unique_ptr<PgBank> reader;
    std::string why;
    EXPECT_EQ(store::kOk, PgBank::open(server_->socket_location(db_), seconds(10), &reader, &why))
        << why;
    if (reader == nullptr) return all;
    EXPECT_EQ(store::kOk, reader->scan(nullptr, [&](const question::Question& x) {
      all[question::class_text(x.class_code)].insert(std::to_string(x.number) + ":" + x.question +
                                                     "|" + x.answer);
      return true;
    }));
    return all;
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

TEST_F(DatabaseFailures, EightAdminWritersInTwoNamespacesLoseNothingAnsweredOk) {
  constexpr int kWriters = 8;
  // Each writer: 800 adds to a class of its own, 400 rewrites and 400 deletes there, and 400
  // adds with the next free number to one class all share: 2,000 changes.
  std::vector<std::string> scripts(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    const std::string own = "W" + std::to_string(w);
    std::string& script = scripts[static_cast<size_t>(w)];
    for (int n = 1; n <= 800; ++n) {
      script += "add\t" + own + "\t" + std::to_string(n) + "\tq" + std::to_string(n) + "\ta\n";
      if (n % 2 == 0) {
        script += "add\tALL\tnext\tw" + std::to_string(w) + " k" + std::to_string(n) + "\tx\n";
      }
    }
    for (int n = 1; n <= 400; ++n) {
      script +=
          "rewrite\t" + own + "\t" + std::to_string(n) + "\tnew " + std::to_string(n) + "\tb\n";
      script += "delete\t" + own + "\t" + std::to_string(n + 400) + "\n";
    }
  }
  std::vector<test_support::Child> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(admin_in(w % NetLab::kClients, {"run"}, scripts[static_cast<size_t>(w)]));
  }
  std::set<std::string> shared_acknowledged;
  for (int w = 0; w < kWriters; ++w) {
    const test_support::RunResult r = writers[static_cast<size_t>(w)].finish();
    const std::vector<std::string> lines = lines_of(r.out);
    std::istringstream script(scripts[static_cast<size_t>(w)]);
    ASSERT_EQ(2000u, lines.size()) << r.err;
    int own_failures = 0;
    std::string line;
    for (size_t i = 0; std::getline(script, line); ++i) {
      const bool shared = line.rfind("add\tALL", 0) == 0;
      if (answered_ok(lines[i])) {
        // "ok N": the shared class's question N is this line's.
        if (shared) {
          const std::string text = line.substr(line.find("\tw") + 1);
          shared_acknowledged.insert(lines[i].substr(3) + ":" + text.substr(0, text.find('\t')) +
                                     "|x");
        }
      } else if (!shared || lines[i].rfind("error 2:", 0) != 0) {
        ++own_failures;  // only a taken next number may fail, and only in the shared class
        ADD_FAILURE() << "writer " << w << ": " << line << " -> " << lines[i];
      }
    }
    EXPECT_EQ(0, own_failures);
  }
  const auto all = stored();
  for (int w = 0; w < kWriters; ++w) {
    const auto& own = all.at("W" + std::to_string(w));
    std::set<std::string> expected;
    for (int n = 1; n <= 400; ++n)
      expected.insert(std::to_string(n) + ":new " + std::to_string(n) + "|b");
    EXPECT_EQ(expected, own) << "writer " << w;
  }
  EXPECT_EQ(shared_acknowledged, all.at("ALL"));
  EXPECT_EQ(static_cast<size_t>(kWriters + 1), all.size());
}

TEST_F(DatabaseFailures, AWriterKilledInTheMiddleLeavesItsChangesWhole) {
  std::string script;
  for (int n = 1; n <= 20000; ++n) {
    const std::string t = "v" + std::to_string(n);
    script += "add\tKILL\t" + std::to_string(n) + "\t" + t + "\t" + t + "\n";
  }
  test_support::Child writer = admin_in(1, {"run"}, script);
  // Killed once it has stored some hundreds, in the middle of its changes.
  std::unique_ptr<PgBank> reader;
  std::string why;
  ASSERT_EQ(store::kOk, PgBank::open(server_->socket_location(db_), seconds(10), &reader, &why));
  ASSERT_TRUE(test_support::wait_until([&] {
    std::vector<question::ClassSummary> classes;
    return reader->classes(&classes) == store::kOk && !classes.empty() && classes[0].count >= 300;
  }));
  ASSERT_EQ(0, kill(writer.pid(), SIGKILL));
  const test_support::RunResult r = writer.finish();
  EXPECT_EQ(128 + SIGKILL, r.status);
  // What it answered "ok" to is there; what is there is whole and in order: 1..N, each its own
  // text in both fields.
  size_t acknowledged = 0;
  for (const std::string& line : lines_of(r.out)) {
    if (!answered_ok(line)) break;
    ++acknowledged;
  }
  const auto all = stored();
  const auto& kept = all.at("KILL");
  EXPECT_GE(kept.size(), acknowledged);
  EXPECT_GE(kept.size(), 300u);
  EXPECT_LT(kept.size(), 20000u);
  for (size_t n = 1; n <= kept.size(); ++n) {
    const std::string t = "v" + std::to_string(n);
    EXPECT_TRUE(kept.count(std::to_string(n) + ":" + t + "|" + t)) << n;
  }
  // The next writer goes on where it stopped.
  const std::string next = std::to_string(kept.size() + 1);
  test_support::RunResult more =
      admin_in(0, {"run"}, "add\tKILL\tnext\tv" + next + "\tv" + next + "\n").finish();
  EXPECT_EQ("ok " + next + "\n", more.out) << more.err;
}

TEST_F(DatabaseFailures, AdminWritersThroughARestartSayWhyAndLoseNothingAnsweredOk) {
  constexpr int kAdds = 4000;
  std::vector<test_support::Child> writers;
  for (int client = 0; client < NetLab::kClients; ++client) {
    std::string script;
    for (int n = 1; n <= kAdds; ++n) {
      script += "add\tR" + std::to_string(client) + "\t" + std::to_string(n) + "\tq\ta\n";
    }
    writers.push_back(admin_in(client, {"run"}, script));
  }
  std::unique_ptr<PgBank> reader;
  std::string why;
  ASSERT_EQ(store::kOk, PgBank::open(server_->socket_location(db_), seconds(10), &reader, &why));
  ASSERT_TRUE(test_support::wait_until([&] {
    std::vector<question::ClassSummary> classes;
    return reader->classes(&classes) == store::kOk && classes.size() == 2 &&
           classes[0].count >= 300 && classes[1].count >= 300;
  }));
  ASSERT_TRUE(server_->stop(&why)) << why;
  ASSERT_TRUE(server_->start(&why)) << why;
  reader.reset();
  int worded = 0;
  std::vector<std::set<int>> acknowledged(NetLab::kClients);
  for (int client = 0; client < NetLab::kClients; ++client) {
    const test_support::RunResult r = writers[static_cast<size_t>(client)].finish();
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(static_cast<size_t>(kAdds), lines.size()) << r.err;
    for (int n = 1; n <= kAdds; ++n) {
      const std::string& line = lines[static_cast<size_t>(n - 1)];
      if (answered_ok(line)) {
        acknowledged[static_cast<size_t>(client)].insert(n);
      } else if (line.find("the question bank's server does not answer") != std::string::npos ||
                 line.find("cannot connect to") != std::string::npos) {
        if (worded++ == 0) RecordProperty("first_failure", line);
      } else if (line.rfind("error 2:", 0) != 0) {  // a retry of an add that did land
        ADD_FAILURE() << "R" << client << " " << n << ": " << line;
      }
    }
  }
  EXPECT_GT(worded, 0);
  const auto all = stored();
  for (int client = 0; client < NetLab::kClients; ++client) {
    const auto& kept = all.at("R" + std::to_string(client));
    for (int n : acknowledged[static_cast<size_t>(client)]) {
      EXPECT_TRUE(kept.count(std::to_string(n) + ":q|a")) << "R" << client << " " << n;
    }
    // The writers went on after the restart: their last adds are there.
    EXPECT_TRUE(kept.count(std::to_string(kAdds) + ":q|a")) << "R" << client;
  }
}

TEST_F(DatabaseFailures, TheProgramSaysTheServerCannotBeReachedAndStaysUsable) {
  if (!test_support::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  std::unique_ptr<PgBank> seeder;
  std::string why;
  ASSERT_EQ(store::kOk, PgBank::open(server_->socket_location(db_), seconds(10), &seeder, &why));
  for (int n = 1; n <= 2; ++n) {
    ASSERT_EQ(store::kOk, seeder->add(q("NET", n), nullptr));
  }
  test_support::TempDir dir("drillpad-e2e-net");
  test_support::Tmux tmux;
  test_support::Terminal terminal;
  terminal.cwd = dir.path();
  terminal.env = {"DRILLPAD_FILES=" + client_location(0), "DRILLPAD_DB_TIMEOUT=3",
                  "XDG_DATA_HOME=" + dir.file("data")};
  std::vector<std::string> argv = lab_->in_client(0);
  argv.insert(argv.end(), {DRILLPAD_PATH, "net"});
  const std::string s = "net";
  ASSERT_TRUE(tmux.start(s, argv, terminal));
  ASSERT_TRUE(tmux.wait_for_text(s, "DRILLPAD version"));
  tmux.keys(s, "Enter");
  ASSERT_TRUE(tmux.wait_for_text(s, "Class: NET"));
  tmux.keys(s, "Home");
  ASSERT_TRUE(tmux.wait_for_text(s, "question 1"));

  ASSERT_TRUE(lab_->partition(0, &why)) << why;
  tmux.keys(s, "NPage");
  ASSERT_TRUE(tmux.wait_for_text(s, "does not answer"));
  tmux.keys(s, "Enter");
  tmux.keys(s, "End");  // while still cut off: a new connection fails too, in words
  ASSERT_TRUE(tmux.wait_for_text(s, "cannot be reached"));
  tmux.keys(s, "Enter");
  ASSERT_TRUE(lab_->heal(0, &why)) << why;
  tmux.keys(s, "Home");
  ASSERT_TRUE(tmux.wait_for(s, "question 1 once healed", [](const std::string& sc) {
    return sc.find("question 1") != std::string::npos &&
           sc.find("cannot be reached") == std::string::npos;
  }));
  tmux.keys(s, "NPage");
  ASSERT_TRUE(tmux.wait_for_text(s, "question 2"));
  tmux.keys(s, "Escape");
  EXPECT_EQ(tmux.wait_for_exit(s), 0);
}

}  // namespace
