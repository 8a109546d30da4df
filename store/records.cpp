// The record operations (add, rewrite, delete, re-read) and the set operations.
//
// Each record operation changes the data file and the index in an order that lets it undo what
// it did when a later step fails: the space and the record first, then the keys; a failure
// removes the keys it added (or adds back the ones it deleted) and releases the space it took.

#include <algorithm>
#include <cstring>
#include <vector>

#include "store/index_host.h"
#include "store/key.h"
#include "store/space_host.h"
#include "store/store.h"

namespace store {

namespace {
using Key = std::vector<uint8_t>;
}  // namespace

// The open data file `data_no` with its index `data_no + 1`.
Error Store::data_slot(int data_no, FileSlot** out) {
  if (const Error r = open_slot(data_no, out)) return r;
  if ((*out)->header.file_kind != hdr::kVariableDataFile) return fail(kNotVariableLength, data_no);
  FileSlot* index = nullptr;
  if (const Error r = open_slot(data_no + 1, &index)) return r;
  if (!index->index.defined) return fail(kNotOpen, data_no + 1);
  return kOk;
}

// On Linux a deleted file stays usable through its descriptor: what an add, rewrite or delete
// wrote there would be gone when the files are closed, though it was reported done. So every
// change first checks that both names still lead to the files this copy has open. The identity
// of the open file never changes, so it is asked once per open; a name that still leads to it
// also means the file was not deleted.
Error Store::files_in_place(int data_no) {
  for (const int file_no : {data_no, data_no + 1}) {
    FileSlot& s = slot(file_no);
    if (!s.id_tried) {
      s.id_tried = true;
      s.id = env_->id_of_open(s.fd.get());
    }
    if (s.id.known && !(env_->id_of_name(s.name.c_str()) == s.id)) return fail(kFileGone, file_no);
  }
  return kOk;
}

IsamIndexDef Store::index_definition(int index_no) const {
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
Error Store::key_of(int index_no, const uint8_t* record, uint32_t length, Key* key) {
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

Error Store::add_key(int index_no, const Key& key, uint32_t position) {
  if (key.empty()) return kOk;
  IndexHost host(*this, index_no);
  if (const Error r = index_add_key(host, key.data(), position, false)) return fail(r, index_no);
  return kOk;
}

// After a failed add of (key, position): an add that stopped after its split was written has
// left the key in the tree without counting it. Such a key is deleted again and the count,
// which the delete lowers, is raised back.
void Store::undo_added_key(int index_no, const Key& key, uint32_t position) {
  if (key.empty()) return;
  IndexHost host(*this, index_no);
  uint32_t found = 0;
  if (index_search(host, SearchKind::kEqual, key.data(), nullptr, &found) != kOk || found != position)
    return;
  if (index_delete_key(host, key.data(), position) != kOk) return;
  if (host.lock_header() != kOk) return;
  host.add_entry_count(1);
  // An undo on a path that fails already: a count left one low is a lag the check reports,
  // never a wrong answer.
  (void)host.write_header();
  (void)host.unlock_header();
}

Error Store::delete_key(int index_no, const Key& key, uint32_t position) {
  if (key.empty()) return kOk;
  IndexHost host(*this, index_no);
  if (const Error r = index_delete_key(host, key.data(), position)) return fail(r, index_no);
  return kOk;
}

Error Store::isam_reread_vrecord(int data_no, void* buffer, int32_t buffer_size) {
  FileSlot* d = nullptr;
  if (const Error r = data_slot(data_no, &d)) return r;
  if (d->current_position == 0) return fail(kNoCurrentRecord, data_no);
  uint32_t length = 0;
  const uint32_t size = buffer_size < 0 ? 0u : static_cast<uint32_t>(buffer_size);
  if (const Error r = read_record(data_no, d->current_position, buffer, size, &length)) return r;
  Key key;
  if (const Error r = key_of(data_no + 1, static_cast<const uint8_t*>(buffer), length, &key))
    return r;
  // Another copy may have deleted the question and its block been given to another one: that
  // record is not the current question.
  const Key& current = slot(data_no + 1).current_key;
  if (!current.empty() && key != current) return fail(kRecordMismatch, data_no);
  slot(data_no + 1).current_key = key;
  last_error_ = kOk;
  return kOk;
}

Error Store::check_writable(int data_no, const FileSlot& d) {
  if (d.mode & kModeReadOnly) return fail(kReadOnly, data_no);
  return files_in_place(data_no);
}

Error Store::check_record(int data_no, const FileSlot& d, const void* record, int32_t length,
                          Key* key) {
  if (length < 0 || static_cast<uint32_t>(length) < d.header.record_length)
    return fail(kRecordTooShort, data_no);
  if (record == nullptr) return fail(kNoBuffer, data_no);
  return key_of(data_no + 1, static_cast<const uint8_t*>(record), static_cast<uint32_t>(length),
                key);
}

Error Store::isam_add_vrecord(int data_no, const void* record, int32_t length) {
  FileSlot* d = nullptr;
  if (const Error r = data_slot(data_no, &d)) return r;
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
    if (r != kOk) undo_added_key(index_no, key, position);
  }
  if (r != kOk) {
    // The add's failure is reported; a block that cannot be released stays an unindexed
    // record, lost to reuse.
    (void)release_block(data_no, position);
    return fail(r, data_no);
  }
  d->current_position = position;
  slot(index_no).current_key = key;
  last_error_ = kOk;
  return kOk;
}

Error Store::isam_delete_vrecord(int data_no) {
  FileSlot* d = nullptr;
  if (const Error r = data_slot(data_no, &d)) return r;
  const uint32_t position = d->current_position;
  if (position == 0) return fail(kNoCurrentRecord, data_no);
  if (const Error r = check_writable(data_no, *d)) return r;
  const int index_no = data_no + 1;
  const Key key = slot(index_no).current_key;
  if (const Error r = delete_key(index_no, key, position)) return r;
  if (const Error r = release_block(data_no, position)) {
    // The key goes back; should that fail too, the record is unindexed (lost, never wrong).
    (void)add_key(index_no, key, position);
    return fail(r, data_no);
  }
  // The question is gone; the set (a key value) still knows where it stood.
  d->current_position = 0;
  slot(index_no).current_key.clear();
  last_error_ = kOk;
  return kOk;
}

Error Store::isam_rewrite_vrecord(int data_no, const void* record, int32_t length) {
  FileSlot* d = nullptr;
  if (const Error r = data_slot(data_no, &d)) return r;
  const uint32_t cur = d->current_position;
  if (cur == 0) return fail(kNoCurrentRecord, data_no);
  if (const Error r = check_writable(data_no, *d)) return r;
  Key new_key;
  if (const Error r = check_record(data_no, *d, record, length, &new_key)) return r;
  const auto* rec = static_cast<const uint8_t*>(record);
  const auto len = static_cast<uint32_t>(length);
  const int index_no = data_no + 1;
  const Key old_key = slot(index_no).current_key;

  BlockHeader ch;
  if (const Error r = read_block_header(data_no, cur, &ch)) return r;
  // Another copy may have deleted the question; its block is not ours to write any more, nor
  // is it when it has since been given to another question.
  if (ch.marker != blk::kActive) return fail(kNotActiveRecord, data_no);
  if (!old_key.empty()) {
    std::vector<uint8_t> fixed(d->header.record_length);
    Key held;
    if (ch.length < fixed.size()) return fail(kRecordMismatch, data_no);
    if (const Error r = read_at(data_no, cur + blk::kHeaderSize, fixed.data(),
                                static_cast<uint32_t>(fixed.size())))
      return r;
    if (key_of(index_no, fixed.data(), static_cast<uint32_t>(fixed.size()), &held) != kOk || held != old_key)
      return fail(kRecordMismatch, data_no);
  }
  const uint64_t needed = uint64_t{len} + blk::kHeaderSize;
  if (needed > UINT32_MAX) return fail(kLengthOverflow, data_no);

  SpaceHost space(*this, data_no);
  uint32_t chosen = cur;
  uint32_t chosen_total = ch.total;  // block_total of the block the record goes to
  bool moved = false;
  // The free block behind, as it was before this record grew into it.
  FreeBehind grown;
  if (needed > ch.total) {
    // Grow into the free block behind, when it is free, large enough and can be had.
    if (const Error r =
            take_free_behind(data_no, cur, ch.total, needed, BadBehind::kPassedOver, &grown))
      return r;
    if (grown.position != 0) {
      const uint32_t together = ch.total + grown.header.total;
      if (write_block_header(data_no, cur, BlockHeader{blk::kActive, together, ch.length}) != kOk) {
        (void)index_add_key(space, grown.key.data(), grown.position, false);
        if (!grown.lock_was_held) (void)unlock_record(data_no, grown.position);
        return fail(kFreeKeyDeleteFailed, data_no);
      }
      let_go_behind(data_no, grown);
      chosen_total = together;
    } else {
      if (const Error r = allocate_block(data_no, len, &chosen, &chosen_total)) return r;
      moved = true;
    }
  }
  // The undos run on paths that fail already and report that failure; one failing as well
  // leaves space lost to reuse or an unindexed record, states the check tells from damage.
  auto undo_space = [&] {
    if (moved) (void)release_block(data_no, chosen);
    if (grown.position != 0) {
      // The block behind gets its header back first (a failed write may have run over it),
      // then the record its old size: at no moment does the chain lead to a non-header.
      (void)write_block_header(data_no, grown.position, grown.header);
      (void)write_block_header(data_no, cur, ch);
      (void)index_add_key(space, grown.key.data(), grown.position, false);
    }
  };

  // A moved record is written into its new block before any key leads there: a copy that
  // stops (or is killed) before the keys change leaves the question where it was, whole, and
  // the new block as a record no key names.
  if (moved) {
    if (const Error e = write_block(data_no, chosen, rec, len, chosen_total)) {
      undo_space();
      return fail(e, data_no);
    }
  }

  // The keys: nothing when key and position stay; the position replaced when only it changes;
  // else the new key added and the old one deleted.
  IndexHost index(*this, index_no);
  bool replaced = false;
  bool added = false;
  bool deleted = false;
  auto undo_keys = [&] {
    if (replaced) (void)index_add_key(index, new_key.data(), cur, true);
    if (added) (void)index_delete_key(index, new_key.data(), chosen);
    if (deleted) (void)index_add_key(index, old_key.data(), cur, false);
  };
  Error r = kOk;
  if (new_key == old_key) {
    if (chosen != cur && !new_key.empty()) {
      r = index_add_key(index, new_key.data(), chosen, true);
      replaced = r == kOk;
    }
  } else {
    if (!new_key.empty()) {
      r = index_add_key(index, new_key.data(), chosen, false);
      if (r != kOk) undo_added_key(index_no, new_key, chosen);
      added = r == kOk;
    }
    if (r == kOk && !old_key.empty()) {
      r = index_delete_key(index, old_key.data(), cur);
      deleted = r == kOk;
    }
  }
  if (r != kOk) {
    undo_keys();
    undo_space();
    return fail(r, index_no);
  }

  // Written in place, the old record is kept so that a failed write can be taken back: as much
  // of it as the write can reach (the new record and the header of a split-off tail), which
  // also bounds the copy when a damaged block header claims a length of gigabytes.
  if (!moved) {
    const uint32_t kept = std::min({ch.length, ch.total - uint32_t{blk::kHeaderSize},
                                    len + uint32_t{blk::kHeaderSize}});
    std::vector<uint8_t> old_bytes(blk::kHeaderSize + kept);
    ch.encode(old_bytes.data());
    if (const Error e =
            read_at(data_no, cur + blk::kHeaderSize, old_bytes.data() + blk::kHeaderSize,
                    static_cast<uint32_t>(old_bytes.size() - blk::kHeaderSize))) {
      undo_keys();
      undo_space();
      return fail(e, data_no);
    }
    if (const Error e = write_block(data_no, chosen, rec, len, chosen_total)) {
      if (grown.position != 0) (void)write_block_header(data_no, grown.position, grown.header);
      (void)write_at(data_no, cur, old_bytes.data(), static_cast<uint32_t>(old_bytes.size()));
      undo_keys();
      undo_space();
      return fail(e, data_no);
    }
  }
  d->current_position = chosen;
  slot(index_no).current_key = new_key;
  if (moved) {
    if (const Error e = release_block(data_no, cur)) return fail(e, data_no);
  }
  last_error_ = kOk;
  return kOk;
}

// ---- set operations ----

Error Store::start_set(int index_no, const void* target, void* record, int prefix_length,
                       bool last) {
  set_index_ = -1;
  FileSlot* x = nullptr;
  if (const Error r = open_slot(index_no, &x)) return r;
  if (x->header.file_kind != hdr::kIndexFile || !x->index.defined) return fail(kBadFileNumber, index_no);
  FileSlot* d = nullptr;
  if (const Error r = data_slot(index_no - 1, &d)) return r;
  const size_t key_length = std::min<size_t>(x->header.key_length, set_key_.size());
  const size_t n = std::clamp<size_t>(prefix_length < 0 ? 0u : static_cast<size_t>(prefix_length), 0,
                                      key_length);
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

Error Store::finish_set(int index_no, uint32_t position, const uint8_t* found, void* record) {
  const size_t key_length = std::min<size_t>(header(index_no).key_length, set_key_.size());
  const size_t n = set_prefix_length_;
  if (position == 0 || std::memcmp(found, set_key_.data(), n) != 0) return fail(kNotFound, index_no);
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
  last_error_ = kOk;
  return kOk;
}

Error Store::isam_first_in_set(int index_no, const void* target, void* record, int prefix_length) {
  return start_set(index_no, target, record, prefix_length, false);
}

Error Store::isam_last_in_set(int index_no, const void* target, void* record, int prefix_length) {
  return start_set(index_no, target, record, prefix_length, true);
}

Error Store::isam_next_in_set(int index_no, void* record) {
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

Error Store::isam_prev_in_set(int index_no, void* record) {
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
