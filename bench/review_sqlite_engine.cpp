// SQLite as a review engine: one WITHOUT ROWID table keyed by (class, number) with the state's
// columns and the log as a BLOB, the question engines' settings (512-byte pages,
// synchronous=OFF, WAL, normal locking) and prepared statements.
//
// A review is BEGIN IMMEDIATE, the row read, the Scheduler, the row inserted or updated, COMMIT:
// the write lock held from the read on, as the review store holds its lock file across its read,
// change and write. The log BLOB holds the review store's log entries (study/review_record.h: time
// int64 little-endian, verdict byte), oldest first, cut to the same bound. The due list is
//   SELECT number, due FROM reviews WHERE class=? AND due<=? ORDER BY due, number
// which, with the index on (class, due) (whose entries carry the key's number), reads only the
// due entries of the index in order and sorts nothing.

#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench/review_engines.h"
#include "bench/sqlite_statement.h"
#include "store/byte_order.h"
#include "study/review_record.h"

namespace bench {
namespace {

class SqliteReviewEngine final : public ReviewEngine {
 public:
  SqliteReviewEngine(const study::Scheduler& scheduler, bool due_index)
      : scheduler_(scheduler), due_index_(due_index) {}
  ~SqliteReviewEngine() override { close(); }

  const char* name() const override {
    return due_index_ ? "sqlite wal" : "sqlite wal, no due index";
  }

  bool open(const std::string& dir) override {
    path_ = dir + "/reviews.db";
    return connect(true);
  }

  bool reopen() override { return close() && connect(false); }

  bool close() override {
    if (db_ == nullptr) return true;
    for (Statement* s : {&begin_, &commit_, &rollback_, &read_, &insert_, &update_, &due_})
      s->release();
    const bool ok = sqlite3_close(db_) == SQLITE_OK;
    db_ = nullptr;
    return ok || fail("close");
  }

  bool record(const std::string& cls, int32_t number, study::Verdict verdict, int64_t now,
              study::CardState* after) override {
    if (!run(begin_, "begin")) return false;
    const bool ok = record_in_transaction(cls, number, verdict, now, after);
    if (!ok) {
      (void)run(rollback_, "rollback");  // the failure is the one reported
      return false;
    }
    return run(commit_, "commit");
  }

  bool due(const std::string& cls, int64_t at, std::vector<DueRow>* out) override {
    out->clear();
    sqlite3_stmt* st = due_.get();
    sqlite3_bind_text(st, 1, cls.data(), static_cast<int>(cls.size()), SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, at);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      out->push_back({sqlite3_column_int(st, 0), sqlite3_column_int64(st, 1)});
    }
    due_.reset();
    return rc == SQLITE_DONE || fail("due query");
  }

 private:
  bool connect(bool create) {
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      return fail("open");
    std::string setup = "PRAGMA page_size=512; PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL;";
    if (create) {
      setup +=
          "CREATE TABLE reviews(class TEXT NOT NULL, number INTEGER NOT NULL, "
          "due INTEGER NOT NULL, stability REAL NOT NULL, difficulty REAL NOT NULL, "
          "reps INTEGER NOT NULL, lapses INTEGER NOT NULL, last_review INTEGER NOT NULL, "
          "log BLOB NOT NULL, PRIMARY KEY(class, number)) WITHOUT ROWID;";
      if (due_index_) setup += "CREATE INDEX reviews_due ON reviews(class, due);";
    }
    if (sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      return fail("setup");
    return prepare(begin_, "BEGIN IMMEDIATE") && prepare(commit_, "COMMIT") &&
           prepare(rollback_, "ROLLBACK") &&
           prepare(read_,
                   "SELECT due, stability, difficulty, reps, lapses, last_review, log "
                   "FROM reviews WHERE class=?1 AND number=?2") &&
           prepare(insert_,
                   "INSERT INTO reviews(class, number, due, stability, difficulty, reps, lapses, "
                   "last_review, log) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)") &&
           prepare(update_,
                   "UPDATE reviews SET due=?3, stability=?4, difficulty=?5, reps=?6, lapses=?7, "
                   "last_review=?8, log=?9 WHERE class=?1 AND number=?2") &&
           prepare(due_,
                   "SELECT number, due FROM reviews WHERE class=?1 AND due<=?2 "
                   "ORDER BY due, number");
  }

  bool record_in_transaction(const std::string& cls, int32_t number, study::Verdict verdict,
                             int64_t now, study::CardState* after) {
    sqlite3_stmt* st = read_.get();
    sqlite3_bind_text(st, 1, cls.data(), static_cast<int>(cls.size()), SQLITE_STATIC);
    sqlite3_bind_int(st, 2, number);
    const int rc = sqlite3_step(st);
    const bool found = rc == SQLITE_ROW;
    study::CardState before;
    log_.clear();
    if (found) {
      before.due = sqlite3_column_int64(st, 0);
      before.stability = sqlite3_column_double(st, 1);
      before.difficulty = sqlite3_column_double(st, 2);
      before.reps = static_cast<uint32_t>(sqlite3_column_int64(st, 3));
      before.lapses = static_cast<uint32_t>(sqlite3_column_int64(st, 4));
      before.last_review = sqlite3_column_int64(st, 5);
      const auto* log = static_cast<const uint8_t*>(sqlite3_column_blob(st, 6));
      log_.assign(log, log + sqlite3_column_bytes(st, 6));
    }
    read_.reset();
    if (!found && rc != SQLITE_DONE) return fail("read");

    *after = scheduler_.review(found ? &before : nullptr, verdict, now);
    uint8_t entry[study::kLogEntryLength];
    const auto time = static_cast<uint64_t>(now);
    store::put_le32(entry, static_cast<uint32_t>(time));
    store::put_le32(entry + 4, static_cast<uint32_t>(time >> 32));
    entry[8] = static_cast<uint8_t>(verdict);
    log_.insert(log_.end(), entry, entry + sizeof entry);
    constexpr size_t kMaxLogBytes = study::kMaxLogEntries * study::kLogEntryLength;
    if (log_.size() > kMaxLogBytes)
      log_.erase(log_.begin(), log_.end() - static_cast<std::ptrdiff_t>(kMaxLogBytes));

    Statement& write = found ? update_ : insert_;
    st = write.get();
    sqlite3_bind_text(st, 1, cls.data(), static_cast<int>(cls.size()), SQLITE_STATIC);
    sqlite3_bind_int(st, 2, number);
    sqlite3_bind_int64(st, 3, after->due);
    sqlite3_bind_double(st, 4, after->stability);
    sqlite3_bind_double(st, 5, after->difficulty);
    sqlite3_bind_int64(st, 6, after->reps);
    sqlite3_bind_int64(st, 7, after->lapses);
    sqlite3_bind_int64(st, 8, after->last_review);
    sqlite3_bind_blob(st, 9, log_.data(), static_cast<int>(log_.size()), SQLITE_STATIC);
    const int written = sqlite3_step(st);
    write.reset();
    if (written != SQLITE_DONE) return fail(found ? "update" : "insert");
    return true;
  }

  bool run(Statement& s, const char* what) {
    const int rc = sqlite3_step(s.get());
    s.reset();
    return rc == SQLITE_DONE || fail(what);
  }

  bool fail(const char* what) {
    error_ = std::string(what) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no database");
    return false;
  }

  bool prepare(Statement& s, const char* sql) { return s.prepare(db_, sql) || fail("prepare"); }

  const study::Scheduler& scheduler_;
  bool due_index_;
  std::string path_;
  sqlite3* db_ = nullptr;
  Statement begin_, commit_, rollback_, read_, insert_, update_, due_;
  std::vector<uint8_t> log_;  // the row's log, reused
};

}  // namespace

std::unique_ptr<ReviewEngine> make_sqlite_review_engine(const study::Scheduler& scheduler,
                                                        bool due_index) {
  return std::make_unique<SqliteReviewEngine>(scheduler, due_index);
}

}  // namespace bench
