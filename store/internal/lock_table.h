// The store's list of block locks it holds, as runs of held bytes per file, ordered by file
// number and position.
//
// A run keeps one lock for every block it added or moved and has not released, and blocks
// added one after another lie side by side: the table holds the extents of the held blocks,
// merged where they touch, so a long run of adds costs one entry rather than one per block.
// A position is held when it lies in a run; callers ask only about block starts, and a run
// holds nothing but whole (or front parts of) blocks this store holds, so the only block start
// inside a held block's extent is its own.
//
// Owned by the StoreImpl; an entry only records that a lock was taken through `lock_block` (the
// byte locks themselves belong to the file's descriptor, see locks.cpp for how the two relate).
// Taking a block lock that is already listed does not lock again. Entries of a file are dropped
// when the file is closed, since closing the descriptor drops its locks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>

namespace store {

enum class LockKind : uint8_t { kRecord };

class LockTable {
 public:
  // A run of held bytes [start, end) of one file.
  struct Run {
    uint32_t start;
    uint64_t end;
  };

  bool contains(int16_t file_no, uint32_t position, LockKind = LockKind::kRecord) const {
    const auto it = run_at(file_no, position);
    return it != runs_.end();
  }
  // The end of the run holding `position` (0 when it is not held).
  uint64_t run_end(int16_t file_no, uint32_t position) const {
    const auto it = run_at(file_no, position);
    return it == runs_.end() ? 0 : it->second;
  }
  // Whether [start, end) touches a held run of the file on either side.
  bool touches_held(int16_t file_no, uint32_t start, uint64_t end) const {
    return (start > 0 && contains(file_no, start - 1)) ||
           (end <= UINT32_MAX && contains(file_no, static_cast<uint32_t>(end)));
  }
  // A block's bytes [position, position + length) become held; `new_block` counts it.
  void add(int16_t file_no, uint32_t position, uint64_t length, bool new_block = true) {
    if (length == 0) return;
    uint64_t start = position;
    uint64_t end = start + length;
    auto it = runs_.upper_bound(Key(file_no, position));
    if (it != runs_.begin()) {
      auto before = std::prev(it);
      if (before->first.first == file_no && before->second >= start) {
        start = before->first.second;
        end = std::max(end, before->second);
        it = runs_.erase(before);
      }
    }
    while (it != runs_.end() && it->first.first == file_no && it->first.second <= end) {
      end = std::max(end, it->second);
      it = runs_.erase(it);
    }
    runs_.emplace(Key(file_no, static_cast<uint32_t>(start)), end);
    if (new_block) ++blocks_[file_no];
  }
  // The bytes [position, position + length) are no longer held; `whole_block` uncounts a block.
  void remove(int16_t file_no, uint32_t position, uint64_t length, bool whole_block = true) {
    const uint64_t cut_end = uint64_t{position} + length;
    auto it = runs_.upper_bound(Key(file_no, position));
    if (it != runs_.begin() && std::prev(it)->first.first == file_no &&
        std::prev(it)->second > position)
      --it;
    bool removed = false;
    while (it != runs_.end() && it->first.first == file_no && it->first.second < cut_end) {
      const uint32_t start = it->first.second;
      const uint64_t end = it->second;
      it = runs_.erase(it);
      removed = true;
      if (start < position) runs_.emplace(Key(file_no, start), position);
      if (end > cut_end)
        it = runs_.emplace(Key(file_no, static_cast<uint32_t>(cut_end)), end).first;
    }
    if (removed && whole_block) {
      const auto b = blocks_.find(file_no);
      if (b != blocks_.end() && --b->second == 0) blocks_.erase(b);
    }
  }
  void remove_file(int16_t file_no) {
    for (auto it = runs_.begin(); it != runs_.end();) {
      if (it->first.first == file_no) {
        it = runs_.erase(it);
      } else {
        ++it;
      }
    }
    blocks_.erase(file_no);
  }
  void clear() {
    runs_.clear();
    blocks_.clear();
  }
  // The held runs of one file, in order.
  template <typename F>
  void for_each_run(int16_t file_no, F&& f) const {
    for (auto it = runs_.lower_bound(Key(file_no, 0));
         it != runs_.end() && it->first.first == file_no; ++it)
      f(Run{it->first.second, it->second});
  }
  bool empty() const { return runs_.empty(); }
  // Blocks held (each lock_block that locked, less each release), and runs in memory.
  size_t block_count() const {
    size_t n = 0;
    for (const auto& [file_no, count] : blocks_) n += count;
    return n;
  }
  size_t run_count() const { return runs_.size(); }

 private:
  using Key = std::pair<int16_t, uint32_t>;
  std::map<Key, uint64_t>::const_iterator run_at(int16_t file_no, uint32_t position) const {
    auto it = runs_.upper_bound(Key(file_no, position));
    if (it == runs_.begin()) return runs_.end();
    --it;
    if (it->first.first != file_no || it->second <= position) return runs_.end();
    return it;
  }

  std::map<Key, uint64_t> runs_;
  std::map<int16_t, size_t> blocks_;  // blocks held, per file
};

}  // namespace store
