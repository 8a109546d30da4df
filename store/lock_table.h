// The store's list of block locks it holds, ordered by file number and position.
//
// Owned by the Store; an entry only records that a lock was taken through `lock_block` (the byte
// lock itself belongs to the file's descriptor). Taking a block lock that is already listed does
// not lock again. Entries of a file are dropped when the file is closed, since closing the
// descriptor drops its locks.
#pragma once

#include <algorithm>
#include <tuple>
#include <cstdint>
#include <vector>

namespace store {

enum class LockKind : uint8_t { kRecord };

class LockTable {
 public:
  struct Entry {
    int16_t file_no;
    uint32_t position;
    LockKind kind;
    auto key() const { return std::tuple(file_no, position, kind); }
  };

  bool contains(int16_t file_no, uint32_t position, LockKind kind) const {
    return find(file_no, position, kind) != entries_.end();
  }
  void add(int16_t file_no, uint32_t position, LockKind kind) {
    const Entry e{file_no, position, kind};
    auto it = std::lower_bound(entries_.begin(), entries_.end(), e,
                               [](const Entry& a, const Entry& b) { return a.key() < b.key(); });
    if (it == entries_.end() || it->key() != e.key()) entries_.insert(it, e);
  }
  void remove(int16_t file_no, uint32_t position, LockKind kind) {
    auto it = find(file_no, position, kind);
    if (it != entries_.end()) entries_.erase(it);
  }
  void remove_file(int16_t file_no) {
    std::erase_if(entries_, [&](const Entry& e) { return e.file_no == file_no; });
  }
  void clear() { entries_.clear(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry>::const_iterator find(int16_t file_no, uint32_t position, LockKind kind) const {
    const Entry e{file_no, position, kind};
    auto it = std::lower_bound(entries_.begin(), entries_.end(), e,
                               [](const Entry& a, const Entry& b) { return a.key() < b.key(); });
    return (it != entries_.end() && it->key() == e.key()) ? it : entries_.end();
  }
  std::vector<Entry> entries_;
};

}  // namespace store
