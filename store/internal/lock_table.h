// The store's list of block locks it holds, ordered by file number and position.
//
// A run keeps one entry for every block it added or moved and has not released, so the list
// can hold as many entries as the run added records: lookups, insertions and removals are
// logarithmic in its size.
//
// Owned by the StoreImpl; an entry only records that a lock was taken through `lock_block` (the
// byte lock itself belongs to the file's descriptor). Taking a block lock that is already listed
// does not lock again. Entries of a file are dropped when the file is closed, since closing the
// descriptor drops its locks.
#pragma once

#include <cstdint>
#include <set>
#include <tuple>

namespace store {

enum class LockKind : uint8_t { kRecord };

class LockTable {
 public:
  struct Entry {
    int16_t file_no;
    uint32_t position;
    LockKind kind;
    auto key() const { return std::tuple(file_no, position, kind); }
    bool operator<(const Entry& o) const { return key() < o.key(); }
  };

  bool contains(int16_t file_no, uint32_t position, LockKind kind) const {
    return entries_.count(Entry{file_no, position, kind}) != 0;
  }
  void add(int16_t file_no, uint32_t position, LockKind kind) {
    entries_.insert(Entry{file_no, position, kind});
  }
  void remove(int16_t file_no, uint32_t position, LockKind kind) {
    entries_.erase(Entry{file_no, position, kind});
  }
  void remove_file(int16_t file_no) {
    std::erase_if(entries_, [&](const Entry& e) { return e.file_no == file_no; });
  }
  void clear() { entries_.clear(); }
  const std::set<Entry>& entries() const { return entries_; }

 private:
  std::set<Entry> entries_;
};

}  // namespace store
