/*
 * Holds the SQL that lays out the question bank's tables and the routine that runs it or checks
 * what is already there. Control passes from the encoding test into one transaction: take the
 * lock, look for the version table, then compare its version or create everything, ask for the
 * role's privileges, and commit. Each step relies on the one before it, and any early return
 * undoes the whole transaction.
 */
#include "question/pg_schema.h"

#include <string>

namespace question {
namespace {

// The advisory lock key that makes the first uses of one database take turns.
constexpr char kSchemaLockKey[] = "4770225812345601";

// The class code rule (question/rules.h): 1 to 7 bytes, no control character, no a-z, no
// trailing blank. UTF-8 itself holds through the database's encoding, and text holds no NUL.
#define DRILLPAD_CLASS_RULE(column)                             \
  "CHECK (octet_length(" column ") BETWEEN 1 AND 7 AND " column \
  " !~ '[\\u0001-\\u001f\\u007f-\\u009f]' AND " column          \
  " !~ '[abcdefghijklmnopqrstuvwxyz]'"                          \
  " AND " column " !~ ' $')"

// Run from first to last: the sequence has to exist before the table whose default calls nextval
// on it. The list runs when drillpad_schema is missing, so an edit here does not reach a database
// that already has its tables. A CHECK passes when its result is NULL, hence the shape tests on
// weights: an array numbered 0 to 20 has 21 elements, yet its weights[21] is NULL and would slip
// past the range test without the lower-bound test.
const char* const kCreate[] = {
    "CREATE SEQUENCE drillpad_versions",
    "CREATE TABLE drillpad_schema (version integer NOT NULL)",
    "CREATE TABLE drillpad_questions ("
    " class text COLLATE \"C\" NOT NULL " DRILLPAD_CLASS_RULE("class") ","
    " number integer NOT NULL CHECK (number >= 1),"
    " question text NOT NULL CHECK (octet_length(question) <= 998),"
    " answer text NOT NULL CHECK (octet_length(answer) <= 998),"
    " version bigint NOT NULL DEFAULT nextval('drillpad_versions'),"
    " PRIMARY KEY (class, number))",
    "CREATE TABLE drillpad_reviews ("
    " learner text COLLATE \"C\" NOT NULL CHECK (learner <> ''),"
    " class text COLLATE \"C\" NOT NULL " DRILLPAD_CLASS_RULE("class") ","
    " number integer NOT NULL CHECK (number >= 1),"
    " due bigint NOT NULL,"
    " stability double precision NOT NULL,"
    " difficulty double precision NOT NULL,"
    " reps bigint NOT NULL CHECK (reps BETWEEN 0 AND 4294967295),"
    " lapses bigint NOT NULL CHECK (lapses BETWEEN 0 AND 4294967295),"
    " last_review bigint NOT NULL,"
    " log_times bigint[] NOT NULL,"
    " log_verdicts smallint[] NOT NULL"
    "  CHECK (log_verdicts <@ ARRAY[1, 3]::smallint[]),"
    " CHECK (cardinality(log_times) = cardinality(log_verdicts)"
    "  AND cardinality(log_times) <= 128),"
    " PRIMARY KEY (learner, class, number))",
    "CREATE INDEX drillpad_reviews_due ON drillpad_reviews (learner, due, class, number)",
    // The bounds of the requested retention and of each FSRS-6 weight, as the scheduler keeps
    // them (study/learner_settings.h, study/fsrs_optimizer.h); NULL weights: the defaults.
    "CREATE TABLE drillpad_settings ("
    " learner text COLLATE \"C\" PRIMARY KEY CHECK (learner <> ''),"
    " retention double precision NOT NULL CHECK (retention BETWEEN 0.70 AND 0.97),"
    " weights double precision[] CHECK (weights IS NULL OR (array_ndims(weights) = 1"
    "  AND array_lower(weights, 1) = 1 AND cardinality(weights) = 21"
    "  AND array_position(weights, NULL) IS NULL"
    "  AND weights[1] BETWEEN 0.001 AND 100"
    "  AND weights[2] BETWEEN 0.001 AND 100"
    "  AND weights[3] BETWEEN 0.001 AND 100"
    "  AND weights[4] BETWEEN 0.001 AND 100"
    "  AND weights[5] BETWEEN 1 AND 10"
    "  AND weights[6] BETWEEN 0.001 AND 4"
    "  AND weights[7] BETWEEN 0.001 AND 4"
    "  AND weights[8] BETWEEN 0.001 AND 0.75"
    "  AND weights[9] BETWEEN 0 AND 4.5"
    "  AND weights[10] BETWEEN 0 AND 0.8"
    "  AND weights[11] BETWEEN 0.001 AND 3.5"
    "  AND weights[12] BETWEEN 0.001 AND 5"
    "  AND weights[13] BETWEEN 0.001 AND 0.25"
    "  AND weights[14] BETWEEN 0.001 AND 0.9"
    "  AND weights[15] BETWEEN 0 AND 4"
    "  AND weights[16] BETWEEN 0 AND 1"
    "  AND weights[17] BETWEEN 1 AND 6"
    "  AND weights[18] BETWEEN 0 AND 2"
    "  AND weights[19] BETWEEN 0 AND 2"
    "  AND weights[20] BETWEEN 0.01 AND 0.8"
    "  AND weights[21] BETWEEN 0.1 AND 0.8"
    ")))",
};

#undef DRILLPAD_CLASS_RULE

// The sqlstate stays empty because the refusal is this program's own, so a caller comparing codes
// such as kUniqueViolation finds no match.
PgStatus refused(std::string message) {
  return {PgOutcome::kRefused, {}, std::move(message)};
}

// The tables must exist by now, since has_table_privilege raises an error for a missing one. When
// the query fails, `*read_only` keeps its old value.
PgStatus check_privileges(PgConnection& connection, bool* read_only) {
  if (read_only == nullptr) return PgStatus::success();
  PgResult result;
  PgStatus status = connection.exec(
      "SELECT has_table_privilege('drillpad_questions', 'INSERT')"
      " AND has_table_privilege('drillpad_questions', 'UPDATE')"
      " AND has_table_privilege('drillpad_questions', 'DELETE')"
      " AND has_sequence_privilege('drillpad_versions', 'USAGE')",
      {}, &result);
  // A boolean arrives as the text "t" or "f". Lacking a single one of the four privileges gives
  // "f" and so marks the bank read-only.
  if (status.ok()) *read_only = result.text(0, 0) != "t";
  return status;
}

}  // namespace

PgStatus ensure_schema(PgConnection& connection, bool* read_only) {
  PgResult result;
  PgStatus status = connection.exec("SELECT current_setting('server_encoding')", {}, &result);
  if (!status.ok()) return status;
  if (result.text(0, 0) != "UTF8") {
    return refused("the database " + connection.where() + " is encoded in " +
                   std::string(result.text(0, 0)) +
                   "; the question bank needs UTF8 (createdb -E UTF8 ...)");
  }
  // PostgreSQL rolls back CREATE statements like any others, so a return before the commit leaves
  // no half-made set of tables.
  PgTransaction transaction(connection);
  if (status = transaction.begin(); !status.ok()) return status;
  // Taken before the look for drillpad_schema: a second first use waits here until the first one's
  // transaction ends, then finds the tables made. The lock is released with the transaction, so no
  // unlock is needed.
  if (status = connection.exec("SELECT pg_advisory_xact_lock($1::bigint)", {kSchemaLockKey});
      !status.ok()) {
    return status;
  }
  // to_regclass gives NULL for a missing table, where selecting from it would raise an error and
  // abort the transaction.
  status = connection.exec("SELECT to_regclass('drillpad_schema') IS NOT NULL", {}, &result);
  if (!status.ok()) return status;
  if (result.text(0, 0) == "t") {
    status = connection.exec("SELECT version FROM drillpad_schema", {}, &result);
    if (!status.ok()) return status;
    // The row count is tested first, so an empty table is refused as "0 version rows" without
    // reading a row that is not there.
    if (result.rows() != 1 || result.integer(0, 0) != kSchemaVersion) {
      const std::string found = result.rows() == 1
                                    ? "version " + std::string(result.text(0, 0))
                                    : std::to_string(result.rows()) + " version rows";
      return refused("the database " + connection.where() +
                     " holds the question bank's tables at " + found +
                     "; this program knows version " + std::to_string(kSchemaVersion) +
                     " only, so it leaves them as they are");
    }
  } else {
    for (const char* sql : kCreate) {
      if (status = connection.exec(sql); !status.ok()) {
        // Only the message gains a prefix; the outcome and sqlstate remain the server's.
        status.message = "cannot make the question bank's tables in " + connection.where() + ": " +
                         status.message;
        return status;
      }
    }
    const std::string version = std::to_string(kSchemaVersion);
    // Commits together with the tables, so a later run finds both or neither.
    if (status = connection.exec("INSERT INTO drillpad_schema (version) VALUES ($1)", {version});
        !status.ok()) {
      return status;
    }
  }
  // Asked inside the transaction, where tables just created are already visible. `*read_only` can
  // be set even though the commit then fails, so it counts only with an ok status.
  if (status = check_privileges(connection, read_only); !status.ok()) return status;
  return transaction.commit();
}

}  // namespace question
