/*
 * Keeps node images in a fixed set of buffers, found by hashing the node position and reused in
 * least recently used order. pin() hands out a slot and says whether its image can be used as it
 * is; if not, the caller has to fill it and call mark_clean(). A slot marked dirty has to be
 * marked clean again before its last unpin(), or its image no longer counts as cached.
 */
#include "store/node_pool.h"

namespace store {

NodePool::NodePool(size_t buffer_count, size_t buffer_size)
    : buffer_size_(buffer_size), slots_(buffer_count) {
  for (Slot& s : slots_) s.image.assign(buffer_size, 0);
  // A power of two, because bucket_of() masks with the size minus one; 10 buffers give 32 buckets.
  size_t n = 1;
  while (n < 2 * buffer_count) n <<= 1;
  buckets_.assign(n, -1);
}

size_t NodePool::bucket_of(uint32_t position) const {
  // Node positions are multiples of the node size (index file) or of no fixed step (node
  // blocks of a data file); mixing the bits spreads both over the buckets.
  uint32_t h = position * 2654435761u;
  // The mask keeps low bits only, and a position divisible by 1024 leaves the product's low ten
  // bits zero, so the high bits are folded in.
  h ^= h >> 16;
  return h & (buckets_.size() - 1);
}

void NodePool::link(int slot) {
  Slot& s = slots_[static_cast<size_t>(slot)];
  int& head = buckets_[bucket_of(s.position)];
  s.next = head;
  head = slot;
}

void NodePool::unlink(int slot) {
  Slot& s = slots_[static_cast<size_t>(slot)];
  // The chain is found through s.position, so a slot must be unlinked before its position changes.
  int* p = &buckets_[bucket_of(s.position)];
  while (*p != -1) {
    if (*p == slot) {
      *p = s.next;
      break;
    }
    p = &slots_[static_cast<size_t>(*p)].next;
  }
  s.next = -1;
}

NodePool::PinStatus NodePool::pin(int16_t file, uint32_t position, int* slot, bool* cached) {
  for (int i = buckets_.empty() ? -1 : buckets_[bucket_of(position)]; i != -1;
       i = slots_[static_cast<size_t>(i)].next) {
    Slot& s = slots_[static_cast<size_t>(i)];
    if (s.file == file && s.position == position) {
      // No pin is taken here, so the caller must not unpin.
      if (s.dirty) return PinStatus::kUnwrittenChanges;
      ++s.pins;
      s.last_use = ++clock_;
      *slot = i;
      *cached = s.valid;
      return PinStatus::kOk;
    }
  }
  int victim = -1;
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    if (s.pins > 0) continue;
    // An unused slot wins at once; otherwise the smallest last_use does, so among 7, 3 and 9 the
    // slot with 3 is taken.
    if (victim == -1 || !s.used ||
        (slots_[static_cast<size_t>(victim)].used &&
         s.last_use < slots_[static_cast<size_t>(victim)].last_use)) {
      victim = static_cast<int>(i);
      if (!s.used) break;
    }
  }
  if (victim == -1) return PinStatus::kAllPinned;
  Slot& v = slots_[static_cast<size_t>(victim)];
  if (v.used) unlink(victim);
  v.file = file;
  v.position = position;
  v.used = true;
  v.valid = false;
  v.dirty = false;
  v.pins = 1;
  v.last_use = ++clock_;
  link(victim);
  *slot = victim;
  *cached = false;
  return PinStatus::kOk;
}

void NodePool::unpin(int slot) {
  Slot& s = slots_[static_cast<size_t>(slot)];
  if (s.pins > 0) --s.pins;
  if (s.pins == 0 && s.dirty) {
    s.dirty = false;
    s.valid = false;
  }
}

void NodePool::mark_clean(int slot) {
  Slot& s = slots_[static_cast<size_t>(slot)];
  s.valid = true;
  s.dirty = false;
}

void NodePool::mark_dirty(int slot) {
  Slot& s = slots_[static_cast<size_t>(slot)];
  s.dirty = true;
  s.valid = false;
}

void NodePool::invalidate(int slot) {
  Slot& s = slots_[static_cast<size_t>(slot)];
  s.valid = false;
  s.dirty = false;
}

bool NodePool::holds_changes(int16_t file) const {
  for (const Slot& s : slots_) {
    if (s.used && s.file == file && s.dirty) return true;
  }
  return false;
}

void NodePool::drop_changes() {
  for (Slot& s : slots_) {
    if (s.dirty) {
      s.dirty = false;
      s.valid = false;
    }
  }
}

void NodePool::forget_file(int16_t file) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.used && s.file == file) {
      // The pin count is left alone: a slot still pinned leaves its chain but cannot be reused
      // until its holder unpins it.
      unlink(static_cast<int>(i));
      s.used = false;
      s.valid = false;
      s.dirty = false;
      s.file = -1;
      s.position = 0;
    }
  }
}

}  // namespace store
