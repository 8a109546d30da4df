// One connection to a PostgreSQL server over its client library (libpq), for the database
// banks of questions and reviews.
//
// Every statement goes with its values as parameters (text format), never pasted into the SQL.
// A statement's result is a `PgResult`, which owns the library's result.
//
// Waiting. Nothing waits for the server longer than the connection's timeout (see
// database_location.h): the set-up is driven without blocking against a deadline, each statement
// is sent and its answer awaited with poll() against a deadline, and the server is asked to give
// up on a statement (statement_timeout) just before that and to notice a client gone silent
// (TCP keepalives, tcp_user_timeout). A statement whose answer does not come in time closes the
// connection: a partition or a stopped server fails the operation in words, never hangs it.
//
// Reconnecting. A connection that was lost (the server restarted, a timeout, a partition) is made
// again by the next statement outside a transaction. Inside a transaction (begin() .. commit()
// or rollback()) a lost connection fails every statement until the transaction is ended: its
// statements never run half on one connection and half on another.
//
// Messages say what failed in words, with the location's password masked: "the question bank's
// server does not answer: LOCATION: ..." when it has stopped answering, "the question bank's
// server cannot be reached: ..." or "cannot connect to LOCATION: ..." when a connection cannot
// be made.
//
// Not thread-safe: one thread per connection.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace question {

// How a statement (or the connection's set-up) ended.
enum class PgOutcome : uint8_t {
  kOk,
  kUnreachable,  // no server answered in time, or the connection was lost
  kRefused,      // the server refused the statement: sqlstate says why
};

struct [[nodiscard]] PgStatus {
  PgOutcome outcome = PgOutcome::kOk;
  std::string sqlstate;  // the server's five-character code, when it refused
  std::string message;   // in words; empty when ok

  bool ok() const { return outcome == PgOutcome::kOk; }
  static PgStatus success() { return {}; }
};

// SQLSTATE codes the banks look at.
inline constexpr char kUniqueViolation[] = "23505";
inline constexpr char kCheckViolation[] = "23514";

class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(PGresult* result) : result_(result) {}

  int rows() const { return result_ ? PQntuples(result_.get()) : 0; }
  bool is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  std::string_view text(int row, int column) const;
  // The column's text read as a decimal integer; 0 when it is null or not a number.
  int64_t integer(int row, int column) const;
  double real(int row, int column) const;

 private:
  struct Clear {
    void operator()(PGresult* r) const { PQclear(r); }
  };
  std::unique_ptr<PGresult, Clear> result_;
};

// A parameter's text; nullopt is SQL NULL.
using PgParam = std::optional<std::string_view>;

class PgConnection {
 public:
  // Connects to `location` (a URI or key=value string; the library's environment and password
  // file fill in the rest), waiting at most `timeout` for the server at each step.
  static PgStatus connect(const std::string& location, std::chrono::seconds timeout,
                          std::unique_ptr<PgConnection>* out);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // The location with its password masked.
  const std::string& where() const { return where_; }
  std::chrono::seconds timeout() const { return timeout_; }

  // Runs `sql` with `params` ($1, $2, ...); `*result`, when given, gets the rows.
  PgStatus exec(const char* sql, std::initializer_list<PgParam> params = {},
                PgResult* result = nullptr);

  // A transaction. begin() fails without sending anything when the connection cannot be made.
  PgStatus begin();
  PgStatus commit();
  // Ends the transaction whatever state the connection is in; never fails.
  void rollback();
  bool in_transaction() const { return in_transaction_; }

 private:
  PgConnection(std::string location, std::chrono::seconds timeout);
  PgStatus open();
  void close();
  PgStatus lost(std::string_view what);
  PgStatus wait_for_answer(std::chrono::steady_clock::time_point deadline, PgResult* result);

  std::string location_;
  std::string where_;
  std::chrono::seconds timeout_;
  PGconn* conn_ = nullptr;
  bool in_transaction_ = false;
  bool lost_in_transaction_ = false;
};

// Ends a transaction it began with a rollback unless it was committed.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& connection) : connection_(connection) {}
  ~PgTransaction() {
    if (begun_ && !committed_) connection_.rollback();
  }
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;

  PgStatus begin() {
    PgStatus status = connection_.begin();
    begun_ = status.ok();
    return status;
  }
  PgStatus commit() {
    committed_ = true;
    return connection_.commit();
  }

 private:
  PgConnection& connection_;
  bool begun_ = false;
  bool committed_ = false;
};

}  // namespace question
