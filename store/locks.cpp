// Byte locks. A lock on position p is an open-file-description lock on the single byte
// p | 0x04000000 of the file: far beyond the data, so it never blocks real reads and writes;
// it only makes other lock requests on the same byte fail. The locks belong to the descriptor,
// so they conflict between two Store objects of one process as between two processes, and they
// go away when the descriptor is closed.

#include <cerrno>

#include "store/block_format.h"
#include "store/internal/store_impl.h"

namespace store {

Error StoreImpl::lock_byte(int file_no, uint32_t position, bool retries, Error refused) {
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) {
    // A member index locks through the file that holds it.
    if (r != kBadMemberCount) return r;
    if (open_slot(slot(file_no).owner, &s) != kOk) return r;
  }
  if (!s->takes_locks()) return kOk;
  const uint64_t offset = uint64_t{position | kLockBase};
  for (int attempt = 1;; ++attempt) {
    if (env_->ofd_lock(s->fd.get(), offset, 1, true)) {
      ++s->lock_count;
      return kOk;
    }
    last_errno_ = errno;
    if (!retries || attempt >= kLockAttempts) return fail(refused, file_no);
    env_->retry_pause();
  }
}

Error StoreImpl::unlock_byte(int file_no, uint32_t position, Error refused) {
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) {
    if (r != kBadMemberCount) return r;
    if (open_slot(slot(file_no).owner, &s) != kOk) return r;
  }
  if (!s->takes_locks() || s->lock_count == 0) return kOk;
  if (!env_->ofd_lock(s->fd.get(), uint64_t{position | kLockBase}, 1, false)) {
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

// Block locks. A block lock is the lock byte of the block's start, and it lasts as long as the
// operation that took it: an add or a rewrite holds the block allocate_block handed it from the
// allocation until the operation ends (the record written, its keys in, an old block released);
// a release, or a rewrite growing in place, holds the free block behind while it takes that
// block out of the free-space index. So a block taken for an operation is locked exactly while
// that operation works on it, and a copy holds no block lock between its operations
// (let_go_block_locks, at the end of each). Another copy asks about a block's lock only while
// the block is free (a candidate for reuse, a free block behind), and passes a held one over,
// never waiting for it; a free block whose lock can be had is therefore no operation's.

Error StoreImpl::lock_block(int file_no, uint32_t position) {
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
  if (const Error r = lock_byte(file_no, position, false, kRecordLockRefused)) return r;
  locks_.add(f, position);
  return kOk;
}

Error StoreImpl::unlock_block(int file_no, uint32_t position) {
  if (const Error r = unlock_byte(file_no, position, kRecordUnlockFailed)) return r;
  locks_.remove(static_cast<int16_t>(file_no), position);
  return kOk;
}

void StoreImpl::let_go_block_locks(int file_no) {
  const auto f = static_cast<int16_t>(file_no);
  for (uint32_t position = 0; locks_.first_of(f, &position);) {
    // A release that fails leaves the byte locked until the file closes, on a block this copy
    // is done with: another copy passes it over meanwhile.
    (void)unlock_byte(file_no, position, kRecordUnlockFailed);
    locks_.remove(f, position);
  }
}

}  // namespace store
