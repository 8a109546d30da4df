// Tree hosts over the store's real files: a tree (store/tree.h) living in one open file of a
// store (a StoreImpl).
//
// `FileTreeHost` holds what both trees of a file set share. The tree's header fields are the
// file slot's header copy; the header lock is the lock byte of the header rest and every lock
// of it re-reads the header from the file; node locks are header-kind locks (with retries) on
// the node's position; node allocation takes the header lock (unless the caller holds it),
// then the file-start lock with a re-read, grows the file at its logical end and writes the
// header prefix before letting the locks go. A file opened shared (or read-only, when others
// may write it) reads its header before each tree entry and every node at each use.
//
// `IndexHost` is the index file: node images of node_size bytes taken at the logical end, so
// the node's position is the new space's position. The node area is written (as zeros) before
// the header prefix claims it, as the free-space index writes its node blocks: a kill or a full
// disk between the two leaves an unlinked node area, never a logical end past the file's last
// byte.
//
// A host borrows the StoreImpl and the file number; it owns nothing. The file must stay open for
// the host's lifetime, and the host is used from the store's one thread.
#pragma once

#include <cstdint>

#include "store/tree.h"

namespace store {

class StoreImpl;

class FileTreeHost : public TreeHost {
 public:
  FileTreeHost(StoreImpl& store, int file_no) : store_(store), file_no_(file_no) {}

  TreeParams params() override;
  NodePool& pool() override;
  Error refresh_header() override;
  uint32_t root_node() override;
  uint32_t first_leaf() override;
  uint32_t entry_count() override;
  uint32_t logical_end() override;
  Error lock_header() override;
  Error unlock_header() override;
  void set_root(uint32_t root, bool also_first_leaf) override;
  void add_entry_count(int32_t delta) override;
  Error write_header() override;
  Error read_node(uint32_t position, uint8_t* image) override;
  std::optional<bool> node_unchanged(uint32_t position, const uint8_t* image) override;
  Error write_node(uint32_t position, const uint8_t* image) override;
  Error lock_node(uint32_t position) override;
  Error unlock_node(uint32_t position) override;
  void settle_pause(int attempt) override;
  Error allocate_node(bool header_lock_held, bool keep_header_lock, uint32_t* position) override;
  [[noreturn]] void internal_error(int number) override;

  int file_no() const { return file_no_; }

 protected:
  // Bytes of block header in front of each node image (0 in an index file).
  virtual uint32_t node_prefix() const = 0;
  // Called with both locks held after the space for a node was taken at `block`; writes what
  // must be in the file before other copies may see the space.
  virtual Error mark_node_space(uint32_t block) = 0;

  StoreImpl& store_;
  int file_no_;
};

class IndexHost final : public FileTreeHost {
 public:
  using FileTreeHost::FileTreeHost;

 protected:
  uint32_t node_prefix() const override { return 0; }
  Error mark_node_space(uint32_t block) override;
};

}  // namespace store
