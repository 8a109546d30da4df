// The store: an indexed-file handler over a data file of variable-length records and its index
// file, as one object. This header is the store's whole face.
//
// A `Store` owns its file table, its node buffers, its lock table and its last error; two Store
// objects in one process behave like two copies of the program (their descriptors and locks are
// separate). All state lives from `isam_init` to `isam_shutdown` (or destruction, which closes
// whatever is still open). Every operation returns an Error from store/errors.h: kOk (0) for
// success; the same number is then the last error. Error is [[nodiscard]], so no result goes
// unlooked-at. Nothing is thrown. Not thread-safe: one thread per Store.
//
// The caller owns the `IsamFileDef` it passes and keeps it (and everything it points to) alive
// while the file set is open; the store writes only its `data_file_no`. File numbers: the data
// file of a set is `def.data_file_no`, its index the number after it.
//
// Everything the store does to the operating system goes through the Env it is given
// (store/env.h); a caller that wants to count or fail system calls wraps that Env. The machinery
// behind this face lives in store/internal/, which nothing outside store/ includes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "store/env.h"
#include "store/errors.h"
#include "store/file_def.h"
#include "store/file_header.h"
#include "store/file_system.h"

namespace store {

class StoreImpl;

// What Store::isam_scan_set hands on: a key (the index's key_length bytes) and its record's
// fixed part (the data file's record_length bytes). False ends the scan.
using SetScanVisitor = std::function<bool(const uint8_t* key, const uint8_t* fixed_part)>;

// Called at the start and the end of every operation of a Store it is given to: a program that
// must not end in the middle of an operation (on a signal, say) holds off there. Calls nest
// only when `end` itself uses the store. REQUIRES: outlives the Store's use of it.
class OperationBracket {
 public:
  virtual ~OperationBracket() = default;
  virtual void begin() = 0;
  virtual void end() = 0;
};

// A bracket's begin and end around a scope; nothing for a null bracket.
class BracketScope {
 public:
  explicit BracketScope(OperationBracket* bracket) : bracket_(bracket) {
    if (bracket_ != nullptr) bracket_->begin();
  }
  ~BracketScope() {
    if (bracket_ != nullptr) bracket_->end();
  }
  BracketScope(const BracketScope&) = delete;
  BracketScope& operator=(const BracketScope&) = delete;

 private:
  OperationBracket* bracket_;
};

class Store {
 public:
  // REQUIRES: `env`, when given, outlives the Store. Null means default_env().
  explicit Store(Env* env = default_env());
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // --- store operations ---
  // `node_buffers` node images are kept (at least 3 for a change to a tree), `files` file
  // numbers are open to file sets, index nodes are `node_sectors` * 128 bytes.
  Error isam_init(int node_buffers, int files, int node_sectors);
  Error isam_create_files(IsamFileDef& def);
  Error isam_open_files(IsamFileDef& def);
  Error isam_close_files(IsamFileDef& def);
  Error isam_shutdown();

  // Set operations on index `index_no` (the data file's number + 1). `target` needs only its
  // first `prefix_length` bytes, taken as given; `record` receives the found question's fixed
  // part (fixed_length bytes). Errors: 101 nothing (more) in the set, 118 next/prev without a
  // set on this index, 160 the record does not match its index entry, and those of the reads.
  Error isam_first_in_set(int index_no, const void* target, void* record, int prefix_length);
  Error isam_last_in_set(int index_no, const void* target, void* record, int prefix_length);
  Error isam_next_in_set(int index_no, void* record);
  Error isam_prev_in_set(int index_no, void* record);
  // Reads the whole set that first_in_set would start, in key order, without set steps: every
  // key of index `index_no` that begins with `target`'s first `prefix_length` bytes goes to
  // `visit` with its record's fixed part, leaf after leaf. Each record is checked against its
  // entry as a set step checks it; one another copy has moved since its leaf was read is
  // looked up again, one it has deleted is left out. A change made meanwhile may be seen or
  // not, as by a walk of next steps, but no node or fixed part is taken torn and no key comes
  // twice. Leaves the set and the current question as they were. An empty set is no error.
  // Errors: 160 a record that keeps not matching its entry, 71 a fixed part that keeps
  // changing, and those of the reads. REQUIRES: `visit` does not use this Store.
  Error isam_scan_set(int index_no, const void* target, int prefix_length,
                      const SetScanVisitor& visit);

  // Record operations on data file `data_no`, on its current question (the one the last set
  // operation or add found); lengths are byte counts of the packed record.
  Error isam_reread_vrecord(int data_no, void* buffer, int32_t buffer_size);
  Error isam_add_vrecord(int data_no, const void* record, int32_t length);
  Error isam_rewrite_vrecord(int data_no, const void* record, int32_t length);
  Error isam_delete_vrecord(int data_no);

  // A lock on the question `key` (its first `key_length` bytes) of data file `data_no`, for a
  // change that checks what is stored before it writes: taken before the check and released
  // after the write, it keeps every other copy's key-locked change of that key out of between.
  // Waits as a header lock does (50 when still refused after the attempts); nothing for a file
  // opened exclusively. The lock byte lies beyond 4 GiB of the data file, where no data and no
  // other lock lies. Errors: those of the file number, 50, 51.
  Error isam_lock_key(int data_no, const void* key, int key_length);
  Error isam_unlock_key(int data_no, const void* key, int key_length);

  // --- what the store can tell about itself; none of these changes the last error ---
  // The index of the current set, -1 when there is none.
  int set_index() const;
  // The position of data file `data_no`'s current question, 0 when it has none (or `data_no`
  // is no open data file). Positions are those the index entries hold.
  uint32_t current_position(int data_no) const;
  // The header of open file `file_no` as the store last read or wrote it. Errors: 47 not
  // initialised, 22 no such file number, 26 not open.
  Error file_header(int file_no, FileHeader* header) const;

  // The result of the last operation.
  Error last_error() const;
  // The file number the last failure concerned, -1 for none or the store as a whole.
  int16_t last_error_file() const;
  // errno of the last failed system call.
  int last_errno() const;
  // Why the last open that failed with kWriterElsewhere refused writing (store/file_system.h).
  const WriterRefusal& writer_refusal() const;
  // Between a successful isam_init and isam_shutdown.
  bool initialised() const;
  // The Env the store runs on.
  Env* env() const;
  // Every operation from now on runs between `bracket->begin()` and `bracket->end()`; null
  // for none (the default).
  void set_operation_bracket(OperationBracket* bracket) { bracket_ = bracket; }

  // The longest file name the store opens, its NUL included.
  static constexpr size_t kMaxNameBytes = 255;
  // Full name of a file of the set: base + extension, the base cut so that the whole name with
  // its NUL fits kMaxNameBytes. An extension of only blanks means none.
  static std::string file_name(const std::string& base, const std::string& extension);

 private:
  // Runs `op` between the bracket's calls, its result the last error (StoreImpl::finish).
  template <typename Op>
  Error run(Op op);

  std::unique_ptr<StoreImpl> impl_;
  OperationBracket* bracket_ = nullptr;
};

}  // namespace store
