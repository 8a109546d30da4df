// The store's list of block locks it holds, as runs of held bytes per file, ordered by file
// number and position.
//
// A run keeps one lock for every block it added or moved and has not released, and blocks
// added one after another lie side by side: the table holds the extents of the held blocks,
// merged where they touch, so a long run of adds costs one entry rather than one per block.
// The runs lie in one sorted array of 12 bytes each: a long open whose held blocks lie scattered
// among free ones (records moved into reused space) keeps one run per scattered block.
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
#include <map>
#include <vector>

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
    return run_at(file_no, position) != runs_.end();
  }
  // The end of the run holding `position` (0 when it is not held).
  uint64_t run_end(int16_t file_no, uint32_t position) const {
    const auto it = run_at(file_no, position);
    return it == runs_.end() ? 0 : it->end();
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
    uint64_t end = std::min<uint64_t>(start + length, uint64_t{UINT32_MAX} + 1);
    auto first = after(file_no, position);
    if (first != runs_.begin()) {
      const auto before = std::prev(first);
      if (before->file_no == file_no && before->end() >= start) first = before;
    }
    auto last = first;
    while (last != runs_.end() && last->file_no == file_no && last->start <= end) {
      start = std::min<uint64_t>(start, last->start);
      end = std::max(end, last->end());
      ++last;
    }
    const Span merged = span(file_no, start, end);
    if (first == last) {
      runs_.insert(first, merged);
    } else {
      *first = merged;
      runs_.erase(first + 1, last);
    }
    if (new_block) ++blocks_[file_no];
  }
  // The bytes [position, position + length) are no longer held; `whole_block` uncounts a block.
  void remove(int16_t file_no, uint32_t position, uint64_t length, bool whole_block = true) {
    const uint64_t cut_end = uint64_t{position} + length;
    auto it = after(file_no, position);
    if (it != runs_.begin() && std::prev(it)->file_no == file_no && std::prev(it)->end() > position)
      --it;
    bool removed = false;
    while (it != runs_.end() && it->file_no == file_no && it->start < cut_end) {
      const uint32_t start = it->start;
      const uint64_t end = it->end();
      removed = true;
      if (start < position && end > cut_end) {
        *it = span(file_no, start, position);
        runs_.insert(it + 1, span(file_no, cut_end, end));
        break;
      }
      if (start < position) {
        *it = span(file_no, start, position);
        ++it;
      } else if (end > cut_end) {
        *it = span(file_no, cut_end, end);
        break;
      } else {
        it = runs_.erase(it);
      }
    }
    if (removed && whole_block) {
      const auto b = blocks_.find(file_no);
      if (b != blocks_.end() && --b->second == 0) blocks_.erase(b);
    }
  }
  void remove_file(int16_t file_no) {
    std::erase_if(runs_, [&](const Span& r) { return r.file_no == file_no; });
    blocks_.erase(file_no);
    if (runs_.empty()) runs_.shrink_to_fit();
  }
  void clear() {
    runs_.clear();
    runs_.shrink_to_fit();
    blocks_.clear();
  }
  // The held runs of one file, in order.
  template <typename F>
  void for_each_run(int16_t file_no, F&& f) const {
    auto it = std::partition_point(runs_.begin(), runs_.end(),
                                   [&](const Span& r) { return r.file_no < file_no; });
    for (; it != runs_.end() && it->file_no == file_no; ++it) f(Run{it->start, it->end()});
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
  // [start, last] of one file; `last` is inclusive so that a run may end at the 4 GiB limit.
  struct Span {
    uint32_t start;
    uint32_t last;
    int16_t file_no;
    uint64_t end() const { return uint64_t{last} + 1; }
  };
  static Span span(int16_t file_no, uint64_t start, uint64_t end) {
    return Span{static_cast<uint32_t>(start), static_cast<uint32_t>(end - 1), file_no};
  }
  static bool before_key(const Span& r, int16_t file_no, uint32_t position) {
    return r.file_no < file_no || (r.file_no == file_no && r.start <= position);
  }
  // The first run past (file_no, position): of a later file, or starting above `position`.
  std::vector<Span>::iterator after(int16_t file_no, uint32_t position) {
    return std::partition_point(runs_.begin(), runs_.end(),
                                [&](const Span& r) { return before_key(r, file_no, position); });
  }
  std::vector<Span>::const_iterator after(int16_t file_no, uint32_t position) const {
    return std::partition_point(runs_.begin(), runs_.end(),
                                [&](const Span& r) { return before_key(r, file_no, position); });
  }
  std::vector<Span>::const_iterator run_at(int16_t file_no, uint32_t position) const {
    auto it = after(file_no, position);
    if (it == runs_.begin()) return runs_.end();
    --it;
    if (it->file_no != file_no || it->end() <= position) return runs_.end();
    return it;
  }

  std::vector<Span> runs_;
  std::map<int16_t, size_t> blocks_;  // blocks held, per file
};

}  // namespace store
