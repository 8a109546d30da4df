/*
 * Drives one libpq connection through its non-blocking calls, so that connecting and waiting for
 * an answer both end at a deadline. exec is the way in: it reopens a connection that is gone,
 * sends the statement and leaves wait_for_answer to collect the results. A broken or silent
 * connection goes through lost, which closes it. If that happens after begin, lost_in_transaction_
 * blocks further statements until commit or rollback, so the rest of a change never runs alone on
 * a new connection.
 */
#include "question/pg_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "question/database_location.h"

namespace question {
namespace {

using Clock = std::chrono::steady_clock;

// The library's message on one line: its lines joined, each run of blanks made one blank.
std::string one_line(const char* message) {
  std::string text;
  for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
    const bool blank = *c == '\n' || *c == '\t' || *c == ' ' || *c == '\r';
    if (!blank) {
      text += *c;
    } else if (!text.empty() && text.back() != ' ') {
      text += ' ';
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Leading blanks were skipped and trailing ones removed, so a null, empty or all-blank message
  // arrives here empty and gets words of its own.
  return text.empty() ? "no reason given" : text;
}

// Waits until the socket is ready for `events` or the deadline passes; false at the deadline.
bool wait_socket(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out anew each round, so interruptions and partial waits do not extend the deadline.
    // Less than one millisecond left rounds down to 0 and counts as over.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    // The cap keeps the wait within an int. With 150 s left the loop polls for up to 60, 60 and 30
    // s.
    const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // let the library see and report the failure
  }
}

// Codes by which the server says it is going away or cannot take the connection now.
bool server_gone(std::string_view sqlstate) {
  // Class 08 holds the connection exceptions; the other three are shutdown by an administrator,
  // shutdown after a crash, and not accepting connections at present. An empty code matches none.
  return sqlstate.substr(0, 2) == "08" || sqlstate == "57P01" || sqlstate == "57P02" ||
         sqlstate == "57P03";
}

// Replaces libpq's default, which prints server notices to stderr.
void ignore_notice(void*, const char*) {}

}  // namespace

// The view points into the result's own memory, so it must not outlive this PgResult. An SQL NULL
// and an empty text look alike here; is_null tells them apart.
std::string_view PgResult::text(int row, int column) const {
  if (!result_ || PQgetisnull(result_.get(), row, column)) return {};
  return {PQgetvalue(result_.get(), row, column),
          static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

// Reads the leading digits only, so "12abc" gives 12. NULL and a value too large for 64 bits give
// 0.
int64_t PgResult::integer(int row, int column) const {
  const std::string_view t = text(row, column);
  int64_t value = 0;
  (void)std::from_chars(t.data(), t.data() + t.size(), value);  // not a number: 0, as documented
  return value;
}

double PgResult::real(int row, int column) const {
  if (!result_ || PQgetisnull(result_.get(), row, column)) return 0;
  // The server writes a float8 with every digit it needs to read back the same value, with a
  // decimal point whatever the program's locale (which strtod would follow).
  const std::string_view value = PQgetvalue(result_.get(), row, column);
  double out = 0;
  std::from_chars(value.data(), value.data() + value.size(), out);
  return out;
}

// where_ is built from the member location_, so location_ has to stay declared before it. Messages
// use where_, the masked form.
PgConnection::PgConnection(std::string location, std::chrono::seconds timeout)
    : location_(std::move(location)), where_(masked_location(location_)), timeout_(timeout) {}

PgConnection::~PgConnection() {
  close();
}

void PgConnection::close() {
  // PQfinish is needed after a failed attempt too, since libpq keeps the object until then. The
  // null set afterwards lets close run repeatedly and makes exec reopen.
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

PgStatus PgConnection::connect(const std::string& location, std::chrono::seconds timeout,
                               std::unique_ptr<PgConnection>* out) {
  std::unique_ptr<PgConnection> connection(new PgConnection(location, timeout));
  PgStatus status = connection->open();
  if (status.ok()) *out = std::move(connection);
  return status;
}

PgStatus PgConnection::open() {
  close();
  const long long seconds = timeout_.count();
  const std::string connect_timeout = std::to_string(std::max<long long>(2, seconds));
  // Splits the timeout between idle time and one-second probes. With 10 s, probing starts after 5
  // s and gives up after 5 probes, about 10 s in all; an odd 5 s splits into 2 and 3.
  const long long idle = std::max<long long>(1, seconds / 2);
  const std::string keepalive_idle = std::to_string(idle);
  const std::string keepalive_count = std::to_string(std::max<long long>(1, seconds - idle));
  const std::string user_timeout = std::to_string(seconds * 1000);
  // Ours first, the location last: what the location says wins over these defaults.
  const char* const keys[] = {"connect_timeout",     "keepalives",       "keepalives_idle",
                              "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                              "application_name",    "dbname",           nullptr};
  const char* const values[] = {
      connect_timeout.c_str(), "1",        keepalive_idle.c_str(), "1",    keepalive_count.c_str(),
      user_timeout.c_str(),    "drillpad", location_.c_str(),      nullptr};
  const Clock::time_point deadline = Clock::now() + timeout_;
  // The last argument makes libpq expand the dbname value as a whole connection string or URI. In
  // this non-blocking form libpq leaves the time limit to the caller, hence the deadline above.
  conn_ = PQconnectStartParams(keys, values, 1);
  if (conn_ == nullptr) {
    return {PgOutcome::kUnreachable, {}, "cannot connect to " + where_ + ": out of memory"};
  }
  PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
  // libpq expects the first wait to be for writing, before PQconnectPoll has been called at all.
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (PQstatus(conn_) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
         polling != PGRES_POLLING_FAILED) {
    const short events = polling == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    // The socket is asked for each round because libpq may open another one when it moves on to
    // the next address.
    if (!wait_socket(PQsocket(conn_), events, deadline)) {
      close();
      return {PgOutcome::kUnreachable,
              {},
              "the question bank's server cannot be reached: " + where_ +
                  " did not answer within " + std::to_string(seconds) + " s"};
    }
    polling = PQconnectPoll(conn_);
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    // Copied before close(), which frees the memory the message lives in.
    std::string why = one_line(PQerrorMessage(conn_));
    close();
    return {PgOutcome::kUnreachable, {}, "cannot connect to " + where_ + ": " + why};
  }
  // The server gives up on a statement just before this side stops waiting for it, and drops a
  // client that went silent (TCP only; a socket connection ignores the keepalive settings).
  const std::string statement_ms = std::to_string(std::max<long long>(500, seconds * 1000 - 500));
  const std::string idle_ms = std::to_string(seconds * 2000);
  return exec(
      "SELECT set_config('statement_timeout', $1, false),"
      " set_config('tcp_keepalives_idle', $2, false),"
      " set_config('tcp_keepalives_interval', '1', false),"
      " set_config('tcp_keepalives_count', $3, false),"
      " set_config('tcp_user_timeout', $4, false),"
      " set_config('idle_in_transaction_session_timeout', $5, false)",
      {statement_ms, keepalive_idle, keepalive_count, user_timeout, idle_ms});
}

// `what` is read after close(), so it must not point into libpq's memory; the callers pass
// literals or their own strings.
PgStatus PgConnection::lost(std::string_view what) {
  close();
  if (in_transaction_) lost_in_transaction_ = true;
  return {PgOutcome::kUnreachable,
          {},
          "the question bank's server does not answer: " + where_ + ": " + std::string(what)};
}

PgStatus PgConnection::exec(const char* sql, std::initializer_list<PgParam> params,
                            PgResult* result) {
  // Reopening here would let the remaining statements of a change take effect one by one without
  // the part already dropped.
  if (lost_in_transaction_) {
    return {PgOutcome::kUnreachable,
            {},
            "the question bank's server does not answer: the connection was lost in the middle "
            "of a change, which the server drops whole"};
  }
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    if (in_transaction_) return lost("the connection was lost");
    if (PgStatus status = open(); !status.ok()) return status;
  }
  // Text-format parameters are NUL-terminated strings.
  std::vector<std::string> texts;
  // The reserve is required: values holds pointers into these strings, and a growing vector would
  // move them.
  texts.reserve(params.size());
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const PgParam& p : params) {
    if (p) {
      texts.emplace_back(*p);
      values.push_back(texts.back().c_str());
    } else {
      // A null pointer is how libpq takes SQL NULL, as opposed to an empty text.
      values.push_back(nullptr);
    }
  }
  const Clock::time_point deadline = Clock::now() + timeout_;
  // No parameter types are given, so the server infers them from the statement. The final 0 asks
  // for results as text, which PgResult parses.
  if (PQsendQueryParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                        nullptr, nullptr, 0) == 0) {
    return lost(one_line(PQerrorMessage(conn_)));
  }
  return wait_for_answer(deadline, result);
}

PgStatus PgConnection::wait_for_answer(Clock::time_point deadline, PgResult* result) {
  PGresult* kept = nullptr;
  auto drop_kept = [&kept] {
    if (kept != nullptr) PQclear(kept);
    kept = nullptr;
  };
  for (;;) {
    while (PQisBusy(conn_)) {
      if (!wait_socket(PQsocket(conn_), POLLIN, deadline)) {
        drop_kept();
        // Closing is needed as well as reporting: a late answer left on the connection would get
        // in the way of the next statement. The server may still have carried the statement out.
        return lost("no answer within " + std::to_string(timeout_.count()) + " s");
      }
      if (PQconsumeInput(conn_) == 0) {
        drop_kept();
        return lost(one_line(PQerrorMessage(conn_)));
      }
    }
    // Results have to be fetched until libpq returns null, or it refuses to send the next
    // statement.
    PGresult* r = PQgetResult(conn_);
    if (r == nullptr) break;
    // Keep the first error, else the last result.
    if (kept != nullptr && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
      PQclear(r);
    } else {
      drop_kept();
      kept = r;
    }
  }
  // From here the result is freed on every way out, unless success moves it to the caller; kept
  // only looks at it.
  PgResult owned(kept);
  // No result at all counts as an error, with the words taken from the connection.
  const ExecStatusType status = kept != nullptr ? PQresultStatus(kept) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    if (result != nullptr) *result = std::move(owned);
    return PgStatus::success();
  }
  const char* code = kept != nullptr ? PQresultErrorField(kept, PG_DIAG_SQLSTATE) : nullptr;
  std::string sqlstate = code != nullptr ? code : "";
  std::string message =
      one_line(kept != nullptr ? PQresultErrorMessage(kept) : PQerrorMessage(conn_));
  if (PQstatus(conn_) != CONNECTION_OK || server_gone(sqlstate)) return lost(message);
  // Only the statement was cancelled, so the connection stays open, yet the caller gets the same
  // outcome as for a silent server.
  if (sqlstate == "57014") {  // the statement_timeout above
    return {PgOutcome::kUnreachable, sqlstate,
            "the question bank's server does not answer: no answer within " +
                std::to_string(timeout_.count()) + " s (" + message + ")"};
  }
  return {PgOutcome::kRefused, sqlstate, message};
}

PgStatus PgConnection::begin() {
  // Clears what an unfinished transaction left behind. With in_transaction_ false, exec may then
  // reopen a dead connection for BEGIN.
  rollback();
  PgStatus status = exec("BEGIN");
  in_transaction_ = status.ok();
  return status;
}

PgStatus PgConnection::commit() {
  PgResult result;
  PgStatus status = exec("COMMIT", {}, &result);
  // Cleared after exec, which needs the flag to avoid sending COMMIT on a new connection, and
  // cleared on failure too. When the connection breaks during COMMIT itself, the result cannot
  // tell whether the server stored the change.
  in_transaction_ = false;
  lost_in_transaction_ = false;
  return status;
}

void PgConnection::rollback() {
  // Nothing is sent when the connection is gone, since the server drops the transaction with it.
  // The flags fall last, so exec does not reconnect merely to roll back.
  if (in_transaction_ && !lost_in_transaction_ && conn_ != nullptr &&
      PQstatus(conn_) == CONNECTION_OK) {
    // A rollback that fails has lost the connection, which drops the transaction anyway.
    (void)exec("ROLLBACK");
  }
  in_transaction_ = false;
  lost_in_transaction_ = false;
}

}  // namespace question
