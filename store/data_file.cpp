// Blocks of a variable-length data file: best-fit reuse, writing, releasing and reading.

#include "store/internal/data_file.h"

#include <cstring>
#include <utility>
#include <vector>

#include "store/block_format.h"
#include "store/internal/page_cut.h"
#include "store/internal/space_host.h"
#include "store/internal/store_impl.h"

namespace store {

Error StoreImpl::check_position(int file_no, uint32_t position) {
  if (position == 0) return fail(kPositionZero, file_no);
  if (position > header(file_no).logical_end) {
    // Another copy may have grown the file meanwhile.
    if (const Error r = read_header(file_no)) return r;
    if (position > header(file_no).logical_end) return fail(kPositionBeyondEnd, file_no);
  }
  return kOk;
}

Error StoreImpl::read_block_header(int file_no, uint32_t position, BlockHeader* header) {
  uint8_t raw[blk::kHeaderSize];
  if (const Error r = read_at(file_no, position, raw, sizeof raw)) return r;
  *header = BlockHeader::decode(raw);
  if (torn_block_marker(position, header->marker)) header->marker = blk::kFree;
  if (!blk::known_marker(header->marker)) return fail(kBadBlockMarker, file_no);
  return kOk;
}

Error StoreImpl::write_block_header(int file_no, uint32_t position, const BlockHeader& h) {
  uint8_t raw[blk::kHeaderSize];
  h.encode(raw);
  return write_at(file_no, position, raw, sizeof raw);
}

// Raises serial_counter under the header lock, as every allocation does.
Error StoreImpl::bump_serial(int file_no) {
  FileSlot& s = slot(file_no);
  const uint32_t lock = s.rest_pos;
  if (const Error r = lock_header(file_no, lock)) return r;
  Error r = read_header(file_no);
  if (r == kOk) {
    const FileHeader before = s.header;
    if (++s.header.serial_counter == 0) r = fail(kSerialWrapped, file_no);
    if (r == kOk) r = write_header_both(file_no);
    if (r != kOk) s.header = before;
  }
  const Error u = unlock_header(file_no, lock);
  return r != kOk ? r : u;
}

// Best fit through the free-space index. `*position` stays 0 when no recorded block can be had.
Error StoreImpl::reuse_free_block(int file_no, uint32_t needed, uint32_t* position, uint32_t* total,
                                  bool split_held) {
  *position = 0;
  SpaceHost host(*this, file_no);
  FileSlot& s = slot(file_no);
  const uint32_t container = s.header.container_id;
  const SpaceKey first = space_key(container, needed, 0);
  SpaceKey key = first;
  SearchKind kind = SearchKind::kGreaterOrEqual;
  // Emptied leaves stay in the tree, and best fit empties the small end first: a search from
  // the root would walk right across all of them. Where the last allocation found its block
  // is a sound place to begin while nothing has changed the tree since (FileSlot::space_hint).
  SearchStart start;
  const FileSlot::SpaceHint hint = s.space_hint;
  s.space_hint = {};
  bool hint_used = false;
  if (hint.leaf != 0 && key >= hint.low && key <= hint.high) {
    start.leaf = hint.leaf;
    start.usable = [&s, &hint_used, hint] {
      hint_used = s.header.entry_count == hint.entry_count &&
                  s.header.serial_counter == hint.serial_counter;
      return hint_used;
    };
  }
  bool passed_over = false;
  for (;;) {
    SpaceKey found{};
    uint32_t candidate = 0;
    if (const Error r = index_search(host, kind, key.data(), found.data(), &candidate, &start))
      return fail(r, file_no);
    if (candidate == 0 || get_be32(found.data()) != container) return kOk;
    const uint32_t seen_count = s.header.entry_count;
    const uint32_t seen_serial = s.header.serial_counter;
    // The next search, for a key above this one, may begin at the leaf that held it.
    const uint32_t found_leaf = start.found_leaf;
    start.leaf = found_leaf;
    start.usable = nullptr;
    key = found;
    kind = SearchKind::kGreater;
    const bool held_before = locks_.contains(static_cast<int16_t>(file_no), candidate);
    auto let_go = [&] {
      if (!held_before) (void)unlock_block(file_no, candidate);
    };
    const Error locked = lock_block(file_no, candidate);
    if (locked == kRecordLockRefused) {  // another copy holds it: passed over
      passed_over = true;
      continue;
    }
    if (locked != kOk) return locked;
    uint32_t again = 0;
    // A block passed over, or given up on a failure, is let go at once; a failed unlock only
    // leaves this copy's lock on a block nobody else would take anyway until it closes.
    if (const Error r = index_search(host, SearchKind::kEqual, found.data(), nullptr, &again)) {
      let_go();
      return fail(r, file_no);
    }
    if (again != candidate) {
      let_go();  // taken by another copy meanwhile
      passed_over = true;
      continue;
    }
    const uint32_t found_total = get_be32(found.data() + kSpaceKeyTotal);
    const bool hold = split_held && kept_on_write(candidate, found_total, needed,
                                                  s.header.record_length) != found_total;
    if (const Error r = take_free_block(file_no, found.data(), candidate, total, hold)) return r;
    *position = candidate;
    // No key is left from the first search key up to the one just taken, unless one was passed
    // over (it is still there) or another copy changed the tree between the search and the take
    // (the header shows more than this take's one key less and one allocation more).
    // (A count change held back leaves the count as it was.)
    if (!passed_over && s.header.entry_count == seen_count - (hold ? 0u : 1u) &&
        s.header.serial_counter == seen_serial + 1) {
      s.space_hint = {
          found_leaf, first, found, 0, {}, s.header.entry_count, s.header.serial_counter};
      // The hint held and its last key is the one taken: nothing is left up to the earlier
      // hint's end either.
      if (hint_used && found == hint.high && hint.beyond_leaf != 0) {
        s.space_hint.leaf = hint.beyond_leaf;
        s.space_hint.high = hint.beyond_high;
      }
    }
    return kOk;
  }
}

// Takes the locked, recorded free block at `position` out of the free-space index; `*total`
// gets its block_total.
Error StoreImpl::take_free_block(int file_no, const uint8_t* key, uint32_t position,
                                 uint32_t* total, bool hold_count) {
  SpaceHost host(*this, file_no);
  BlockHeader h;
  Error r = read_block_header(file_no, position, &h);
  if (r == kOk && h.marker != blk::kFree && h.marker != blk::kFreeAlt)
    r = fail(kBlockNotFree, file_no);
  host.step_serial_with_count();
  if (hold_count) host.hold_count();
  if (r == kOk && index_delete_key(host, key, position) != kOk)
    r = fail(kFreeKeyDeleteFailed, file_no);
  // On a failure the block is let go; the failure met is the one reported.
  if (r != kOk) {
    (void)unlock_block(file_no, position);
    return r;
  }
  if (!host.serial_stepped() && (r = bump_serial(file_no)) != kOk) {
    // The block goes back to the index, as it was; if even that fails, it is a free block the
    // index does not record: lost to reuse, never read as a record. A count change held back
    // cancels the add's.
    host.carry_count(host.held_count());
    (void)index_add_key(host, key, position, false);
    (void)unlock_block(file_no, position);
    return fail(r, file_no);
  }
  slot(file_no).space_count_held += host.held_count();
  *total = h.total;
  return kOk;
}

void StoreImpl::write_held_space_count(int file_no) {
  FileSlot& s = slot(file_no);
  const int32_t held = std::exchange(s.space_count_held, 0);
  if (held == 0 || !s.is_open()) return;
  // A count that cannot be written lags behind the leaves, a state the store works with.
  SpaceHost host(*this, file_no);
  if (host.lock_header() != kOk) return;
  host.add_entry_count(held);
  (void)host.write_header();
  (void)host.unlock_header();
}

const uint8_t* StoreImpl::block_image(const BlockHeader& h, const void* record,
                                      uint32_t record_length) {
  const size_t size = size_t{blk::kHeaderSize} + record_length;
  if (block_buffer_.size() < size) block_buffer_.resize(size);
  h.encode(block_buffer_.data());
  if (record_length > 0)
    std::memcpy(block_buffer_.data() + blk::kHeaderSize, record, record_length);
  return block_buffer_.data();
}

Error StoreImpl::write_block(int file_no, uint32_t position, const void* record,
                             uint32_t record_length) {
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) return r;
  if (s->mode & kModeReadOnly) return fail(kReadOnly, file_no);
  if (position == 0) return fail(kWriteAtZero, file_no);
  if (record == nullptr) return fail(kNoBuffer, file_no);
  BlockHeader h;
  if (const Error r = read_block_header(file_no, position, &h)) return r;
  return write_block(file_no, position, record, record_length, h.total);
}

Error StoreImpl::write_block(int file_no, uint32_t position, const void* record,
                             uint32_t record_length, uint32_t block_total) {
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) return r;
  if (s->mode & kModeReadOnly) return fail(kReadOnly, file_no);
  if (position == 0) return fail(kWriteAtZero, file_no);
  if (record == nullptr) return fail(kNoBuffer, file_no);
  const BlockHeader h{blk::kActive, block_total, 0};
  const uint64_t needed = uint64_t{record_length} + blk::kHeaderSize;
  if (needed > h.total) return fail(kRecordTooBig, file_no);
  const uint32_t remainder = h.total - static_cast<uint32_t>(needed);
  const bool split = kept_on_write(position, h.total, static_cast<uint32_t>(needed),
                                   s->header.record_length) != h.total;

  // The record goes in first with the block whole; a split then marks the tail, shortens the
  // record's block and records the tail, in that order. A copy that stops (or is killed)
  // between any two of these writes leaves an unsplit block or an unrecorded free tail, never
  // a shortened block followed by bytes that are no block header, and never a tail header
  // written over the bytes of a record still in use.
  const BlockHeader whole{blk::kActive, h.total, record_length};
  const uint8_t* image = block_image(whole, record, record_length);
  if (!crosses_page(position, needed)) {
    if (const Error r = write_at(file_no, position, image, static_cast<uint32_t>(needed))) return r;
  } else {
    // A kill may cut a write across a page boundary (store/internal/page_cut.h), and one cut
    // here would leave the new header over the bytes the block held before. The record goes
    // first, behind the header that still says what the block was (a free block taken out of
    // the index, or an appended one not yet written: never a record in use, as rewrites move
    // records whose bytes cross a page), then the header.
    if (const Error r =
            write_at(file_no, position + blk::kHeaderSize, image + blk::kHeaderSize, record_length))
      return r;
    if (const Error r = write_at(file_no, position, image, blk::kHeaderSize)) return r;
  }
  if (!split) return kOk;

  const uint32_t tail = position + static_cast<uint32_t>(needed);
  const BlockHeader shortened{blk::kActive, static_cast<uint32_t>(needed), record_length};
  const bool tail_written =
      write_block_header(file_no, tail, BlockHeader{blk::kFree, remainder, 0}) == kOk;
  if (tail_written && write_block_header(file_no, position, shortened) == kOk &&
      release_block(file_no, tail) != kOk) {
    // The record is stored; the tail just stays with it, unused, as an unsplit block would.
    // Should even that write fail, the tail is a free block the index does not record: lost
    // to reuse, and still no failure of the record's write.
    (void)write_block_header(file_no, position, whole);
  }
  return kOk;
}

// Looks at the block right behind the block at `position` (`total` bytes). When it is free,
// the two together are at least `at_least` bytes (and no more than a position can reach), its
// record lock can be had and its key is still in the free-space index, the key is deleted and
// `*behind` describes the block, its lock left held for let_go_behind(). Otherwise nothing is
// taken (`behind->position` 0): a refused lock only means no merge. A header that cannot be
// read there, or a key that vanished under the lock, fails the call under BadBehind::kFails
// and is passed over under kPassedOver; a key delete that fails otherwise gives 146.
Error StoreImpl::take_free_behind(int file_no, uint32_t position, uint32_t total, uint64_t at_least,
                                  BadBehind bad, FreeBehind* behind, bool hold_count) {
  *behind = FreeBehind{};
  FileSlot& s = slot(file_no);
  const uint64_t next64 = uint64_t{position} + total;
  if (total < blk::kHeaderSize || next64 > UINT32_MAX) return kOk;
  const auto next = static_cast<uint32_t>(next64);
  if (next > s.header.logical_end && s.takes_locks()) {
    if (const Error r = read_header(file_no)) return r;
  }
  if (next > s.header.logical_end) return kOk;
  BlockHeader nh;
  if (const Error r = read_block_header(file_no, next, &nh)) {
    return bad == BadBehind::kFails ? r : kOk;
  }
  const uint64_t together = uint64_t{total} + nh.total;
  if (nh.marker != blk::kFree || together < at_least || together > UINT32_MAX) return kOk;

  // A block this copy still holds a block lock on needs no new lock.
  const bool held = locks_.contains(static_cast<int16_t>(file_no), next, LockKind::kRecord);
  if (held || lock_record(file_no, next) == kOk) {
    SpaceHost host(*this, file_no);
    const SpaceKey key = space_key(s.header.container_id, nh.total, next);
    uint32_t found = 0;
    if (index_search(host, SearchKind::kEqual, key.data(), nullptr, &found) == kOk &&
        found == next) {
      if (hold_count) host.hold_count();
      const Error deleted = index_delete_key(host, key.data(), next);
      if (deleted == kOk) {
        *behind = FreeBehind{next, nh, key, held, host.held_count()};
        return kOk;
      }
      if (deleted != kDamagedNode && (bad == BadBehind::kFails || deleted != kKeyNotFound)) {
        if (!held) (void)unlock_record(file_no, next);  // the failed delete is reported
        return fail(kFreeKeyDeleteFailed, file_no);
      }
    }
    // Not taken after all: the lock goes again. Failing, it stays on a block this copy does
    // not use, until the file closes.
    if (!held) (void)unlock_record(file_no, next);
  }
  return kOk;
}

// The block behind is part of the block before it now: its own lock goes. A release that fails
// leaves a lock on bytes this copy owns anyway, until the file closes.
void StoreImpl::let_go_behind(int file_no, const FreeBehind& behind) {
  if (behind.lock_was_held) {
    (void)unlock_block(file_no, behind.position);
  } else {
    (void)unlock_record(file_no, behind.position);
  }
}

Error StoreImpl::release_block(int file_no, uint32_t position) {
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) return r;
  if (s->mode & kModeReadOnly) return fail(kReadOnly, file_no);
  if (const Error r = check_position(file_no, position)) return r;
  BlockHeader h;
  if (const Error r = read_block_header(file_no, position, &h)) return r;
  // Node blocks and resource records are never released: a position pointing at one is damage.
  if (h.marker != blk::kActive && h.marker != blk::kFree && h.marker != blk::kFreeAlt)
    return fail(kNotActiveRecord, file_no);

  SpaceHost host(*this, file_no);
  const uint32_t container = s->header.container_id;
  const auto f = static_cast<int16_t>(file_no);
  // Every change this store makes to the free-space tree drops the best-fit hint; when the
  // release turns out to be the only change since, it is carried over below.
  const FileSlot::SpaceHint hint = s->space_hint;
  // The free block behind, merged into this one when it can be had.
  FreeBehind merged;
  // A merge changes block_total; where that field lies across a page boundary a cut could tear
  // it (store/internal/page_cut.h), so the block behind is left as it is.
  const bool total_across_page = crosses_page(uint64_t{position} + blk::kTotal, sizeof(uint32_t));
  if (!total_across_page) {
    // The merged block's key goes in below: the count is written once for both keys.
    if (const Error r =
            take_free_behind(file_no, position, h.total, 0, BadBehind::kFails, &merged, true))
      return r;
  }
  // The count changes held back go into the release's key; what it does not take in (it failed
  // before) stays held for the operation's end.
  const int32_t held_in = std::exchange(s->space_count_held, 0);
  host.carry_count(merged.count_held + held_in);
  struct KeepUntaken {
    SpaceHost& host;
    FileSlot& slot;
    ~KeepUntaken() { slot.space_count_held += host.take_carried(); }
  } keep_untaken{host, *s};
  uint32_t total = h.total;
  if (merged.position != 0) {
    total += merged.header.total;
    let_go_behind(file_no, merged);
  }

  auto undo_merge = [&] {
    if (merged.position != 0) (void)index_add_key(host, merged.key.data(), merged.position, false);
  };
  // A block already marked free as it is now (the tail a split has just written) keeps its bytes.
  const bool marked = h.marker == blk::kFree && h.total == total && h.length == 0;
  if (const Error r =
          marked ? kOk : write_block_header(file_no, position, BlockHeader{blk::kFree, total, 0})) {
    undo_merge();
    return fail(r, file_no);
  }
  const SpaceKey key = space_key(container, total, position);
  uint32_t added_leaf = 0;
  Error added = index_add_key(host, key.data(), position, false, &added_leaf);
  if (added == kDamagedNode && rebuild_space_index(file_no, s->header.root_node) == kOk) {
    // The rebuilt index counts its keys anew: the count changes held back are in it.
    (void)host.take_carried();
    added = index_add_key(host, key.data(), position, false, &added_leaf);
  }
  // The key is there already when a rebuild of the index, by another copy or by this one just
  // now, found the block free in the chain: the block is recorded.
  if (added == kDuplicateKey) added = kOk;
  if (const Error r = added) {
    if (r == kDamagedNode) {
      // A damaged free-space index: the block stays free, unrecorded (space_index_damaged); a
      // count change held back is written as the operation ends.
      if (locks_.contains(f, position)) (void)unlock_block(file_no, position);
      return kOk;
    }
    // Not recorded: the block goes back to what it was, so nothing points at unrecorded space.
    (void)write_block_header(file_no, position, h);
    undo_merge();
    return fail(r, file_no);
  }
  // The tree changed by this release alone (one key deleted when merged, one added; the count
  // change a take held back for it goes in with them): the hint still holds, and when the new
  // key falls in its range the next search begins at its leaf.
  const uint32_t expected_count =
      static_cast<uint32_t>(int64_t{hint.entry_count} + (merged.position != 0 ? 0 : 1) + held_in);
  if (hint.leaf != 0 && added_leaf != 0 && s->header.entry_count == expected_count &&
      s->header.serial_counter == hint.serial_counter) {
    FileSlot::SpaceHint kept = hint;
    kept.entry_count = expected_count;
    if (key >= hint.low && key <= hint.high) {
      kept.beyond_leaf = hint.leaf;
      kept.beyond_high = hint.high;
      kept.leaf = added_leaf;
      kept.high = key;
    }
    s->space_hint = kept;
  }
  // The lock of the copy that took the block; when another copy took it, there is none here.
  if (locks_.contains(f, position)) (void)unlock_block(file_no, position);
  return kOk;
}

Error StoreImpl::read_fixed_part(int file_no, uint32_t position, void* buffer,
                                 BlockHeader* header) {
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) return r;
  if (buffer == nullptr) return fail(kNoBuffer, file_no);
  if (const Error r = check_position(file_no, position)) return r;
  const uint32_t fixed = s->header.record_length;
  std::vector<uint8_t> bytes(blk::kHeaderSize + fixed);
  if (const Error r = read_at(file_no, position, bytes.data(), static_cast<uint32_t>(bytes.size())))
    return r;
  *header = BlockHeader::decode(bytes.data());
  std::memcpy(buffer, bytes.data() + blk::kHeaderSize, fixed);
  return kOk;
}

Error StoreImpl::read_record(int file_no, uint32_t position, void* buffer, uint32_t buffer_size,
                             uint32_t* length) {
  *length = 0;
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) return r;
  if (buffer == nullptr) return fail(kNoBuffer, file_no);
  if (const Error r = check_position(file_no, position)) return r;
  // Another copy may rewrite the record in place while this one reads it, and a read that
  // overlaps that write can return old and new bytes mixed; a header read apart from its
  // record can give the old length over the new bytes. So the header and the record are read
  // in one read, and in a file others may write that read is taken only when the next one
  // agrees with it byte for byte (at most kSettledRecordReads times, then 71 as for a node).
  constexpr int kSettledRecordReads = 16;
  const bool shared = s->takes_locks();
  std::vector<uint8_t> image, again;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kSettledRecordReads) return fail(kNodeUnsettled, file_no);
    BlockHeader h;
    if (const Error r = read_block_header(file_no, position, &h)) return r;
    if (h.length > buffer_size) return fail(kBufferTooSmall, file_no);
    if (h.length == 0) return fail(kRecordMismatch, file_no);
    if (h.marker != blk::kActive) return fail(kNotActiveRecord, file_no);
    const uint32_t size = blk::kHeaderSize + h.length;
    image.resize(size);
    if (const Error r = read_at(file_no, position, image.data(), size)) return r;
    const BlockHeader seen = BlockHeader::decode(image.data());
    if (seen.marker != h.marker || seen.length != h.length) continue;
    if (shared) {
      again.resize(size);
      if (const Error r = read_at(file_no, position, again.data(), size)) return r;
      if (again != image) continue;
    }
    std::memcpy(buffer, image.data() + blk::kHeaderSize, h.length);
    *length = h.length;
    return kOk;
  }
}

}  // namespace store
