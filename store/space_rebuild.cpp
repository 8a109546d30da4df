// The store's own rebuild of a torn free-space index from the chain of blocks.
//
// The free-space index only repeats what the chain says (every free block, its size), so when
// a node of it fails its seal or cannot be used (a node write cut by a kill), a writer builds
// a new tree over the chain's free blocks and switches to it. The order makes a kill at any
// moment harmless:
//   1. the header lock and the file-start lock (what every append and every node allocation
//      takes: the chain cannot grow meanwhile), and a re-read of the header; when its root is
//      no longer the one the damage was met under, another copy rebuilt it already;
//   2. the chain walked; every free block's block lock taken (a block another copy holds is
//      being taken or merged by it and is left out, as is a free block right before one);
//   3. the new tree's nodes written as fresh node blocks behind logical_end, where no copy
//      looks yet;
//   4. one header write (within the first page: never cut) that takes in the node blocks and
//      switches root_node, first_leaf and entry_count, and raises serial_counter so that every
//      copy's best-fit hint is dropped;
//   5. the locks let go.
// A kill before 4 leaves the old, torn index (found and rebuilt again next time) and bytes past
// logical_end that the next append writes over. The old node blocks are never given back (node
// blocks never are): a copy that read the old root before the switch may still be on its way
// through them, and whatever it writes there is lost to the new tree. A lost key leaves a free
// block unrecorded; a lost delete is of a block whose lock that copy held, which step 2 left
// out; an add of a block the new tree records already finds it there (release_block takes that
// as recorded). Entry counts that such copies change afterwards lag, as after a kill.

#include <algorithm>
#include <vector>

#include "store/block_format.h"
#include "store/internal/space_host.h"
#include "store/internal/store_impl.h"
#include "store/raw_file_set.h"
#include "store/tree_build.h"
#include "store/tree_format.h"

namespace store {

Error StoreImpl::rebuild_space_index(int file_no, uint32_t seen_root) {
  FileSlot& s = slot(file_no);
  if (s.mode & kModeReadOnly) return fail(kReadOnly, file_no);
  const auto f = static_cast<int16_t>(file_no);
  const uint32_t header_lock = s.rest_pos, start_lock = s.header_pos;
  if (const Error r = lock_header(file_no, header_lock)) return r;
  std::vector<uint32_t> taken;  // block locks this rebuild took
  bool start_locked = false;
  const FileHeader before = s.header;
  // Every way out lets the locks go; a failure comes back with the header as the file has it.
  auto finish_with = [&](Error r) {
    if (r != kOk) s.header = before;
    for (const uint32_t p : taken) (void)unlock_record(file_no, p);
    if (start_locked) (void)unlock_header(file_no, start_lock);
    const Error u = unlock_header(file_no, header_lock);
    return r != kOk ? r : u;
  };
  Error r = lock_header(file_no, start_lock);
  start_locked = r == kOk;
  if (r == kOk) r = read_header(file_no);
  if (r != kOk) return finish_with(r);
  if (s.header.root_node != seen_root) return finish_with(kOk);
  const FileHeader at_start = s.header;
  const TreeParams params = tree_params(at_start);
  if (!tree_params_valid(params)) return finish_with(fail(kBadHeader, file_no));

  // The free blocks to record, and which blocks another copy holds.
  struct Free {
    uint32_t position, total;
    bool held_elsewhere;
  };
  std::vector<Free> frees;
  const uint64_t end = uint64_t{at_start.logical_end} + 1;
  for (uint64_t pos = first_block_position(at_start.node_size); pos < end;) {
    BlockHeader b;
    const auto at = static_cast<uint32_t>(pos);
    if (const Error e = read_block_header(file_no, at, &b)) return finish_with(e);
    if (b.total < blk::kHeaderSize) return finish_with(fail(kBadBlockMarker, file_no));
    if (b.marker == blk::kFree || b.marker == blk::kFreeAlt) {
      bool elsewhere = false;
      if (!locks_.contains(f, at, LockKind::kRecord)) {
        elsewhere = lock_record(file_no, at) != kOk;
        if (!elsewhere) taken.push_back(at);
      }
      frees.push_back({at, b.total, elsewhere});
    }
    pos += b.total;
  }
  std::vector<std::vector<uint8_t>> entries;
  for (size_t i = 0; i < frees.size(); ++i) {
    const Free& b = frees[i];
    const bool next_held = i + 1 < frees.size() && frees[i + 1].held_elsewhere &&
                           uint64_t{b.position} + b.total == frees[i + 1].position;
    if (!b.held_elsewhere && !next_held)
      entries.push_back(space_entry(at_start.container_id, b.total, b.position));
  }

  std::sort(entries.begin(), entries.end());  // space keys order by size, then position

  const uint32_t node_block = params.node_size + static_cast<uint32_t>(blk::kHeaderSize);
  const auto first_new = static_cast<uint32_t>(end);
  const BuiltTree tree = build_tree(params, entries, [&](size_t i) {
    return first_new + static_cast<uint32_t>(i) * node_block +
           static_cast<uint32_t>(blk::kHeaderSize);
  });
  if (!tree.images.empty()) {
    const uint64_t bytes = uint64_t{node_block} * tree.images.size();
    if (bytes > UINT32_MAX) return finish_with(fail(kFileTooLarge, file_no));
    uint32_t at = 0;
    if (const Error e = extend_file(file_no, static_cast<uint32_t>(bytes), &at))
      return finish_with(e);
    std::vector<uint8_t> blocks(bytes);
    for (size_t i = 0; i < tree.images.size(); ++i) {
      uint8_t* b = blocks.data() + i * node_block;
      BlockHeader{blk::kNode, node_block, params.node_size}.encode(b);
      std::copy(tree.images[i].begin(), tree.images[i].end(), b + blk::kHeaderSize);
    }
    if (const Error e = write_at(file_no, at, blocks.data(), static_cast<uint32_t>(bytes)))
      return finish_with(e);
  }
  s.header.root_node = tree.root;
  s.header.first_leaf = tree.first_leaf;
  s.header.entry_count = tree.entry_count;
  if (++s.header.serial_counter == 0) return finish_with(fail(kSerialWrapped, file_no));
  if (const Error e = write_header_both(file_no)) return finish_with(e);
  s.space_hint = {};
  return finish_with(kOk);
}

}  // namespace store
