// One entry of the store's file table: an open data or index file (or a slot reserved for an
// index member) with its descriptor, header copy and per-file state.
//
// The owning StoreImpl creates the table at initialisation and frees it at shutdown. A slot's
// number is the file number. The slot owns its descriptor (closed when the slot is freed or
// destroyed) and every buffer in it. Fields below the "state of the store operations" line are
// filled by the record, key and set operations; opening, creation and closing only reset them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "store/env.h"
#include "store/file_def.h"
#include "store/file_header.h"
#include "store/internal/file_map.h"

namespace store {

// There is no temporarily-closed state: the store never closes a descriptor behind the caller's
// back (see file_layer notes in store.h).
enum class SlotState : uint8_t { kFree, kOpen, kReserved };

// A copy of one index definition, kept while the file set is open.
struct IndexSetup {
  bool defined = false;
  int16_t key_len = 0;
  int16_t key_kind = 0;
  int16_t allow_duplicates = 0;
  int16_t skip_null_keys = 0;
  int16_t pad_char = 0;
  std::vector<IsamKeySegment> segments;
  std::string index_name;
};

struct FileSlot {
  SlotState state = SlotState::kFree;
  UniqueFd fd;
  std::string name;
  uint16_t mode = 0;        // the mode the file is open with (0 for an exclusive creation)
  FileHeader header;        // copy of the file's header; see StoreImpl::read_header
  uint32_t header_pos = 0;  // position of the header in the file
  uint32_t rest_pos = 12;   // position of the header rest
  int lock_count = 0;       // byte locks held through this descriptor
  // The descriptor holds the writer byte exclusively (store/file_system.h): its writes are
  // synced before it closes.
  bool sole_writer = false;
  // A change of the free-space index's count held back by this operation, for the next release
  // to write with its own (see StoreImpl::reuse_free_block); 0 between operations.
  int32_t space_count_held = 0;
  int16_t owner = -1;  // for a reserved member slot: the file that holds the member
  // Reads go through this mapping of the descriptor when it is active (made at the first read
  // after the slot opened; see file_map.h); declared after `fd`, so it is unmapped first.
  FileMap map;
  bool map_tried = false;

  // Three key-length buffers for the tree of this file.
  std::array<std::vector<uint8_t>, 3> key_buffers;
  // The item an open looked up in the file's directory, if any.
  std::vector<uint8_t> cached_item;

  // --- state of the store operations ---
  // Data file: position of the current question (0 = none), the field names of the definition.
  uint32_t current_position = 0;
  std::string first_field;
  std::string last_field;
  // Index: its definition and the current key (empty: none, or the question has no key in it).
  IndexSetup index;
  std::vector<uint8_t> current_key;
  // Data file: where this store's next best-fit search may begin (`leaf`, 0: no hint). The
  // free-space tree holds no key from `low` up to (not including) `high`, and `leaf`'s lower
  // bound is not above `high`, as long as nobody changed the tree since: its header still
  // shows `entry_count` and `serial_counter` as this store left them, and this store changed
  // nothing in it since (every node lock this store takes in that tree drops the hint, and a
  // release puts it back when it was the only change). Set by an allocation that took the
  // first key not below `low` (then `high`, held in `leaf`). When a release put a key into the
  // range, `high` is that key, and `beyond_leaf` (0: none) and `beyond_high` are the hint as it
  // was before: no key lies between `high` and `beyond_high` either, so once `high` is taken
  // the next search may begin at `beyond_leaf`.
  struct SpaceHint {
    uint32_t leaf = 0;
    std::array<uint8_t, 12> low{};
    std::array<uint8_t, 12> high{};
    uint32_t beyond_leaf = 0;
    std::array<uint8_t, 12> beyond_high{};
    uint32_t entry_count = 0;
    uint32_t serial_counter = 0;
  };
  SpaceHint space_hint;

  bool is_open() const { return state == SlotState::kOpen; }
  // Files opened shared or read-only take locks; exclusive ones need none.
  bool takes_locks() const { return (mode & (kModeShared | kModeReadOnly)) != 0; }
};

}  // namespace store
