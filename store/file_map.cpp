#include "store/internal/file_map.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace store {
namespace {

// The SIGBUS guard: a fixed table of the mappings in use, read by the signal handler without
// locks. An entry is published by storing its end after its begin and withdrawn by clearing its
// begin first, so the handler never sees a half-made range. The table is process-wide because
// the signal is; every store's mappings enter the same one.
struct GuardEntry {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> faulted{false};
  std::atomic<bool> taken{false};
};

constexpr int kGuardSlots = 64;
GuardEntry g_entries[kGuardSlots];
uintptr_t g_page_size = 4096;
struct sigaction g_previous {};
std::once_flag g_install_once;
bool g_installed = false;

void pass_on(int sig, siginfo_t* info, void* context) {
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) {
      g_previous.sa_sigaction(sig, info, context);
      return;
    }
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
    return;
  }
  // Not ours and nobody else's: the default action, when the faulting access runs again.
  signal(SIGBUS, SIG_DFL);
}

void on_sigbus(int sig, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardEntry& e : g_entries) {
    const uintptr_t begin = e.begin.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= e.end.load(std::memory_order_acquire)) continue;
    // A page beyond the file's end: put zeros in its place so the copy can finish, and mark
    // the mapping so its reader drops it and reads with pread.
    void* page = reinterpret_cast<void*>(at & ~(g_page_size - 1));
    if (mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED) {
      break;
    }
    e.faulted.store(true, std::memory_order_release);
    return;
  }
  pass_on(sig, info, context);
}

void install_guard() {
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) g_page_size = static_cast<uintptr_t>(page);
  struct sigaction action {};
  action.sa_sigaction = on_sigbus;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  g_installed = sigaction(SIGBUS, &action, &g_previous) == 0;
}

int enroll(const uint8_t* base, uint64_t length) {
  std::call_once(g_install_once, install_guard);
  if (!g_installed) return -1;
  for (int i = 0; i < kGuardSlots; ++i) {
    GuardEntry& e = g_entries[i];
    bool expected = false;
    if (!e.taken.compare_exchange_strong(expected, true)) continue;
    e.faulted.store(false, std::memory_order_relaxed);
    e.end.store(reinterpret_cast<uintptr_t>(base) + length, std::memory_order_release);
    e.begin.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
    return i;
  }
  return -1;
}

void withdraw(int slot) {
  GuardEntry& e = g_entries[slot];
  e.begin.store(0, std::memory_order_release);
  e.end.store(0, std::memory_order_release);
  e.taken.store(false, std::memory_order_release);
}

}  // namespace

FileMap::FileMap(FileMap&& o) noexcept
    : env_(o.env_),
      fd_(o.fd_),
      base_(std::exchange(o.base_, nullptr)),
      known_size_(o.known_size_),
      guard_slot_(std::exchange(o.guard_slot_, -1)) {}

FileMap& FileMap::operator=(FileMap&& o) noexcept {
  if (this != &o) {
    reset();
    env_ = o.env_;
    fd_ = o.fd_;
    base_ = std::exchange(o.base_, nullptr);
    known_size_ = o.known_size_;
    guard_slot_ = std::exchange(o.guard_slot_, -1);
  }
  return *this;
}

void FileMap::attach(Env* env, int fd) {
  reset();
  const int64_t size = env->file_size(fd);
  if (size < 0) return;
  void* base = env->map_shared(fd, kReserve);
  if (base == nullptr) return;
  const int slot = enroll(static_cast<const uint8_t*>(base), kReserve);
  if (slot < 0) {
    env->unmap(base, kReserve);
    return;
  }
  env_ = env;
  fd_ = fd;
  base_ = static_cast<const uint8_t*>(base);
  known_size_ = static_cast<uint64_t>(size) < kReserve ? static_cast<uint64_t>(size) : kReserve;
  guard_slot_ = slot;
}

bool FileMap::read(uint64_t position, void* out, size_t length) {
  if (base_ == nullptr || position > kReserve || length > kReserve - position) return false;
  const uint64_t end = position + length;
  if (end > known_size_) {
    const int64_t size = env_->file_size(fd_);
    if (size < 0) return false;
    known_size_ = static_cast<uint64_t>(size) < kReserve ? static_cast<uint64_t>(size) : kReserve;
    if (end > known_size_) return false;
  }
  std::memcpy(out, base_ + position, length);
  if (g_entries[guard_slot_].faulted.load(std::memory_order_acquire)) {
    reset();
    return false;
  }
  return true;
}

std::optional<bool> FileMap::equals(uint64_t position, const void* bytes, size_t length) {
  if (base_ == nullptr || position > known_size_ || length > known_size_ - position)
    return std::nullopt;
  const bool same = std::memcmp(base_ + position, bytes, length) == 0;
  if (g_entries[guard_slot_].faulted.load(std::memory_order_acquire)) {
    reset();
    return std::nullopt;
  }
  return same;
}

void FileMap::prefetch(uint64_t position, size_t length) const {
  if (base_ == nullptr || length == 0 || position >= known_size_ || length > known_size_ - position)
    return;
  // A prefetch never faults; one per cache line the bytes touch.
  constexpr uint64_t kLine = 64;
  for (uint64_t at = position & ~(kLine - 1); at < position + length; at += kLine)
    __builtin_prefetch(base_ + at);
}

void FileMap::reset() {
  if (base_ == nullptr) return;
  withdraw(guard_slot_);
  env_->unmap(const_cast<uint8_t*>(base_), kReserve);
  base_ = nullptr;
  guard_slot_ = -1;
  known_size_ = 0;
}

}  // namespace store
