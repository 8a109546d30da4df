// SQLite as an engine: one WITHOUT ROWID table keyed by (class, number), 512-byte pages,
// synchronous=OFF, prepared statements, every statement its own transaction (autocommit).
//
// A set step here is one statement that returns the whole row, so SQLite does in one call what
// the store does in two (the set operation and the re-read).

#include <sqlite3.h>

#include <string>

#include "bench/engines.h"
#include "bench/sqlite_statement.h"

namespace bench {
namespace {

// Runs the benchmark's question operations on one SQLite connection through statements that
// connect() prepares. Changes go through change(), which requires one changed row, and reads
// through step(), which copies the row out before the statement is reset. The walk position lives
// in cls_ and number_: first, last and find set the class, a found row sets the number, and next
// and prev search from both. They therefore need an earlier positioning call, and open must have
// succeeded before an operation runs.
class SqliteEngine final : public Engine {
 public:
  SqliteEngine(SqliteJournal journal, bool exclusive) : journal_(journal), exclusive_(exclusive) {}
  ~SqliteEngine() override { close(); }

  const char* name() const override {
    if (exclusive_)
      return journal_ == SqliteJournal::kWal ? "sqlite wal exclusive" : "sqlite delete exclusive";
    return journal_ == SqliteJournal::kWal ? "sqlite wal" : "sqlite delete";
  }

  bool open(const std::string& dir) override {
    path_ = dir + "/bench.db";
    return connect(true);
  }

  // close() finalizes the statements, so connect() prepares them anew; it skips CREATE TABLE,
  // which would fail on the existing table. cls_ and number_ survive, so a walk can go on across a
  // reopen.
  bool reopen() override { return close() && connect(false); }

  bool connect(bool create) {
    const std::string& path = path_;
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      return fail("open");
    // The page size has to be set before WAL mode and before the table is created, as it is fixed
    // from then on. synchronous and the locking mode belong to the connection, so a reopen must
    // set them again.
    std::string setup = "PRAGMA page_size=512; PRAGMA synchronous=OFF;";
    if (exclusive_) setup += "PRAGMA locking_mode=EXCLUSIVE;";
    setup += journal_ == SqliteJournal::kWal ? "PRAGMA journal_mode=WAL;"
                                             : "PRAGMA journal_mode=DELETE;";
    if (create)
      setup +=
          "CREATE TABLE q(class TEXT NOT NULL, number INTEGER NOT NULL, question TEXT NOT NULL, "
          "answer TEXT NOT NULL, PRIMARY KEY(class, number)) WITHOUT ROWID;";
    if (sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      return fail("setup");
    // The column order is the one step() reads by index, and the trailing space lets a further
    // condition or ORDER BY be appended.
    const char* const kRow = "SELECT number, question, answer FROM q WHERE class=?1 ";
    return prepare(insert_,
                   "INSERT INTO q(class, number, question, answer) VALUES(?1, ?2, ?3, ?4)") &&
           prepare(first_, (std::string(kRow) + "ORDER BY number LIMIT 1").c_str()) &&
           prepare(last_, (std::string(kRow) + "ORDER BY number DESC LIMIT 1").c_str()) &&
           prepare(next_, (std::string(kRow) + "AND number>?2 ORDER BY number LIMIT 1").c_str()) &&
           prepare(prev_,
                   (std::string(kRow) + "AND number<?2 ORDER BY number DESC LIMIT 1").c_str()) &&
           prepare(find_, (std::string(kRow) + "AND number=?2").c_str()) &&
           prepare(update_, "UPDATE q SET question=?3, answer=?4 WHERE class=?1 AND number=?2") &&
           prepare(delete_, "DELETE FROM q WHERE class=?1 AND number=?2");
  }

  bool close() override {
    if (db_ == nullptr) return true;
    // sqlite3_close refuses with SQLITE_BUSY while a prepared statement remains, so they are
    // finalized first.
    for (Statement* s : {&insert_, &first_, &last_, &next_, &prev_, &find_, &update_, &delete_})
      s->release();
    const bool ok = sqlite3_close(db_) == SQLITE_OK;
    db_ = nullptr;
    return ok || fail("close");
  }

  bool add(const std::string& cls, int32_t number, const std::string& question,
           const std::string& answer) override {
    return change(insert_, cls, number, &question, &answer, "insert");
  }

  Step first(const std::string& cls, Row* row) override {
    cls_ = cls;
    return step(first_, false, row);
  }
  // With rows 5, 7 and 12 and 7 current, next asks for number>7 and gets 12, while prev asks for
  // number<7 in descending order and gets 5. At the end number_ stays put, so a repeated next ends
  // again.
  Step next(Row* row) override { return step(next_, true, row); }
  Step last(const std::string& cls, Row* row) override {
    cls_ = cls;
    return step(last_, false, row);
  }
  Step prev(Row* row) override { return step(prev_, true, row); }

  Step find(const std::string& cls, int32_t number, Row* row) override {
    cls_ = cls;
    // Set before the search, so a miss moves the position too: after a failed find of 8 among 5, 7
    // and 12, next returns 12.
    number_ = number;
    return step(find_, true, row);
  }

  bool rewrite(const std::string& cls, int32_t number, const std::string& question,
               const std::string& answer) override {
    return change(update_, cls, number, &question, &answer, "update");
  }

  bool remove(const std::string& cls, int32_t number) override {
    // The null texts leave ?3 and ?4 unbound, since DELETE has only two parameters. The walk
    // position is untouched, so next still works after the current row is removed.
    return change(delete_, cls, number, nullptr, nullptr, "delete");
  }

 private:
  bool fail(const char* what) {
    error_ = std::string(what) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no database");
    return false;
  }

  bool prepare(Statement& s, const char* sql) { return s.prepare(db_, sql) || fail("prepare"); }

  // One statement that changes one row, in its own transaction.
  bool change(Statement& s, const std::string& cls, int32_t number, const std::string* question,
              const std::string* answer, const char* what) {
    sqlite3_stmt* st = s.get();
    // SQLITE_STATIC makes SQLite use the caller's bytes without a copy; they must stay unchanged
    // until the reset below clears the bindings.
    sqlite3_bind_text(st, 1, cls.data(), static_cast<int>(cls.size()), SQLITE_STATIC);
    sqlite3_bind_int(st, 2, number);
    if (question != nullptr)
      sqlite3_bind_text(st, 3, question->data(), static_cast<int>(question->size()), SQLITE_STATIC);
    if (answer != nullptr)
      sqlite3_bind_text(st, 4, answer->data(), static_cast<int>(answer->size()), SQLITE_STATIC);
    const int rc = sqlite3_step(st);
    s.reset();
    if (rc != SQLITE_DONE) return fail(what);
    // An UPDATE or DELETE that matches no key still ends in SQLITE_DONE, so only the change count
    // reveals the miss. A duplicate INSERT has already failed at the step.
    if (sqlite3_changes(db_) != 1) {
      error_ = std::string(what) + " changed no row";
      return false;
    }
    return true;
  }

  // One query for a whole row; `with_number` binds the current number as ?2.
  Step step(Statement& s, bool with_number, Row* row) {
    sqlite3_stmt* st = s.get();
    sqlite3_bind_text(st, 1, cls_.data(), static_cast<int>(cls_.size()), SQLITE_STATIC);
    if (with_number) sqlite3_bind_int(st, 2, number_);
    const int rc = sqlite3_step(st);
    Step result = Step::kEnd;
    if (rc == SQLITE_ROW) {
      row->number = sqlite3_column_int(st, 0);
      // SQLite owns the column text and may free it at the reset, so it is copied here, with its
      // byte length rather than up to a zero byte.
      row->question.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                           static_cast<size_t>(sqlite3_column_bytes(st, 1)));
      row->answer.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)),
                         static_cast<size_t>(sqlite3_column_bytes(st, 2)));
      number_ = row->number;
      result = Step::kFound;
    } else if (rc != SQLITE_DONE) {
      fail("query");
      result = Step::kFailed;
    }
    // A SELECT stopped at its row keeps its read transaction open until it is reset, which would
    // stand in the way of later work such as closing or checkpointing.
    s.reset();
    return result;
  }

  SqliteJournal journal_;
  bool exclusive_;
  std::string path_;
  sqlite3* db_ = nullptr;
  Statement insert_, first_, last_, next_, prev_, find_, update_, delete_;
  std::string cls_;
  int32_t number_ = 0;
};

}  // namespace

std::unique_ptr<Engine> make_sqlite_engine(SqliteJournal journal, bool exclusive_locking) {
  return std::make_unique<SqliteEngine>(journal, exclusive_locking);
}

}  // namespace bench
