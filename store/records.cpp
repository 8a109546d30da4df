// The record operations (add, rewrite, delete, re-read) and the set operations.
//
// Each record operation changes the data file and the index in an order that lets it undo what
// it did when a later step fails: the space and the record first, then the keys; a failure
// removes the keys it added (or adds back the ones it deleted) and releases the space it took.

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "store/internal/data_file.h"
#include "store/internal/index_host.h"
#include "store/internal/page_cut.h"
#include "store/internal/space_host.h"
#include "store/internal/store_impl.h"
#include "store/key.h"

namespace store {

namespace {
using Key = std::vector<uint8_t>;

// The block locks a change takes last as long as the change: whatever path it leaves by, the
// ones still held are let go there (see locks.cpp), and a free-space count change it held back
// for a later step that did not come is written.
class OperationLocks {
 public:
  OperationLocks(StoreImpl& store, int data_no) : store_(store), data_no_(data_no) {}
  // The operation's result is made already: these steps leave what it reports alone.
  ~OperationLocks() { store_.end_operation(data_no_); }
  OperationLocks(const OperationLocks&) = delete;
  OperationLocks& operator=(const OperationLocks&) = delete;

 private:
  StoreImpl& store_;
  int data_no_;
};
}  // namespace

// The open data file `data_no` with its index `data_no + 1`.
Error StoreImpl::data_slot(int data_no, FileSlot** out) {
  if (const Error r = open_slot(data_no, out)) return r;
  if ((*out)->header.file_kind != hdr::kVariableDataFile) return fail(kNotVariableLength, data_no);
  FileSlot* index = nullptr;
  if (const Error r = open_slot(data_no + 1, &index)) return r;
  if (!index->index.defined) return fail(kNotOpen, data_no + 1);
  return kOk;
}

uint32_t StoreImpl::current_position(int data_no) const {
  if (!initialised_ || data_no < 0 || data_no >= slot_count()) return 0;
  const FileSlot& d = slot(data_no);
  if (!d.is_open() || d.header.file_kind != hdr::kVariableDataFile) return 0;
  return d.current_position;
}

// On Linux a deleted file stays usable through its descriptor: what an add, rewrite or delete
// wrote there would be gone when the files are closed, though it was reported done. So every
// change first checks that both files this copy has open still have a name: a file deleted, or
// replaced by another under its name, has none. (A file moved to another name keeps what is
// written to it, and is not reported.) The question goes to the descriptor, not to the name,
// which spares the walk of the path.
Error StoreImpl::files_in_place(int data_no) {
  for (const int file_no : {data_no, data_no + 1}) {
    if (env_->link_count(slot(file_no).fd.get()) == 0) return fail(kFileGone, file_no);
  }
  return kOk;
}

IsamIndexDef StoreImpl::index_definition(int index_no) const {
  const IndexSetup& s = slot(index_no).index;
  return IsamIndexDef{.key_len = s.key_len,
                      .key_kind = s.key_kind,
                      .allow_duplicates = s.allow_duplicates,
                      .skip_null_keys = s.skip_null_keys,
                      .pad_char = s.pad_char,
                      .segment_count = static_cast<int16_t>(s.segments.size()),
                      .segment_defs = s.segments.data(),
                      .index_name = nullptr,
                      .index_file_name = nullptr,
                      .collating_table = nullptr,
                      .pad_byte_source = nullptr};
}

// The key of `record` in index `index_no`; empty when the record has no key there.
Error StoreImpl::key_of(int index_no, const uint8_t* record, uint32_t length, Key* key) {
  const IsamIndexDef def = index_definition(index_no);
  key->assign(static_cast<size_t>(std::max<int16_t>(def.key_len, 0)), 0);
  uint16_t key_length = 0;
  if (const Error r = build_key(def, record, length, key->data(), &key_length)) {
    key->clear();
    return fail(r, index_no);
  }
  key->resize(key_length);
  return kOk;
}

Error StoreImpl::add_key(int index_no, const Key& key, uint32_t position) {
  if (key.empty()) return kOk;
  IndexHost host(*this, index_no);
  if (const Error r = index_add_key(host, key.data(), position, false)) return fail(r, index_no);
  return kOk;
}

// After a failed add of (key, position): an add that stopped after its split was written has
// left the key in the tree without counting it. Such a key is deleted again and the count,
// which the delete lowers, is raised back. False when the key is in the tree and stays there.
bool StoreImpl::undo_added_key(int index_no, const Key& key, uint32_t position) {
  if (key.empty()) return true;
  IndexHost host(*this, index_no);
  uint32_t found = 0;
  if (index_search(host, SearchKind::kEqual, key.data(), nullptr, &found) != kOk ||
      found != position)
    return true;
  if (index_delete_key(host, key.data(), position) != kOk) return false;
  if (host.lock_header() != kOk) return true;
  host.add_entry_count(1);
  // An undo on a path that fails already: a count left one low is a lag the check reports,
  // never a wrong answer.
  (void)host.write_header();
  (void)host.unlock_header();
  return true;
}

Error StoreImpl::delete_key(int index_no, const Key& key, uint32_t position) {
  if (key.empty()) return kOk;
  IndexHost host(*this, index_no);
  if (const Error r = index_delete_key(host, key.data(), position)) return fail(r, index_no);
  return kOk;
}

Error StoreImpl::isam_reread_vrecord(int data_no, void* buffer, int32_t buffer_size) {
  FileSlot* d = nullptr;
  if (const Error r = data_slot(data_no, &d)) return r;
  if (d->current_position == 0) return fail(kNoCurrentRecord, data_no);
  uint32_t length = 0;
  const uint32_t size = buffer_size < 0 ? 0u : static_cast<uint32_t>(buffer_size);
  if (const Error r = read_record(data_no, d->current_position, buffer, size, &length)) {
    // In a file other copies change, the current position may no longer start a block: the
    // question was deleted, its block merged into the free one before it and given to another
    // question. Its bytes then read as an unknown marker or a length no record has, though the
    // file is sound; when the current key no longer leads here, the question was changed by
    // another copy, which is what 160 says.
    if ((r == kBadBlockMarker || r == kBufferTooSmall) && d->takes_locks() &&
        key_moved_away(data_no, d->current_position))
      return fail(kRecordMismatch, data_no);
    return r;
  }
  Key key;
  if (const Error r = key_of(data_no + 1, static_cast<const uint8_t*>(buffer), length, &key))
    return r;
  // Another copy may have deleted the question and its block been given to another one: that
  // record is not the current question.
  const Key& current = slot(data_no + 1).current_key;
  if (!current.empty() && key != current) return fail(kRecordMismatch, data_no);
  slot(data_no + 1).current_key = key;
  return kOk;
}

bool StoreImpl::key_moved_away(int data_no, uint32_t position) {
  const Key& current = slot(data_no + 1).current_key;
  if (current.empty()) return false;
  IndexHost host(*this, data_no + 1);
  uint32_t found = 0;
  const Error r = index_search(host, SearchKind::kEqual, current.data(), nullptr, &found);
  return r == kOk && found != position;
}

Error StoreImpl::check_writable(int data_no, const FileSlot& d) {
  if (d.mode & kModeReadOnly) return fail(kReadOnly, data_no);
  return files_in_place(data_no);
}

Error StoreImpl::check_record(int data_no, const FileSlot& d, const void* record, int32_t length,
                              Key* key) {
  if (length < 0 || static_cast<uint32_t>(length) < d.header.record_length)
    return fail(kRecordTooShort, data_no);
  if (record == nullptr) return fail(kNoBuffer, data_no);
  return key_of(data_no + 1, static_cast<const uint8_t*>(record), static_cast<uint32_t>(length),
                key);
}

Error StoreImpl::isam_add_vrecord(int data_no, const void* record, int32_t length) {
  FileSlot* d = nullptr;
  if (const Error r = data_slot(data_no, &d)) return r;
  const OperationLocks held(*this, data_no);
  if (const Error r = check_writable(data_no, *d)) return r;
  Key key;
  if (const Error r = check_record(data_no, *d, record, length, &key)) return r;
  const auto* rec = static_cast<const uint8_t*>(record);
  const auto len = static_cast<uint32_t>(length);
  const int index_no = data_no + 1;

  uint32_t position = 0;
  uint32_t total = 0;
  bool written = false;
  if (const Error r = allocate_block(data_no, len, &position, &total, rec, &written)) return r;
  Error r = written ? Error{kOk} : write_block(data_no, position, rec, len, total);
  if (r == kOk) {
    r = add_key(index_no, key, position);
    // A key that stays in the tree though its add failed (its count, say, could not be
    // written) leads readers to the question: the add took effect.
    if (r != kOk && !undo_added_key(index_no, key, position)) r = kOk;
  }
  if (r != kOk) {
    // The add's failure is reported; a block that cannot be released stays an unindexed
    // record, lost to reuse.
    (void)release_block(data_no, position);
    return fail(r, data_no);
  }
  d->current_position = position;
  slot(index_no).current_key = key;
  return kOk;
}

Error StoreImpl::isam_delete_vrecord(int data_no) {
  FileSlot* d = nullptr;
  if (const Error r = data_slot(data_no, &d)) return r;
  const OperationLocks held(*this, data_no);
  const uint32_t position = d->current_position;
  if (position == 0) return fail(kNoCurrentRecord, data_no);
  if (const Error r = check_writable(data_no, *d)) return r;
  const int index_no = data_no + 1;
  const Key key = slot(index_no).current_key;
  if (const Error r = delete_key(index_no, key, position)) {
    // A delete whose write of the count failed after the key was taken out has taken effect.
    uint32_t found = 0;
    IndexHost host(*this, index_no);
    if (r != kShortWrite ||
        index_search(host, SearchKind::kEqual, key.data(), nullptr, &found) != kOk ||
        found == position)
      return r;
  }
  if (const Error r = release_block(data_no, position)) {
    // The key goes back and the failure is reported. Should that fail too, the question is
    // gone for every reader: the delete took effect, and its block stays an unindexed record.
    if (add_key(index_no, key, position) == kOk) return fail(r, data_no);
  }
  // The question is gone; the set (a key value) still knows where it stood.
  d->current_position = 0;
  slot(index_no).current_key.clear();
  return kOk;
}

// A rewrite finds the current record, makes room for the new one (in place, grown over the
// free block behind, or moved to a new block written before any key leads there; always moved
// when the bytes written in place would cross a page boundary), switches
// the keys, writes an in-place record, and releases a moved record's old block last. Each step
// that fails takes back the ones before it, in reverse order.
Error StoreImpl::isam_rewrite_vrecord(int data_no, const void* record, int32_t length) {
  FileSlot* d = nullptr;
  if (const Error r = data_slot(data_no, &d)) return r;
  const OperationLocks held(*this, data_no);
  const uint32_t cur = d->current_position;
  if (cur == 0) return fail(kNoCurrentRecord, data_no);
  if (const Error r = check_writable(data_no, *d)) return r;
  Key new_key;
  if (const Error r = check_record(data_no, *d, record, length, &new_key)) return r;
  const auto* rec = static_cast<const uint8_t*>(record);
  const auto len = static_cast<uint32_t>(length);
  const int index_no = data_no + 1;
  const Key old_key = slot(index_no).current_key;

  RewritePlace place;
  place.current = cur;
  if (const Error r = find_current_record(data_no, old_key, &place)) return r;
  const uint64_t needed = uint64_t{len} + blk::kHeaderSize;
  if (needed > UINT32_MAX) return fail(kLengthOverflow, data_no);
  place.chosen = cur;
  place.chosen_total = place.header.total;
  if (crosses_page(cur, needed)) {
    // Written over the old record, a kill could cut the new one at a page boundary and leave
    // its front before the old one's back: the record moves instead (store/internal/page_cut.h).
    if (const Error r = move_to_new_block(data_no, rec, len, &place)) return r;
  } else if (needed > place.header.total) {
    if (const Error r = grow_into_free_behind(data_no, static_cast<uint32_t>(needed), &place))
      return r;
    if (place.grown.position == 0) {
      if (const Error r = move_to_new_block(data_no, rec, len, &place)) return r;
    }
  }

  KeyChange change;
  if (const Error r = switch_keys(index_no, old_key, new_key, place, &change)) {
    undo_switch(index_no, old_key, new_key, place, change);
    undo_room(data_no, place);
    return fail(r, index_no);
  }
  if (!place.moved) {
    if (const Error e = write_in_place(data_no, rec, len, place)) {
      undo_switch(index_no, old_key, new_key, place, change);
      undo_room(data_no, place);
      return fail(e, data_no);
    }
  }
  d->current_position = place.chosen;
  slot(index_no).current_key = new_key;
  // The keys lead to the new record now: the rewrite has taken effect and reports success. An
  // old block that cannot be released stays an unindexed record, lost to reuse.
  if (place.moved) (void)release_block(data_no, cur);
  return kOk;
}

// The current record's block header into `place->header`, once it is known to be the question
// `key` names. Another copy may have deleted the question; its block is not ours to write any
// more (158), nor is it when it has since been given to another question (160).
Error StoreImpl::find_current_record(int data_no, const Key& key, RewritePlace* place) {
  const uint32_t cur = place->current;
  BlockHeader& ch = place->header;
  if (const Error r = read_block_header(data_no, cur, &ch)) return r;
  if (ch.marker != blk::kActive) return fail(kNotActiveRecord, data_no);
  if (key.empty()) return kOk;
  std::vector<uint8_t> fixed(header(data_no).record_length);
  if (ch.length < fixed.size()) return fail(kRecordMismatch, data_no);
  if (const Error r = read_at(data_no, cur + blk::kHeaderSize, fixed.data(),
                              static_cast<uint32_t>(fixed.size())))
    return r;
  Key held;
  if (key_of(data_no + 1, fixed.data(), static_cast<uint32_t>(fixed.size()), &held) != kOk ||
      held != key)
    return fail(kRecordMismatch, data_no);
  return kOk;
}

// The current block grown over the free block behind it, when that is free, makes the block
// `needed` bytes long and can be had; `place->grown` stays empty when it cannot. The grown
// header is written while the block behind is still locked. The count change of the key taken
// out is held back for the operation (FileSlot::space_count_held): the tail the record's write
// splits off the grown block, when it does, puts a key back and cancels it.
Error StoreImpl::grow_into_free_behind(int data_no, uint32_t needed, RewritePlace* place) {
  const BlockHeader& ch = place->header;
  FreeBehind& grown = place->grown;
  if (const Error r = take_free_behind(data_no, place->current, ch.total, needed,
                                       BadBehind::kPassedOver, &grown, true))
    return r;
  if (grown.position == 0) return kOk;
  const uint32_t together = ch.total + grown.header.total;
  const BlockHeader larger{blk::kActive, together, ch.length};
  if (write_block_header(data_no, place->current, larger) != kOk) {
    // The block behind goes back to the index as it was; the failure is the one reported.
    SpaceHost space(*this, data_no);
    space.carry_count(grown.count_held);
    (void)index_add_key(space, grown.key.data(), grown.position, false);
    slot(data_no).space_count_held += space.take_carried();
    if (!grown.lock_was_held) (void)unlock_record(data_no, grown.position);
    grown = FreeBehind{};
    return fail(kFreeKeyDeleteFailed, data_no);
  }
  slot(data_no).space_count_held += grown.count_held;
  // The block behind is part of the current block now, which no other copy takes: its lock goes.
  let_go_behind(data_no, grown);
  place->chosen_total = together;
  return kOk;
}

// A larger block for the new record, written before any key leads there: a copy that stops
// (or is killed) before the keys change leaves the question where it was, whole, and the new
// block as a record no key names.
Error StoreImpl::move_to_new_block(int data_no, const uint8_t* record, uint32_t length,
                                   RewritePlace* place) {
  // An appended block gets the record in the write that makes the block, as an add's does.
  bool written = false;
  if (const Error r =
          allocate_block(data_no, length, &place->chosen, &place->chosen_total, record, &written))
    return r;
  place->moved = true;
  if (written) return kOk;
  if (const Error e = write_block(data_no, place->chosen, record, length, place->chosen_total)) {
    undo_room(data_no, *place);
    return fail(e, data_no);
  }
  return kOk;
}

// Takes back the room a rewrite made. The undos here and in undo_switch run on paths that fail
// already and report that failure; one failing as well leaves space lost to reuse or an
// unindexed record, states the check tells from damage.
void StoreImpl::undo_room(int data_no, const RewritePlace& place) {
  if (place.moved) (void)release_block(data_no, place.chosen);
  if (place.grown.position != 0) {
    // The block behind gets its header back first (a failed write may have run over it),
    // then the record its old size: at no moment does the chain lead to a non-header.
    SpaceHost space(*this, data_no);
    (void)write_block_header(data_no, place.grown.position, place.grown.header);
    (void)write_block_header(data_no, place.current, place.header);
    // The count change held back for its key's delete cancels the add's.
    FileSlot& d = slot(data_no);
    space.carry_count(std::exchange(d.space_count_held, 0));
    (void)index_add_key(space, place.grown.key.data(), place.grown.position, false);
    d.space_count_held += space.take_carried();
  }
}

// The keys: nothing when key and position stay; the position replaced when only it changes;
// else the new key added and the old one deleted.
Error StoreImpl::switch_keys(int index_no, const Key& old_key, const Key& new_key,
                             const RewritePlace& place, KeyChange* change) {
  IndexHost index(*this, index_no);
  if (new_key == old_key) {
    if (place.chosen == place.current || new_key.empty()) return kOk;
    const Error r = index_add_key(index, new_key.data(), place.chosen, true);
    change->replaced = r == kOk;
    return r;
  }
  if (!new_key.empty()) {
    const Error r = index_add_key(index, new_key.data(), place.chosen, false);
    if (r != kOk) {
      (void)undo_added_key(index_no, new_key, place.chosen);  // the failure is reported
      return r;
    }
    change->added = true;
  }
  if (old_key.empty()) return kOk;
  const Error r = index_delete_key(index, old_key.data(), place.current);
  change->deleted = r == kOk;
  return r;
}

void StoreImpl::undo_switch(int index_no, const Key& old_key, const Key& new_key,
                            const RewritePlace& place, const KeyChange& change) {
  IndexHost index(*this, index_no);
  if (change.replaced) (void)index_add_key(index, new_key.data(), place.current, true);
  if (change.added) (void)index_delete_key(index, new_key.data(), place.chosen);
  if (change.deleted) (void)index_add_key(index, old_key.data(), place.current, false);
}

// The new record over the old one, in its block as it is or grown. The old record is kept so
// that a failed write can be taken back: as much of it as the write can reach (the new record
// and the header of a split-off tail), which also bounds the copy when a damaged block header
// claims a length of gigabytes. A failed write puts back the header of the block behind (when
// the block grew over it) and the old bytes.
Error StoreImpl::write_in_place(int data_no, const uint8_t* record, uint32_t length,
                                const RewritePlace& place) {
  const BlockHeader& ch = place.header;
  const uint32_t kept = std::min(
      {ch.length, ch.total - uint32_t{blk::kHeaderSize}, length + uint32_t{blk::kHeaderSize}});
  std::vector<uint8_t> old_bytes(blk::kHeaderSize + kept);
  ch.encode(old_bytes.data());
  if (const Error e =
          read_at(data_no, place.current + blk::kHeaderSize, old_bytes.data() + blk::kHeaderSize,
                  static_cast<uint32_t>(old_bytes.size() - blk::kHeaderSize)))
    return e;
  if (const Error e = write_block(data_no, place.chosen, record, length, place.chosen_total)) {
    if (place.grown.position != 0) {
      (void)write_block_header(data_no, place.grown.position, place.grown.header);
    }
    (void)write_at(data_no, place.current, old_bytes.data(),
                   static_cast<uint32_t>(old_bytes.size()));
    return e;
  }
  return kOk;
}

// ---- set operations ----

Error StoreImpl::start_set(int index_no, const void* target, void* record, int prefix_length,
                           bool last) {
  set_index_ = -1;
  FileSlot* x = nullptr;
  if (const Error r = open_slot(index_no, &x)) return r;
  if (x->header.file_kind != hdr::kIndexFile || !x->index.defined)
    return fail(kBadFileNumber, index_no);
  FileSlot* d = nullptr;
  if (const Error r = data_slot(index_no - 1, &d)) return r;
  const size_t key_length = std::min<size_t>(x->header.key_length, set_key_.size());
  const size_t n = std::clamp<size_t>(prefix_length < 0 ? 0u : static_cast<size_t>(prefix_length),
                                      0, key_length);
  if ((target == nullptr && n > 0) || record == nullptr) return fail(kNoBuffer, index_no);
  if (n > 0) std::memcpy(set_key_.data(), target, n);
  std::memset(set_key_.data() + n, last ? 0xFF : 0x00, key_length - n);
  set_prefix_length_ = static_cast<uint16_t>(n);
  IndexHost host(*this, index_no);
  std::array<uint8_t, 256> found{};
  uint32_t position = 0;
  const SearchKind kind = last ? SearchKind::kLessOrEqual : SearchKind::kGreaterOrEqual;
  if (const Error r = index_search(host, kind, set_key_.data(), found.data(), &position))
    return fail(r, index_no);
  return finish_set(index_no, position, found.data(), record);
}

Error StoreImpl::finish_set(int index_no, uint32_t position, const uint8_t* found, void* record) {
  const size_t key_length = std::min<size_t>(header(index_no).key_length, set_key_.size());
  const size_t n = set_prefix_length_;
  if (position == 0 || std::memcmp(found, set_key_.data(), n) != 0)
    return fail(kNotFound, index_no);
  // The set moves to the found key before the record is read: a failed read leaves it there.
  set_index_ = index_no;
  std::memcpy(set_key_.data() + n, found + n, key_length - n);

  const int data_no = index_no - 1;
  const uint16_t fixed = header(data_no).record_length;
  std::vector<uint8_t> bytes(fixed);
  BlockHeader h;
  if (const Error r = read_fixed_part(data_no, position, bytes.data(), &h)) return r;
  std::memcpy(record, bytes.data(), fixed);
  if (h.marker != blk::kActive || h.length == 0) return fail(kRecordMismatch, data_no);
  Key key;
  if (key_of(index_no, bytes.data(), fixed, &key) != kOk) return fail(kRecordMismatch, data_no);
  // With duplicates the key's last 4 bytes are the position, which the built key lacks.
  const size_t compared = slot(index_no).index.allow_duplicates ? key_length - 4 : key_length;
  if (key.size() != key_length || std::memcmp(key.data(), found, compared) != 0)
    return fail(kRecordMismatch, data_no);
  slot(data_no).current_position = position;
  slot(index_no).current_key = key;
  return kOk;
}

Error StoreImpl::isam_first_in_set(int index_no, const void* target, void* record,
                                   int prefix_length) {
  return start_set(index_no, target, record, prefix_length, false);
}

Error StoreImpl::isam_last_in_set(int index_no, const void* target, void* record,
                                  int prefix_length) {
  return start_set(index_no, target, record, prefix_length, true);
}

Error StoreImpl::isam_next_in_set(int index_no, void* record) {
  if (set_index_ < 0 || set_index_ != index_no) return fail(kNoCurrentSet, index_no);
  if (record == nullptr) return fail(kNoBuffer, index_no);
  IndexHost host(*this, index_no);
  std::array<uint8_t, 256> found{};
  uint32_t position = 0;
  if (const Error r =
          index_search(host, SearchKind::kGreater, set_key_.data(), found.data(), &position))
    return fail(r, index_no);
  return finish_set(index_no, position, found.data(), record);
}

Error StoreImpl::isam_prev_in_set(int index_no, void* record) {
  if (set_index_ < 0 || set_index_ != index_no) return fail(kNoCurrentSet, index_no);
  if (record == nullptr) return fail(kNoBuffer, index_no);
  IndexHost host(*this, index_no);
  std::array<uint8_t, 256> found{};
  uint32_t position = 0;
  if (const Error r =
          index_search(host, SearchKind::kLess, set_key_.data(), found.data(), &position))
    return fail(r, index_no);
  return finish_set(index_no, position, found.data(), record);
}

}  // namespace store
