// A SQLite database held in memory, for the packages of the flash-card tool: opened from the
// bytes of a collection (read-only), or made empty, filled and written back out as bytes. The
// connection and every statement close with their owners. Errors come back as the library's
// message; nothing throws.
//
// The collection's text columns may be declared with the collation "unicase"; the connection
// knows it (ASCII letters compared without case), so statements that meet it run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace interchange {

class SqliteDb {
 public:
  SqliteDb() = default;
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // The database in `bytes`, read-only. Empty, or why it does not open ("not SQLite" when the
  // bytes do not start with the file header).
  std::string open_bytes(std::string bytes);
  // An empty database to write.
  std::string open_empty();
  // Runs `sql` (one or more statements, no results). Empty, or the error.
  std::string exec(const char* sql);
  // The database's bytes.
  std::string serialize(std::string* out);
  sqlite3* handle() const { return db_; }
  std::string error() const;

 private:
  sqlite3* db_ = nullptr;
  std::string bytes_;  // what open_bytes read from, alive as long as the connection
};

class SqliteQuery {
 public:
  SqliteQuery(const SqliteDb& db, const char* sql);
  ~SqliteQuery();
  SqliteQuery(const SqliteQuery&) = delete;
  SqliteQuery& operator=(const SqliteQuery&) = delete;

  // Empty when the statement prepared, else the error.
  const std::string& prepare_error() const { return error_; }
  void bind(int index, int64_t value);
  void bind(int index, std::string_view text);
  void bind_blob(int index, std::string_view bytes);
  // True for a row; false at the end or on an error (then error() is not empty).
  bool step();
  void reset();
  const std::string& error() const { return error_; }
  int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  bool is_null(int column) const;

 private:
  const SqliteDb& db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string error_;
};

}  // namespace interchange
