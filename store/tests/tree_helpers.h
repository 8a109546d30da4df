// In-memory tree hosts for the tree tests.
//
// A MemoryFile is the bytes and the tree header of one file as every copy of the program sees
// it, with the lock bytes held by each copy. A MemoryHost is one copy's view of it: its own
// in-memory header (re-read from the file only where the store re-reads it), its own node
// pool, a log of every call the tree makes, and hooks to fail a call or to let another copy
// act just before it. It keeps the rules of the header discipline and flags breaches in
// `violations`: a header field changed without the header lock, a lock taken twice, an unlock
// of a lock not held.
//
// Two layouts: the index file (header area and resource anchor before the first node, so the
// first node lands at 1024) and the data file's free-space index (256-byte nodes with
// duplicates, each node in a 266-byte block whose image starts 10 bytes in).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/node_pool.h"
#include "store/tree.h"

namespace store::testing {

// What the test host's internal-error stop throws, so a test can see the number.
struct InternalErrorStop {
  int number;
};

struct MemoryFile {
  std::vector<uint8_t> bytes;
  uint32_t logical_end = 0;
  uint32_t root_node = 0;
  uint32_t first_leaf = 0;
  uint32_t entry_count = 0;
  int header_lock_owner = -1;
  int file_start_lock_owner = -1;
  std::map<uint32_t, int> node_lock_owner;
};

struct HostLayout {
  TreeParams params;
  uint32_t initial_logical_end = 0;
  uint32_t block_prefix = 0;  // bytes of block header before each node image
  size_t pool_buffers = 6;
};

// The question index file: 512-byte nodes, 12-byte unique keys, logical end 1023.
HostLayout index_file_layout(bool shared = true);
// The data file's free-space index: 256-byte nodes in 266-byte blocks, duplicates.
HostLayout free_space_layout(bool shared = true);

class MemoryHost : public TreeHost {
 public:
  MemoryHost(std::shared_ptr<MemoryFile> file, HostLayout layout, int owner = 0);
  explicit MemoryHost(HostLayout layout);

  TreeParams params() override { return layout_.params; }
  NodePool& pool() override { return pool_; }
  Error refresh_header() override;
  uint32_t root_node() override { return header_.root_node; }
  uint32_t first_leaf() override { return header_.first_leaf; }
  uint32_t entry_count() override { return header_.entry_count; }
  uint32_t logical_end() override { return header_.logical_end; }
  Error lock_header() override;
  Error unlock_header() override;
  void set_root(uint32_t root, bool also_first_leaf) override;
  void add_entry_count(int32_t delta) override;
  Error write_header() override;
  Error read_node(uint32_t position, uint8_t* image) override;
  Error write_node(uint32_t position, const uint8_t* image) override;
  Error lock_node(uint32_t position) override;
  Error unlock_node(uint32_t position) override;
  Error allocate_node(bool header_lock_held, bool keep_header_lock, uint32_t* position) override;
  [[noreturn]] void internal_error(int number) override;

  MemoryFile& file() { return *file_; }
  std::shared_ptr<MemoryFile> shared_file() { return file_; }
  // The node image at `position` in the file (grows the file if needed).
  uint8_t* node_bytes(uint32_t position);
  // Seals the node image at `position` again after a test changed it: a damaged node written
  // whole, as opposed to one whose write was cut.
  void reseal(uint32_t position);
  // True while this copy holds any node, header or file-start lock.
  bool holds_locks() const;

  // Every call, as "verb position" ("lock 1024", "write 1536", "lock_header", ...).
  std::vector<std::string> events;
  std::vector<std::string> violations;
  // Consulted before each call with its event text; a nonzero result fails the call with it.
  std::function<int16_t(const std::string&)> fail;
  // Run before each call with its event text (for another copy to act in between).
  std::function<void(const std::string&)> before;

 private:
  Error note(const std::string& event);

  std::shared_ptr<MemoryFile> file_;
  HostLayout layout_;
  int owner_;
  NodePool pool_;
  MemoryFile header_;  // this copy's in-memory header fields (bytes unused)
};

using KeyBytes = std::array<uint8_t, 12>;

// Question key: class code NUL-padded to 8 bytes, then the number most significant byte first.
KeyBytes question_key(const char* class_code, int32_t number);
// Space key: container 0, block size and position, all most significant byte first.
KeyBytes space_key(uint32_t size, uint32_t position);

// Index-file keys 1..count of class "TEST101" added in order with record position 100 * n.
void add_question_keys(MemoryHost& host, int first, int last);

}  // namespace store::testing
