// The store's node buffers: a fixed number of node-sized images, looked up by (file number,
// node position) through a hash of the position and replaced least recently used first.
//
// The pool is write-through: the tree writes every changed node before it lets the buffer go,
// so between operations a buffer holds either nothing or exactly what is in the file. While
// the tree works on a node it pins the buffer; a pinned buffer is never replaced. A buffer
// released with changes that did not reach the file (a failed write, an operation that gave
// up half way) is emptied, so its image is never mistaken for the file's.
//
// Whether a cached image may stand for the file is the caller's decision: for a file opened in
// shared mode the tree reads the node from the file at every use and uses the buffer only as
// working space.
//
// The pool owns its buffers. It is not thread-safe (the store runs in one thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace store {

class NodePool {
 public:
  // `buffer_count` buffers of `buffer_size` bytes each (the largest node the store handles).
  NodePool(size_t buffer_count, size_t buffer_size);

  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  size_t buffer_size() const { return buffer_size_; }
  size_t buffer_count() const { return slots_.size(); }

  enum class PinStatus { kOk, kAllPinned, kUnwrittenChanges };

  // Pins the buffer of (file, position), taking the least recently used unpinned buffer when
  // none holds it. `*slot` receives the buffer's number and `*cached` whether the buffer
  // already holds the node's image as last read or written. kAllPinned: every buffer is in use.
  // kUnwrittenChanges: the node's buffer holds changes not yet written (a fault of the caller).
  PinStatus pin(int16_t file, uint32_t position, int* slot, bool* cached);

  // Drops one pin. A buffer left with unwritten changes is emptied.
  void unpin(int slot);

  uint8_t* image(int slot) { return slots_[static_cast<size_t>(slot)].image.data(); }

  // The image now equals the file (after a read or a successful write).
  void mark_clean(int slot);
  // The image has changes that are not in the file yet.
  void mark_dirty(int slot);
  // The image is not to be trusted (a failed read): the next pin reads the file again.
  void invalidate(int slot);

  // True when a buffer of `file` holds changes that did not reach the file.
  bool holds_changes(int16_t file) const;

  // Forgets every buffer of a file (when it is closed). Pinned buffers must not exist for it.
  void forget_file(int16_t file);

  // Empties every buffer that holds changes not written, pinned or not (on the way to an
  // internal stop, after which nothing writes them).
  void drop_changes();

 private:
  struct Slot {
    std::vector<uint8_t> image;
    int16_t file = -1;
    uint32_t position = 0;
    bool valid = false;  // holds an image equal to the file
    bool dirty = false;  // holds changes not yet written
    bool used = false;   // assigned to (file, position)
    int pins = 0;
    uint64_t last_use = 0;
    int next = -1;  // next slot in the same hash chain
  };

  size_t bucket_of(uint32_t position) const;
  void unlink(int slot);
  void link(int slot);

  size_t buffer_size_;
  std::vector<Slot> slots_;
  std::vector<int> buckets_;  // head slot of each hash chain, -1 when empty
  uint64_t clock_ = 0;
};

}  // namespace store
