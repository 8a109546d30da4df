// The engines the benchmark compares, behind one interface: the question store (shared as the
// program opens it, or exclusive) and SQLite in several journal and locking modes.
//
// Every engine keeps questions keyed by (class code, number) with a question and an answer
// text. Each operation is one unit of the program's own work and is complete, and visible to
// other processes, when it returns. An engine owns its files inside the directory it is given;
// the caller creates and removes that directory. Operations return false on an unexpected
// failure and leave a message in error().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bench/counting_env.h"

namespace bench {

// One question as read back.
struct Row {
  int32_t number = 0;
  std::string question;
  std::string answer;
};

enum class Step { kFound, kEnd, kFailed };

class Engine {
 public:
  virtual ~Engine() = default;

  virtual const char* name() const = 0;
  virtual bool open(const std::string& dir) = 0;
  virtual bool close() = 0;
  // Closes the files and opens them again, as a new run of the program would: every lock the
  // engine held goes.
  virtual bool reopen() = 0;

  virtual bool add(const std::string& cls, int32_t number, const std::string& question,
                   const std::string& answer) = 0;
  // Set walks within one class; each step also reads the whole question.
  virtual Step first(const std::string& cls, Row* row) = 0;
  virtual Step next(Row* row) = 0;
  virtual Step last(const std::string& cls, Row* row) = 0;
  virtual Step prev(Row* row) = 0;
  // The question with this key, read whole.
  virtual Step find(const std::string& cls, int32_t number, Row* row) = 0;
  // The question with this key found and replaced, or deleted.
  virtual bool rewrite(const std::string& cls, int32_t number, const std::string& question,
                       const std::string& answer) = 0;
  virtual bool remove(const std::string& cls, int32_t number) = 0;

  // System calls made through the store's Env; null for engines that do not go through one.
  virtual const CountingEnv* counter() const { return nullptr; }
  // The counter's counts, the reads the store served from its file mappings included.
  virtual Counts counts() const { return {}; }
  // Tree depths (levels, the leaf level included) of the question index and of the free-space
  // index; 0 when unknown or empty.
  virtual void depths(int* index_depth, int* space_depth) {
    *index_depth = 0;
    *space_depth = 0;
  }
  // Byte locks the store holds at the moment, as its Env saw them taken and released (a file
  // opened without the shared bit takes none).
  virtual size_t locks_held() const { return 0; }
  // Path of the file set's base name (store engines), for the file check.
  virtual std::string base_path() const { return {}; }

  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

std::unique_ptr<Engine> make_store_engine(bool shared);
enum class SqliteJournal { kWal, kDelete };
std::unique_ptr<Engine> make_sqlite_engine(SqliteJournal journal, bool exclusive_locking);

}  // namespace bench
