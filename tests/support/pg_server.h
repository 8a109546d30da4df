// A private PostgreSQL server for the tests: its own cluster in a fresh temporary directory
// (initdb), listening on a socket in that directory and on a free port of 127.0.0.1 (or of an
// address in a network namespace the test made), with trust authentication for the superuser
// "postgres" and fsync off. No test needs a server set up by hand.
//
// The server refuses to run as root, so when the tests run as root the cluster belongs to the
// `postgres` user the Debian package makes: the directory is handed to it and the server and
// initdb run under its ids. The server is this process's child and gets SIGQUIT when the process
// ends, however it ends, so none outlives its test run; `stop` shuts it down fast (SIGINT) and
// `start` starts it again on the same cluster and port, for the tests of a server restart.
//
// `shared_pg_server` gives every test of a process the same server, started on first use (one
// initdb per process); each test then makes its own database with `fresh_database`. The server
// binaries come from DRILLPAD_PG_BINDIR, else the newest /usr/lib/postgresql/*/bin; when there
// are none the answer says so and the tests skip with that message (`missing`).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace test_support {

struct PgServerOptions {
  std::string netns;                     // a network namespace (ip netns) to run it in; empty: ours
  std::string address = "127.0.0.1";     // where it listens besides its socket (a,b,...)
  std::string tag = "drillpad-pg-test";  // starts the temporary directory's name
};

class PgServer {
 public:
  // Makes and starts a cluster. Null with `*why` on failure; `*missing` (may be null) true when
  // the reason is that the server binaries are not installed.
  static std::unique_ptr<PgServer> create(const PgServerOptions& options, std::string* why,
                                          bool* missing = nullptr);
  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  int port() const { return port_; }
  const std::string& socket_dir() const { return dir_.path(); }
  const std::string& address() const { return options_.address; }

  // A new empty database (UTF8), made by the superuser; its name. Empty with `*why` on failure.
  std::string fresh_database(std::string* why);
  // A new login role of that name (no password; trust authentication).
  bool create_role(const std::string& role, std::string* why);
  // A new login role that must give `password` over TCP (SCRAM), as a real server asks.
  bool create_password_role(const std::string& role, const std::string& password, std::string* why);

  // Locations of database `db` as user `user`: over the socket (key=value, host= the socket
  // directory) and over TCP (a URI).
  std::string socket_location(const std::string& db, const std::string& user = "postgres") const;
  std::string tcp_location(const std::string& db, const std::string& user = "postgres") const;
  // Over TCP to `host`, one of the addresses it listens on.
  std::string tcp_location_at(const std::string& host, const std::string& db,
                              const std::string& user = "postgres") const;

  // A fast shutdown (SIGINT), waiting until the server has gone; then start() again.
  bool stop(std::string* why);
  bool start(std::string* why);
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The server's log so far, for a failure's message.
  std::string log() const;

 private:
  explicit PgServer(const PgServerOptions& options);
  bool run_tool(const std::string& tool, const std::vector<std::string>& args, std::string* why);
  bool wait_ready(std::string* why);

  PgServerOptions options_;
  TempDir dir_;
  std::string bindir_;
  int port_ = 0;
  pid_t pid_ = -1;
  int next_database_ = 0;
};

// The server every test of this process shares, started by the first call. Null with `*why`
// when it cannot be had; `*missing` true when that is because the binaries are not installed.
PgServer* shared_pg_server(std::string* why, bool* missing);

// For a factory of banks a table of tests runs over: the shared server, with a fresh database
// of it in `*db`. Null when either cannot be had, the test then skipped (the binaries are not
// installed) or a failure recorded.
PgServer* shared_pg_server_with_database(std::string* db);

}  // namespace test_support

// In a test body: the shared server in `var`, or the test skips (binaries missing) or fails.
#define DRILLPAD_NEED_PG_SERVER(var)                                                            \
  std::string var##_why;                                                                        \
  bool var##_missing = false;                                                                   \
  ::test_support::PgServer* var = ::test_support::shared_pg_server(&var##_why, &var##_missing); \
  if (var == nullptr && var##_missing) GTEST_SKIP() << var##_why;                               \
  ASSERT_NE(var, nullptr) << var##_why

// In a test body: the shared server in `var` and a fresh database of it, its name in `db`, or
// the test skips (binaries missing) or fails.
#define DRILLPAD_NEED_PG_DATABASE(var, db)                \
  DRILLPAD_NEED_PG_SERVER(var);                           \
  const std::string db = var->fresh_database(&var##_why); \
  ASSERT_FALSE(db.empty()) << var##_why
