// Key locks: a lock on a question's key for a change that first checks what is stored. The lock
// is an open-file-description lock on one byte of the data file at kKeyLockBase + a 32-bit hash
// of the key bytes: above 4 GiB, beyond every position and every lock byte of the format
// (locks.cpp), so it meets nothing but other key locks and changes no byte of the files. Two
// keys that share a byte only wait for each other.

#include <cerrno>

#include "store/internal/store_impl.h"

namespace store {
namespace {

uint32_t key_hash(const uint8_t* key, int length) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (int i = 0; i < length; ++i) {
    h ^= key[i];
    h *= 16777619u;
  }
  return h;
}

}  // namespace

Error StoreImpl::isam_lock_key(int data_no, const void* key, int key_length) {
  FileSlot* d = nullptr;
  if (const Error r = data_slot(data_no, &d)) return r;
  if (!d->takes_locks()) return kOk;
  const uint64_t at = kKeyLockBase + key_hash(static_cast<const uint8_t*>(key), key_length);
  for (int attempt = 1;; ++attempt) {
    if (env_->ofd_lock(d->fd.get(), at, 1, true)) return kOk;
    last_errno_ = errno;
    if (attempt >= kLockAttempts) return fail(kHeaderLockRefused, data_no);
    env_->retry_pause();
  }
}

Error StoreImpl::isam_unlock_key(int data_no, const void* key, int key_length) {
  FileSlot* d = nullptr;
  if (const Error r = data_slot(data_no, &d)) return r;
  if (!d->takes_locks()) return kOk;
  const uint64_t at = kKeyLockBase + key_hash(static_cast<const uint8_t*>(key), key_length);
  if (!env_->ofd_lock(d->fd.get(), at, 1, false)) return sys_fail(kHeaderUnlockFailed, data_no);
  return kOk;
}

}  // namespace store
