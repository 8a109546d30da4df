#include "store/internal/index_host.h"

#include <vector>

#include "store/internal/store_impl.h"
#include "store/raw_file_set.h"

namespace store {

TreeParams FileTreeHost::params() {
  const FileSlot& s = store_.slot(file_no_);
  TreeParams p = tree_params(s.header);
  p.file_number = static_cast<int16_t>(file_no_);
  // Whoever may share the file may change it: its nodes are read at every use.
  p.shared = s.takes_locks();
  return p;
}

NodePool& FileTreeHost::pool() {
  return store_.node_pool();
}

Error FileTreeHost::refresh_header() {
  if (!store_.slot(file_no_).takes_locks()) return kOk;
  return store_.read_header(file_no_);
}

uint32_t FileTreeHost::root_node() {
  return store_.header(file_no_).root_node;
}
uint32_t FileTreeHost::first_leaf() {
  return store_.header(file_no_).first_leaf;
}
uint32_t FileTreeHost::entry_count() {
  return store_.header(file_no_).entry_count;
}
uint32_t FileTreeHost::logical_end() {
  return store_.header(file_no_).logical_end;
}

Error FileTreeHost::lock_header() {
  const uint32_t lock = store_.slot(file_no_).rest_pos;
  if (const Error e = store_.lock_header(file_no_, lock)) return e;
  if (const Error e = store_.read_header(file_no_)) {
    (void)store_.unlock_header(file_no_, lock);  // the read's failure is the one to report
    return e;
  }
  return kOk;
}

Error FileTreeHost::unlock_header() {
  return store_.unlock_header(file_no_, store_.slot(file_no_).rest_pos);
}

void FileTreeHost::set_root(uint32_t root, bool also_first_leaf) {
  FileHeader& h = store_.header(file_no_);
  h.root_node = root;
  if (also_first_leaf) h.first_leaf = root;
}

void FileTreeHost::add_entry_count(int32_t delta) {
  FileHeader& h = store_.header(file_no_);
  h.entry_count = static_cast<uint32_t>(static_cast<int64_t>(h.entry_count) + delta);
}

// root_node, entry_count and first_leaf all lie in the header rest.
Error FileTreeHost::write_header() {
  return store_.write_header_rest(file_no_);
}

Error FileTreeHost::read_node(uint32_t position, uint8_t* image) {
  return store_.read_at(file_no_, position, image, store_.header(file_no_).node_size);
}

std::optional<bool> FileTreeHost::node_unchanged(uint32_t position, const uint8_t* image) {
  return store_.same_at(file_no_, position, image, store_.header(file_no_).node_size);
}

Error FileTreeHost::write_node(uint32_t position, const uint8_t* image) {
  return store_.write_at(file_no_, position, image, store_.header(file_no_).node_size);
}

Error FileTreeHost::lock_node(uint32_t position) {
  return store_.lock_header(file_no_, position);
}

Error FileTreeHost::unlock_node(uint32_t position) {
  return store_.unlock_header(file_no_, position);
}

void FileTreeHost::settle_pause(int attempt) {
  store_.env()->settle_pause(attempt);
}

Error FileTreeHost::allocate_node(bool header_lock_held, bool keep_header_lock,
                                  uint32_t* position) {
  *position = 0;
  FileSlot& s = store_.slot(file_no_);
  if (!header_lock_held) {
    if (const Error e = lock_header()) return e;
  }
  // On the failure paths below: the failure that sent us there is the one reported, so an
  // unlock failing as well is dropped.
  auto let_header_go = [&] {
    if (!header_lock_held) (void)unlock_header();
  };
  const uint32_t file_start = s.header_pos;
  Error e = store_.lock_header(file_no_, file_start);
  if (e == 0) e = store_.read_header(file_no_);
  if (e != 0) {
    (void)store_.unlock_header(file_no_, file_start);
    let_header_go();
    return e;
  }
  const FileHeader before = s.header;
  uint32_t block = 0;
  e = store_.extend_file(file_no_, store_.header(file_no_).node_size + node_prefix(), &block);
  if (e == 0) e = mark_node_space(block);
  if (e == 0) e = store_.write_header_prefix(file_no_);
  if (e != 0) {
    // Nothing was taken: the in-memory header goes back to what the file holds.
    s.header = before;
    (void)store_.unlock_header(file_no_, file_start);
    let_header_go();
    return e;
  }
  e = store_.unlock_header(file_no_, file_start);
  if (!header_lock_held && (e != 0 || !keep_header_lock)) {
    const Error u = unlock_header();
    if (e == 0) e = u;
  }
  if (e != 0) return e;
  *position = block + node_prefix();
  return kOk;
}

// The whole node area at once, as zeros until the tree writes its image: the file then holds
// every byte up to its logical end before the header says so, even when the disk is full or
// the tree gives up before its first write of the node. A 512-byte area from 1024 on never
// crosses a page boundary, so a kill cannot cut the write.
Error IndexHost::mark_node_space(uint32_t block) {
  const std::vector<uint8_t> zeros(store_.header(file_no_).node_size, 0);
  return store_.write_at(file_no_, block, zeros.data(), static_cast<uint32_t>(zeros.size()));
}

void FileTreeHost::internal_error(int number) {
  store_.stop(number);
}

}  // namespace store
