// The block locks this store holds, by file number and block position.
//
// A block lock lasts as long as the operation that took it (see locks.cpp), so the table holds
// a handful of entries at most: the block an add or a rewrite allocated, a free block behind
// that is being taken. It is a small sorted array.
//
// Owned by the StoreImpl; an entry only records that a lock was taken through `lock_block` (the
// byte lock itself belongs to the file's descriptor). Taking a block lock that is already listed
// does not lock again. Entries of a file are dropped when the file is closed, since closing the
// descriptor drops its locks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace store {

enum class LockKind : uint8_t { kRecord };

class LockTable {
 public:
  struct Entry {
    int16_t file_no;
    uint32_t position;
    friend bool operator<(const Entry& a, const Entry& b) {
      return a.file_no != b.file_no ? a.file_no < b.file_no : a.position < b.position;
    }
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  bool contains(int16_t file_no, uint32_t position, LockKind = LockKind::kRecord) const {
    return std::binary_search(entries_.begin(), entries_.end(), Entry{file_no, position});
  }
  void add(int16_t file_no, uint32_t position) {
    const Entry e{file_no, position};
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), e);
    if (it == entries_.end() || !(*it == e)) entries_.insert(it, e);
  }
  void remove(int16_t file_no, uint32_t position) {
    const Entry e{file_no, position};
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), e);
    if (it != entries_.end() && *it == e) entries_.erase(it);
  }
  void remove_file(int16_t file_no) {
    std::erase_if(entries_, [&](const Entry& e) { return e.file_no == file_no; });
  }
  void clear() { entries_.clear(); }
  // The lowest position held in one file; false when it holds none.
  bool first_of(int16_t file_no, uint32_t* position) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), Entry{file_no, 0});
    if (it == entries_.end() || it->file_no != file_no) return false;
    *position = it->position;
    return true;
  }
  bool empty() const { return entries_.empty(); }
  size_t block_count() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace store
