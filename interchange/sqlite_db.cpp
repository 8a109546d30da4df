/*
 * Wraps one in-memory SQLite connection and the statements run on it. A SqliteDb is opened once,
 * either over the bytes of an existing database or empty; a SqliteQuery then prepares one
 * statement on its handle, takes bindings, steps through rows and can be reset for another round.
 * Failures travel as strings, with empty meaning success.
 */
#include "interchange/sqlite_db.h"

#include <sqlite3.h>

#include <cstring>

namespace interchange {
namespace {

// The length is given because the header's sixteenth byte is a NUL, where a plain C string would
// end.
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

char lower(char c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
}

// SQLite passes lengths, not NUL-terminated strings. Bytes compare unsigned, and on a tie the
// shorter text sorts first: "Bio" against "bIOs" agrees for 3 bytes, then 3 < 4 gives -1.
int compare_unicase(void*, int na, const void* a, int nb, const void* b) {
  const auto* x = static_cast<const char*>(a);
  const auto* y = static_cast<const char*>(b);
  const int n = na < nb ? na : nb;
  for (int i = 0; i < n; ++i) {
    const auto cx = static_cast<unsigned char>(lower(x[i]));
    const auto cy = static_cast<unsigned char>(lower(y[i]));
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

}  // namespace

SqliteDb::~SqliteDb() {
  // Every SqliteQuery must be gone by now, since sqlite3_close refuses while a statement is
  // unfinalized. bytes_ is destroyed only after this body, so the connection never outlives its
  // buffer.
  if (db_ != nullptr) sqlite3_close(db_);
}

std::string SqliteDb::error() const {
  return db_ == nullptr ? "no database" : sqlite3_errmsg(db_);
}

std::string SqliteDb::open_empty() {
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    return error();
  sqlite3_create_collation(db_, "unicase", SQLITE_UTF8, nullptr, compare_unicase);
  return {};
}

std::string SqliteDb::open_bytes(std::string bytes) {
  // 100 bytes is the size of SQLite's file header, so bytes 18 and 19 below exist.
  if (bytes.size() < 100 ||
      std::string_view(bytes).substr(0, kSqliteHeader.size()) != kSqliteHeader)
    return "it is not an SQLite database";
  // A database last written in WAL mode says so in bytes 18 and 19; a copy in memory has no
  // log beside it, so it is read as the rollback-journal file it is once checkpointed.
  if (bytes[18] == 2) bytes[18] = 1;
  if (bytes[19] == 2) bytes[19] = 1;
  bytes_ = std::move(bytes);
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return error();
  sqlite3_create_collation(db_, "unicase", SQLITE_UTF8, nullptr, compare_unicase);
  // SQLite works on the buffer in place and does not free it: bytes_ keeps ownership and must not
  // change while the connection is open.
  const int rc =
      sqlite3_deserialize(db_, "main", reinterpret_cast<unsigned char*>(bytes_.data()),
                          static_cast<sqlite3_int64>(bytes_.size()),
                          static_cast<sqlite3_int64>(bytes_.size()), SQLITE_DESERIALIZE_READONLY);
  if (rc != SQLITE_OK) return error();
  // The header alone proves little: read the schema now, so a damaged file is refused here.
  char* message = nullptr;
  if (sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, &message) !=
      SQLITE_OK) {
    // Copied before sqlite3_free releases the message.
    std::string why = message != nullptr ? message : error();
    sqlite3_free(message);
    return "it is not a readable SQLite database: " + why;
  }
  return {};
}

std::string SqliteDb::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string why = message != nullptr ? message : error();
  sqlite3_free(message);
  return why;
}

std::string SqliteDb::serialize(std::string* out) {
  sqlite3_int64 size = 0;
  // With flags 0 the result is a separate allocation that the caller must free; on failure `out`
  // is left untouched.
  unsigned char* data = sqlite3_serialize(db_, "main", &size, 0);
  if (data == nullptr) return "the database could not be written out: " + error();
  out->assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  sqlite3_free(data);
  return {};
}

SqliteQuery::SqliteQuery(const SqliteDb& db, const char* sql) : db_(db) {
  // On failure stmt_ stays null, so step() returns false at once and error() still holds the
  // reason.
  if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK) error_ = db.error();
}

SqliteQuery::~SqliteQuery() {
  sqlite3_finalize(stmt_);
}

void SqliteQuery::bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
}

void SqliteQuery::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go before step().
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void SqliteQuery::bind_blob(int index, std::string_view bytes) {
  sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

bool SqliteQuery::step() {
  if (stmt_ == nullptr) return false;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  // The first error is kept, and reset() does not clear it.
  if (rc != SQLITE_DONE && error_.empty()) error_ = db_.error();
  return false;
}

void SqliteQuery::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset alone keeps the old bindings; cleared, a parameter not bound again is NULL.
  sqlite3_clear_bindings(stmt_);
}

int64_t SqliteQuery::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double SqliteQuery::real(int column) const {
  return sqlite3_column_double(stmt_, column);
}

std::string SqliteQuery::text(int column) const {
  // Read as a blob, then measured, so NUL bytes inside survive. NULL and an empty value both give
  // an empty string; is_null() tells them apart.
  const void* p = sqlite3_column_blob(stmt_, column);
  const int n = sqlite3_column_bytes(stmt_, column);
  return p == nullptr ? std::string()
                      : std::string(static_cast<const char*>(p), static_cast<size_t>(n));
}

bool SqliteQuery::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

}  // namespace interchange
