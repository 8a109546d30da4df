#include "store/internal/space_host.h"

#include <vector>

#include "store/block_format.h"
#include "store/byte_order.h"
#include "store/internal/store_impl.h"
#include "store/tree_format.h"

namespace store {

SpaceKey space_key(uint32_t container_id, uint32_t block_total, uint32_t position) {
  SpaceKey k{};
  put_be32(k.data() + kSpaceKeyContainer, container_id);
  put_be32(k.data() + kSpaceKeyTotal, block_total);
  put_be32(k.data() + kSpaceKeyPosition, position);
  return k;
}

Error SpaceHost::lock_node(uint32_t position) {
  store_.slot(file_no_).space_hint = {};
  return FileTreeHost::lock_node(position);
}

void SpaceHost::add_entry_count(int32_t delta) {
  FileTreeHost::add_entry_count(delta);
  if (!serial_pending_) return;
  serial_pending_ = false;
  FileHeader& h = store_.header(file_no_);
  if (h.serial_counter == UINT32_MAX) return;  // left to bump_serial, which reports the wrap
  ++h.serial_counter;
  serial_stepped_ = true;
}

bool SpaceHost::count_to_write(int32_t* delta) {
  if (hold_) {
    hold_ = false;
    held_ += *delta;
    return false;
  }
  *delta += carried_;
  carried_ = 0;
  return *delta != 0 || serial_pending_;
}

// serial_counter lies in the header rest as well; a stepped serial writes both halves, as
// bump_serial does, so the header ends as the two writes in turn would leave it.
Error SpaceHost::write_header() {
  if (serial_stepped_) return store_.write_header_both(file_no_);
  return FileTreeHost::write_header();
}

// The whole node block is written at once (its image as zeros until the tree writes it), so
// the file holds every byte up to its logical end even when the tree gives up before its
// first write of the node.
Error SpaceHost::mark_node_space(uint32_t block) {
  const uint16_t node_size = store_.header(file_no_).node_size;
  std::vector<uint8_t> bytes(blk::kHeaderSize + node_size, 0);
  BlockHeader{blk::kNode, static_cast<uint32_t>(blk::kHeaderSize + node_size), node_size}.encode(
      bytes.data());
  return store_.write_at(file_no_, block, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace store
