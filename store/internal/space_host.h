// The tree host of a variable-length data file's free-space index.
//
// The free-space index keeps its nodes inside the data file itself: each node is a block with
// marker 0xFBBF, block_total 266 and block_length 256, taken at the data file's logical end and
// never given back; the node's position (in parent entries, root_node and first_leaf) is the
// position of its image, 10 bytes behind the block's start. The block header is written while
// the allocation still holds the header and file-start locks, so the chain of blocks never
// shows a gap to another copy.
//
// Space keys (12 bytes, compared as unsigned bytes): container_id, block_total and block
// position, each most significant byte first. The tree keeps duplicates, so it writes the
// position into the last 4 bytes itself.
//
// Borrows the StoreImpl and the data file's number, like every FileTreeHost.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "store/internal/index_host.h"
#include "store/tree_format.h"

namespace store {

using SpaceKey = std::array<uint8_t, kSpaceKeyLength>;

SpaceKey space_key(uint32_t container_id, uint32_t block_total, uint32_t position);

class SpaceHost final : public FileTreeHost {
 public:
  using FileTreeHost::FileTreeHost;

  static constexpr uint32_t kNodeBlockTotal = 266;

  // Drops the store's best-fit hint (FileSlot::space_hint) first: this store is about to change
  // the tree.
  Error lock_node(uint32_t position) override;

  // The next change of the key count (a free block taken out of the index for reuse) also
  // raises serial_counter, the step every allocation makes, in the same header lock and the
  // same header write. serial_stepped() tells whether it did: it does not when the counter
  // would wrap, or the count was never changed.
  void step_serial_with_count() { serial_pending_ = true; }
  bool serial_stepped() const { return serial_stepped_; }
  void add_entry_count(int32_t delta) override;
  Error write_header() override;

  // A release merging the free block behind deletes that block's key and adds the merged one:
  // the two count changes cancel. hold_count() holds the next count change back (held_count()
  // says what was held); carry_count() gives a held change to the host of the next change, which
  // writes the two as one, and nothing when they cancel. Meanwhile the count on the disk lags by
  // the held change, as after an operation stopped between its leaf and its count.
  void hold_count() { hold_ = true; }
  int32_t held_count() const { return held_; }
  void carry_count(int32_t delta) { carried_ += delta; }
  // The carried change no count change has taken in yet, handed back.
  int32_t take_carried() { return std::exchange(carried_, 0); }
  bool count_to_write(int32_t* delta) override;

 protected:
  uint32_t node_prefix() const override { return 10; }
  Error mark_node_space(uint32_t block) override;

 private:
  bool serial_pending_ = false;
  bool serial_stepped_ = false;
  bool hold_ = false;
  int32_t held_ = 0;
  int32_t carried_ = 0;
};

}  // namespace store
