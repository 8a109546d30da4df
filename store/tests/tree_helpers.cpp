/*
 * Backs the tree code with a file held in memory. Calls that can fail go through `note`, which
 * runs the hooks and logs the event before the call does its work. Root, first leaf and entry
 * count are changed in the host's own `header_` and reach the shared `file_` only through
 * `write_header`, while node images and the logical end go to `file_` directly. Lock owners are
 * kept in `file_`, so hosts with different owner numbers refuse each other at once instead of
 * waiting. Breaches of the lock rules are recorded in `violations` and the call still goes on.
 */
#include "store/tests/tree_helpers.h"

#include <cstring>
#include <stdexcept>

#include "store/errors.h"

namespace store::testing {

// The logical end is the offset of the last byte in use, so successive allocations from 1023 give
// nodes at 1024, 1536 and 2048.
HostLayout index_file_layout(bool shared) {
  HostLayout l;
  l.params.node_size = 512;
  l.params.key_length = 12;
  l.params.leaf_capacity = 468;
  l.params.branch_capacity = 494;
  l.params.leaf_entry_limit = 128;
  l.params.duplicates = false;
  l.params.member_number = 0;
  l.params.file_number = 1;
  l.params.shared = shared;
  l.initial_logical_end = 1023;
  return l;
}

// From logical end 255 the first block starts at 256 with its image at 266 and ends at 521; the
// next image is at 532.
HostLayout free_space_layout(bool shared) {
  HostLayout l;
  l.params.node_size = 256;
  l.params.key_length = 12;
  l.params.leaf_capacity = 216;
  l.params.branch_capacity = 238;
  l.params.leaf_entry_limit = 64;
  l.params.duplicates = true;
  l.params.member_number = 0;
  l.params.file_number = 0;
  l.params.shared = shared;
  l.initial_logical_end = 255;
  l.block_prefix = 10;
  return l;
}

// `file` must not be null. The body reads `file_` because the parameter has already been moved
// from. Both layouts get 512 for the pool, the larger of the two node sizes.
MemoryHost::MemoryHost(std::shared_ptr<MemoryFile> file, HostLayout layout, int owner)
    : file_(std::move(file)), layout_(layout), owner_(owner), pool_(layout.pool_buffers, 512) {
  header_ = MemoryFile{};
  header_.logical_end = file_->logical_end;
  header_.root_node = file_->root_node;
  header_.first_leaf = file_->first_leaf;
  header_.entry_count = file_->entry_count;
}

MemoryHost::MemoryHost(HostLayout layout) : MemoryHost(std::make_shared<MemoryFile>(), layout, 0) {
  file_->logical_end = layout.initial_logical_end;
  file_->bytes.assign(layout.initial_logical_end + 1, 0);
  // The delegated constructor copied the header while the new file's logical end was still 0, so
  // it has to be copied again.
  header_.logical_end = file_->logical_end;
}

// `before` runs first, so the call sees whatever another copy changed there. The event is logged
// even when `fail` then rejects the call.
Error MemoryHost::note(const std::string& event) {
  if (before) before(event);
  events.push_back(event);
  if (fail) return static_cast<Error>(fail(event));
  return kOk;
}

Error MemoryHost::refresh_header() {
  if (Error e = note("refresh_header")) return e;
  if (!layout_.params.shared) return kOk;
  header_.logical_end = file_->logical_end;
  header_.root_node = file_->root_node;
  header_.first_leaf = file_->first_leaf;
  header_.entry_count = file_->entry_count;
  return kOk;
}

// Taking the lock reloads the header even when the layout is not shared, which drops any change
// not yet passed to `write_header`. A second lock by the same owner is flagged but succeeds.
Error MemoryHost::lock_header() {
  if (Error e = note("lock_header")) return e;
  if (file_->header_lock_owner == owner_) violations.push_back("header locked twice");
  if (file_->header_lock_owner != -1 && file_->header_lock_owner != owner_)
    return kHeaderLockRefused;
  file_->header_lock_owner = owner_;
  header_.logical_end = file_->logical_end;
  header_.root_node = file_->root_node;
  header_.first_leaf = file_->first_leaf;
  header_.entry_count = file_->entry_count;
  return kOk;
}

Error MemoryHost::unlock_header() {
  if (file_->header_lock_owner != owner_) violations.push_back("header unlocked without its lock");
  const Error e = note("unlock_header");
  // Released even when the hook failed the call, so a failed unlock leaves no lock behind.
  file_->header_lock_owner = -1;
  return e == kOk ? kOk : kHeaderUnlockFailed;
}

// Logs directly instead of through `note`, so the hooks can neither fail nor precede this call;
// the same holds for `add_entry_count`.
void MemoryHost::set_root(uint32_t root, bool also_first_leaf) {
  events.push_back("set_root " + std::to_string(root));
  if (file_->header_lock_owner != owner_) violations.push_back("root set without the header lock");
  header_.root_node = root;
  if (also_first_leaf) header_.first_leaf = root;
}

void MemoryHost::add_entry_count(int32_t delta) {
  events.push_back("add_entry_count " + std::to_string(delta));
  if (file_->header_lock_owner != owner_)
    violations.push_back("count changed without the header lock");
  header_.entry_count = static_cast<uint32_t>(static_cast<int64_t>(header_.entry_count) + delta);
}

// The logical end is left out because `allocate_node` has already stored it in the file. On
// failure the file keeps its old fields and `header_` keeps the new ones.
Error MemoryHost::write_header() {
  if (Error e = note("write_header")) return e;
  if (file_->header_lock_owner != owner_) violations.push_back("header written without its lock");
  file_->root_node = header_.root_node;
  file_->first_leaf = header_.first_leaf;
  file_->entry_count = header_.entry_count;
  return kOk;
}

void MemoryHost::reseal(uint32_t position) {
  seal_node(node_bytes(position), layout_.params.node_size);
}

// Growing the file can move its bytes, so the pointer is good only until the next call that
// enlarges it.
uint8_t* MemoryHost::node_bytes(uint32_t position) {
  const size_t end = static_cast<size_t>(position) + layout_.params.node_size;
  if (file_->bytes.size() < end) file_->bytes.resize(end, 0);
  return file_->bytes.data() + position;
}

Error MemoryHost::read_node(uint32_t position, uint8_t* image) {
  if (Error e = note("read " + std::to_string(position))) return e;
  // Without a block prefix, allocation does not extend `bytes`, so reading a newly allocated node
  // at the end before its first write gives a short read.
  if (static_cast<size_t>(position) + layout_.params.node_size > file_->bytes.size())
    return kShortRead;
  std::memcpy(image, file_->bytes.data() + position, layout_.params.node_size);
  return kOk;
}

Error MemoryHost::write_node(uint32_t position, const uint8_t* image) {
  if (Error e = note("write " + std::to_string(position))) return e;
  auto it = file_->node_lock_owner.find(position);
  if (it == file_->node_lock_owner.end() || it->second != owner_)
    violations.push_back("node " + std::to_string(position) + " written without its lock");
  std::memcpy(node_bytes(position), image, layout_.params.node_size);
  return kOk;
}

Error MemoryHost::lock_node(uint32_t position) {
  if (Error e = note("lock " + std::to_string(position))) return e;
  auto it = file_->node_lock_owner.find(position);
  if (it != file_->node_lock_owner.end()) {
    if (it->second == owner_) {
      violations.push_back("node " + std::to_string(position) + " locked twice");
      return kOk;
    }
    return kHeaderLockRefused;
  }
  file_->node_lock_owner[position] = owner_;
  return kOk;
}

// The lock is dropped before `note` runs, so a hook on this event already finds the node free, and
// a failed unlock still releases it.
Error MemoryHost::unlock_node(uint32_t position) {
  auto it = file_->node_lock_owner.find(position);
  if (it == file_->node_lock_owner.end() || it->second != owner_) {
    violations.push_back("node " + std::to_string(position) + " unlocked without its lock");
  } else {
    file_->node_lock_owner.erase(it);
  }
  return note("unlock " + std::to_string(position)) == kOk ? kOk : kHeaderUnlockFailed;
}

// A header lock taken here is kept only if the allocation succeeds and `keep_header_lock` is set;
// a lock the caller brought is never released.
Error MemoryHost::allocate_node(bool header_lock_held, bool keep_header_lock, uint32_t* position) {
  if (header_lock_held != (file_->header_lock_owner == owner_))
    violations.push_back("allocation told the wrong header lock state");
  if (!header_lock_held) {
    if (Error e = lock_header()) return e;
  }
  Error e = note("allocate");
  if (e == kOk && file_->file_start_lock_owner != -1) e = kHeaderLockRefused;
  if (e == kOk) {
    file_->file_start_lock_owner = owner_;
    header_.logical_end = file_->logical_end;
    const uint32_t block = header_.logical_end + 1;
    header_.logical_end += layout_.params.node_size + layout_.block_prefix;
    // Stored at once, so the space stays taken even if the caller's operation fails later.
    file_->logical_end = header_.logical_end;
    if (layout_.block_prefix > 0) {
      if (file_->bytes.size() < static_cast<size_t>(header_.logical_end) + 1)
        file_->bytes.resize(static_cast<size_t>(header_.logical_end) + 1, 0);
      // Taken after the resize, which may have moved the bytes.
      uint8_t* b = file_->bytes.data() + block;
      b[0] = 0xBF;  // node block marker 0xFBBF, total 266, length 256
      b[1] = 0xFB;
      put_le32(b + 2, layout_.params.node_size + layout_.block_prefix);
      put_le32(b + 6, layout_.params.node_size);
    }
    file_->file_start_lock_owner = -1;
    *position = block + layout_.block_prefix;
    events.push_back("allocated " + std::to_string(*position));
  }
  if (!header_lock_held && (e != kOk || !keep_header_lock)) {
    const Error u = unlock_header();
    // An unlock error is reported only if the allocation itself worked; `*position` is then
    // already set.
    if (e == kOk) e = u;
  }
  return e;
}

void MemoryHost::internal_error(int number) {
  events.push_back("internal_error " + std::to_string(number));
  throw InternalErrorStop{number};
}

bool MemoryHost::holds_locks() const {
  if (file_->header_lock_owner == owner_ || file_->file_start_lock_owner == owner_) return true;
  for (const auto& [position, owner] : file_->node_lock_owner) {
    if (owner == owner_) return true;
  }
  return false;
}

// `strncpy` fills a short code with zeros, and an 8-character code gets no terminator. With the
// high byte first, byte order matches numeric order for numbers from 0 up: 255 (00 00 00 FF) sorts
// before 256 (00 00 01 00).
KeyBytes question_key(const char* class_code, int32_t number) {
  KeyBytes k{};
  std::strncpy(reinterpret_cast<char*>(k.data()), class_code, 8);
  put_be32(k.data() + 8, static_cast<uint32_t>(number));
  return k;
}

// Bytes 0 to 3 stay zero, so keys order by size first and then by position.
KeyBytes space_key(uint32_t size, uint32_t position) {
  KeyBytes k{};
  put_be32(k.data() + 4, size);
  put_be32(k.data() + 8, position);
  return k;
}

// Stops with an exception at the first failed add, leaving the earlier keys in the tree. The adds
// also fill the host's `events`.
void add_question_keys(MemoryHost& host, int first, int last) {
  for (int n = first; n <= last; ++n) {
    const KeyBytes k = question_key("TEST101", n);
    const Error e = index_add_key(host, k.data(), static_cast<uint32_t>(100 * n), false);
    if (e != kOk)
      throw std::runtime_error("add of key " + std::to_string(n) + " failed: " + std::to_string(e));
  }
}

}  // namespace store::testing
