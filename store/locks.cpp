// Byte locks. A lock on position p is an open-file-description lock on the single byte
// p | 0x04000000 of the file: far beyond the data, so it never blocks real reads and writes;
// it only makes other lock requests on the same byte fail. The locks belong to the descriptor,
// so they conflict between two Store objects of one process as between two processes, and they
// go away when the descriptor is closed.

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "store/block_format.h"
#include "store/internal/store_impl.h"

namespace store {

Error StoreImpl::lock_byte(int file_no, uint32_t position, bool retries, Error refused,
                           uint32_t length) {
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) {
    // A member index locks through the file that holds it.
    if (r != kBadMemberCount) return r;
    if (open_slot(slot(file_no).owner, &s) != kOk) return r;
  }
  if (!s->takes_locks()) return kOk;
  const uint64_t offset = uint64_t{position | kLockBase};
  for (int attempt = 1;; ++attempt) {
    if (env_->ofd_lock(s->fd.get(), offset, length, true)) {
      ++s->lock_count;
      return kOk;
    }
    last_errno_ = errno;
    if (!retries || attempt >= kLockAttempts) return fail(refused, file_no);
    env_->retry_pause();
  }
}

Error StoreImpl::unlock_byte(int file_no, uint32_t position, Error refused, uint32_t length) {
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) {
    if (r != kBadMemberCount) return r;
    if (open_slot(slot(file_no).owner, &s) != kOk) return r;
  }
  if (!s->takes_locks() || s->lock_count == 0) return kOk;
  if (!env_->ofd_lock(s->fd.get(), uint64_t{position | kLockBase}, length, false)) {
    return sys_fail(refused, file_no);
  }
  --s->lock_count;
  return kOk;
}

Error StoreImpl::lock_header(int file_no, uint32_t position) {
  return lock_byte(file_no, position, true, kHeaderLockRefused);
}

Error StoreImpl::unlock_header(int file_no, uint32_t position) {
  return unlock_byte(file_no, position, kHeaderUnlockFailed);
}

// Only position 0 (the file-start lock) is worth waiting for; a busy record is passed over.
Error StoreImpl::lock_record(int file_no, uint32_t position) {
  return lock_byte(file_no, position, position == 0, kRecordLockRefused);
}

Error StoreImpl::unlock_record(int file_no, uint32_t position) {
  return unlock_byte(file_no, position, kRecordUnlockFailed);
}

// Block locks as ranges. Another copy asks about one lock byte at a time, always the byte of a
// block start (a block lock, a candidate for reuse, a free block behind) or of a header or node
// position. A held block's lock may therefore cover the lock bytes of its whole extent, not only
// of its start: no other block start, header or node position lies inside the extent, so every
// answer another copy gets is the answer the single byte would give, and the locks of blocks
// side by side touch, which the kernel keeps as one entry (it walks a file's whole list of locks
// at every lock call, so thousands of single bytes would make every call slow). To keep that
// true:
//  - a range is taken only over bytes known to be the block's: the extent of a block just
//    appended, or of a block whose start this copy holds already (a reused block gets its start
//    locked first, and the rest once the index showed it still free, see widen_block_lock);
//  - a block split by this copy gives up the tail's bytes before the tail becomes a block;
//  - a block grows over the free block behind it only while this copy holds that block's lock,
//    which then becomes part of the grown block's;
//  - a release lets go of the block's bytes and of nothing around them.
// Where lock bytes alias: position | 0x04000000 is one byte for p and for p + 64 MiB when bit 26
// of p is clear (and the byte of p itself when it is set). A range over a block's lock bytes
// therefore also covers the lock bytes of the positions 64 MiB above it, and would refuse
// another copy a block start there that the single byte would not. So a block's lock is a range
// only when its block lies where bit 26 is clear, in one 64 MiB half, and the positions its
// bytes alias lie at least kRangeLockMargin beyond the logical end: no block can start there
// until the file has grown by that much. As the file grows the blocks this brings within the
// margin are cut back to their start bytes (block_range_allowed), so that below a position that
// rises with the logical end every block lock is a single byte, as a block lock in the upper
// half of every 128 MiB always is. A copy holding ranges while another grows the file by the
// margin, without itself taking a block lock in between, can meanwhile refuse that copy a block
// start in the aliased bytes that the single bytes would not.
// The same is true of a held block another copy splits (rewriting this copy's record shorter in
// place): its tail stays inside this copy's range until this copy releases the block.
//
// The lock table records the held bytes as runs (store/internal/lock_table.h). The descriptor's
// locks are the table's runs where blocks start at or above the file's `ranged_from` (in the
// lower halves), and the start byte of each held block elsewhere; the table keeps the blocks'
// extents either way.

bool StoreImpl::block_range_allowed(int file_no, uint32_t position, uint64_t length) {
  FileSlot& s = slot(file_no);
  if (!s.takes_locks()) return false;
  const uint64_t end = s.header.logical_end;
  if (end > kRangeLockMargin) {
    const uint64_t floor =
        (end - kRangeLockMargin + kRangeFloorStep - 1) / kRangeFloorStep * kRangeFloorStep;
    if (floor > s.ranged_from) {
      narrow_block_locks(file_no, s.ranged_from, floor);
      s.ranged_from = floor;
    }
  }
  if (position < s.ranged_from || (position & kLockBase) != 0 || length == 0) return false;
  return (uint64_t{position} + length - 1) / kLockBase == uint64_t{position} / kLockBase;
}

// The held blocks starting in [from, to) in the lower halves cut back to their start bytes.
// Their starts are found along the chain from the start of each run that reaches into the
// stretch; the bytes behind each start are let go from the end of the run backwards (the
// kernel finds the owner's lock at once that way). A header that cannot be read ends the walk
// of that run: its remaining bytes stay locked, on blocks this copy owns.
void StoreImpl::narrow_block_locks(int file_no, uint64_t from, uint64_t to) {
  FileSlot& s = slot(file_no);
  const auto f = static_cast<int16_t>(file_no);
  std::vector<LockTable::Run> runs;
  locks_.for_each_run(f, [&](const LockTable::Run& r) {
    if (r.end > from && r.start < to) runs.push_back(r);
  });
  std::vector<std::pair<uint32_t, uint64_t>> starts;  // block start, end of its held bytes
  for (const LockTable::Run& run : runs) {
    starts.clear();
    for (uint64_t at = run.start; at < run.end && at < to;) {
      BlockHeader h;
      if (read_block_header(file_no, static_cast<uint32_t>(at), &h) != kOk || h.total == 0) break;
      const uint64_t end = std::min(run.end, at + h.total);
      if (at >= from && (at & kLockBase) == 0) starts.emplace_back(static_cast<uint32_t>(at), end);
      at = end;
    }
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
      const uint64_t first = uint64_t{it->first | kLockBase} + 1;
      // Never past the half the block starts in: beyond it no byte was part of its range.
      const uint64_t half_end = (uint64_t{it->first} | (kLockBase - 1)) + 1;
      const uint64_t bytes = std::min(it->second, half_end) - it->first - 1;
      if (bytes > 0) (void)env_->ofd_lock(s.fd.get(), first, bytes, false);
    }
  }
}

Error StoreImpl::lock_block(int file_no, uint32_t position, uint32_t length) {
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) return r;
  if (position == 0) return fail(kPositionZero, file_no);
  if (position > s->header.logical_end) {
    // Another copy may have grown the file meanwhile.
    if (const Error r = read_header(file_no)) return r;
    if (position > s->header.logical_end) return fail(kPositionBeyondEnd, file_no);
  }
  const auto f = static_cast<int16_t>(file_no);
  if (locks_.contains(f, position)) return kOk;
  if (length == 0) length = 1;
  const uint32_t locked = block_range_allowed(file_no, position, length) ? length : 1;
  // A block another copy holds is passed over, never waited for (as lock_record does).
  if (const Error r = lock_byte(file_no, position, false, kRecordLockRefused, locked)) return r;
  locks_.add(f, position, length);
  return kOk;
}

Error StoreImpl::unlock_block(int file_no, uint32_t position, uint32_t length) {
  const auto f = static_cast<int16_t>(file_no);
  FileSlot& s = slot(file_no);
  const uint64_t held_end = locks_.run_end(f, position);
  // The held bytes of this block, and none of a held neighbour's behind it.
  const uint32_t bytes =
      held_end > position && s.is_open() &&
              block_range_allowed(file_no, position, length == 0 ? 1 : length)
          ? static_cast<uint32_t>(std::min<uint64_t>(held_end - position, length == 0 ? 1 : length))
          : 1;
  if (const Error r = unlock_byte(file_no, position, kRecordUnlockFailed, bytes)) return r;
  locks_.remove(f, position, length == 0 ? 1 : length);
  return kOk;
}

void StoreImpl::widen_block_lock(int file_no, uint32_t position, uint32_t extent) {
  const auto f = static_cast<int16_t>(file_no);
  const uint64_t held_end = locks_.run_end(f, position);
  const uint64_t end = uint64_t{position} + extent;
  if (held_end <= position || held_end >= end) return;
  // Only a lock that then touches another is worth the call.
  if (!locks_.touches_held(f, position, end)) return;
  if (!block_range_allowed(file_no, position, extent)) {
    locks_.add(f, position, extent, false);
    return;
  }
  FileSlot& s = slot(file_no);
  if (env_->ofd_lock(s.fd.get(), uint64_t{position | kLockBase}, extent, true))
    locks_.add(f, position, extent, false);
}

void StoreImpl::shrink_block_lock(int file_no, uint32_t position, uint32_t new_extent,
                                  uint32_t old_extent) {
  const auto f = static_cast<int16_t>(file_no);
  if (new_extent >= old_extent || !locks_.contains(f, position)) return;
  const uint64_t cut = uint64_t{position} + new_extent;
  const uint64_t held_end = std::min(locks_.run_end(f, position), uint64_t{position} + old_extent);
  if (held_end <= cut) return;
  if (block_range_allowed(file_no, position, old_extent)) {
    FileSlot& s = slot(file_no);
    // Failing, the tail's bytes stay locked: the tail is then this copy's alone to reuse, as a
    // free block it holds.
    if (!env_->ofd_lock(s.fd.get(), cut | kLockBase, held_end - cut, false)) return;
  }
  locks_.remove(f, static_cast<uint32_t>(cut), static_cast<uint32_t>(held_end - cut), false);
}

}  // namespace store
