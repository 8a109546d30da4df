// Resource records: the chain of small items inside a file, starting at resource_anchor, and
// the stored file definition in the data file's definition directory. Resources are written
// only while a file is being created (exclusively); an open only looks one item up.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <tuple>

#include "store/block_format.h"
#include "store/byte_order.h"
#include "store/internal/store_impl.h"
#include "store/resource_format.h"

namespace store {

namespace {

// Rounds up to a multiple of `unit`, which must not be zero, so callers pass 1 when a header has
// no node size. With n = 31 and unit = 8 the result is (31 + 7) / 8 * 8 = 32. The sum is 32-bit,
// so n must lie at least unit - 1 below the limit.
uint32_t round_up(uint32_t n, uint32_t unit) {
  return (n + unit - 1) / unit * unit;
}

// Low byte first, as get_le16 reads it back. Signed fields are cast by the callers, so a negative
// value keeps its two's complement bits.
void append_le16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void append_le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// The terminating NUL is stored too and is what ends the string in the image, as no length is
// written. `s` must not be null.
void append_string(std::vector<uint8_t>& v, const char* s) {
  v.insert(v.end(), s, s + std::strlen(s) + 1);
}
// `width` bytes: the text cut to width - 1 characters, NUL-padded.
void append_padded(std::vector<uint8_t>& v, const char* s, size_t width) {
  const size_t n = s ? std::min(std::strlen(s), width - 1) : 0;
  v.insert(v.end(), s, s + n);
  v.insert(v.end(), width - n, 0);
}

// The image of a file definition as stored in slot 0 of the definition directory. The pointer
// fields hold addresses of the creating program, meaningless on the disk: they are stored as 0.
std::vector<uint8_t> definition_image(const IsamFileDef& def, const char* data_ext,
                                      const char* index_ext) {
  // The image is packed without alignment gaps: 36 fixed bytes, 32 bytes per index, 6 bytes per
  // key segment, then the texts and tables. Appending in another order would move every later
  // field. The function checks nothing: `def` needs a file name, and its index and segment arrays
  // must hold as many entries as their counts say.
  std::vector<uint8_t> v;
  append_le32(v, 0);  // file_name
  append_le16(v, static_cast<uint16_t>(def.requested_file_no));
  append_le16(v, def.fixed_length);
  append_le16(v, def.data_extension);
  append_le16(v, def.data_mode);
  append_le16(v, static_cast<uint16_t>(def.index_count));
  append_le16(v, def.index_extension);
  append_le16(v, def.index_mode);
  append_le32(v, 0);  // index_defs
  append_le32(v, 0);  // first_field
  append_le32(v, 0);  // last_field
  append_le16(v, static_cast<uint16_t>(def.data_file_no));
  append_le32(v, 0);  // spare
  for (int i = 0; i < def.index_count; ++i) {
    const IsamIndexDef& x = def.index_defs[i];
    for (int16_t f : {x.key_len, x.key_kind, x.allow_duplicates, x.skip_null_keys, x.pad_char,
                      x.segment_count}) {
      append_le16(v, static_cast<uint16_t>(f));
    }
    for (int p = 0; p < 5; ++p) append_le32(v, 0);  // the five pointers
  }
  // The segments of all indexes follow the last index entry in one run, in index order. Which
  // index a segment belongs to follows only from the segment counts stored before.
  for (int i = 0; i < def.index_count; ++i) {
    const IsamIndexDef& x = def.index_defs[i];
    for (int k = 0; k < x.segment_count; ++k) {
      append_le16(v, static_cast<uint16_t>(x.segment_defs[k].record_offset));
      append_le16(v, static_cast<uint16_t>(x.segment_defs[k].byte_count));
      append_le16(v, static_cast<uint16_t>(x.segment_defs[k].transform));
    }
  }
  append_string(v, def.file_name);
  append_padded(v, def.first_field, 64);
  append_padded(v, def.last_field, 64);
  // An absent item leaves no bytes behind, so where the later ones start depends on which of them
  // this index has. The pad byte is filled up to 4 bytes.
  for (int i = 0; i < def.index_count; ++i) {
    const IsamIndexDef& x = def.index_defs[i];
    if (x.index_name) append_string(v, x.index_name);
    if (x.index_file_name) append_string(v, x.index_file_name);
    if (x.collating_table) v.insert(v.end(), x.collating_table, x.collating_table + 512);
    if (x.pad_byte_source) {
      v.push_back(*x.pad_byte_source);
      v.insert(v.end(), 3, 0);
    }
  }
  append_padded(v, data_ext, 8);
  append_padded(v, index_ext, 8);
  return v;
}

}  // namespace

// Follows the `next` links from the anchor and compares identifier pairs, first identifier first.
// kOk sets `found`; kResourceNotFound leaves in `pred` and `succ` the two records a new one
// belongs between. In a chain (0,0), (0,1), (0,3), a search for (0,2) stops at (0,3) with pred at
// (0,1) and succ at (0,3). After any other error the place must not be used.
Error StoreImpl::walk_chain(int file_no, uint32_t id1, uint32_t id2, ChainPlace* place) {
  *place = ChainPlace{};
  const FileHeader& h = slot(file_no).header;
  const uint32_t anchor = h.resource_anchor;
  if (anchor == 0) return fail(kNoResources, file_no);
  // Records are at least a header long, so a longer walk means the chain loops: damaged.
  const uint32_t max_steps = h.logical_end / res::kHeaderSize + 2;
  const auto sought = std::tuple(id1, id2);
  uint32_t pos = anchor;
  place->pred = anchor;
  for (uint32_t step = 0; step < max_steps; ++step) {
    // The header and both identifiers come in one read of 30 bytes; the smallest record, the
    // anchor, has 31.
    uint8_t raw[res::kHeaderSize + res::kIdPrefixSize];
    if (const Error r = read_at(file_no, pos, raw, sizeof raw)) return r;
    const ResourceHeader rh = ResourceHeader::decode(raw);
    if (rh.marker != res::kMarkerValue) return fail(kNotResource, file_no);
    const auto ids =
        std::tuple(get_le32(raw + res::kHeaderSize), get_le32(raw + res::kHeaderSize + 4));
    if (ids == sought) {
      place->found = pos;
      return kOk;
    }
    // Ascending order lets the search end at the first larger pair. The anchor's pair (0, 0) is
    // never larger than the one sought, so `pred` is a real predecessor here.
    if (ids > sought) {
      place->succ = pos;
      return fail(kResourceNotFound, file_no);
    }
    place->pred = pos;
    // The chain is circular: a link back to the anchor means the last record was passed, and a new
    // one would go between it and the anchor.
    if (rh.next == anchor) {
      place->succ = anchor;
      return fail(kResourceNotFound, file_no);
    }
    pos = rh.next;
  }
  return fail(kNotResource, file_no);
}

// Copies as much of the resource's data as fits and reports the full length. A longer resource
// ends in kResourcePartial with `found` filled in, so a null `buf` serves to ask whether a
// resource exists and how long it is. Callers that can do with a part must accept that code as
// well as kOk.
Error StoreImpl::find_resource(int file_no, uint32_t id1, uint32_t id2, uint8_t* buf,
                               uint32_t buf_size, FoundResource* found) {
  *found = FoundResource{};
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) return r;
  ChainPlace place;
  if (const Error r = walk_chain(file_no, id1, id2, &place)) return r;
  uint8_t raw[res::kHeaderSize];
  if (const Error r = read_at(file_no, place.found, raw, sizeof raw)) return r;
  const ResourceHeader rh = ResourceHeader::decode(raw);
  found->position = place.found;
  found->length = rh.length;
  const uint32_t n = std::min(rh.length, buf ? buf_size : 0u);
  if (n > 0) {
    if (const Error r = read_at(file_no, place.found + res::kHeaderSize, buf, n)) return r;
  }
  found->copied = n;
  if (rh.length > n) return fail(kResourcePartial, file_no);
  return kOk;
}

// Takes `size` bytes, rounded up to whole nodes, at the logical end of an index file under the
// file-start lock, and keeps the block lock on them.
Error StoreImpl::take_index_area(int file_no, uint32_t size, uint32_t* position) {
  *position = 0;
  FileSlot& s = slot(file_no);
  if (s.header.node_size == 0) return fail(kBadHeader, file_no);
  // Computed in 64 bits, since rounding a size near the 32-bit limit up to a whole node would
  // wrap. With nodes of 512 bytes, a size of 31 takes 512.
  const uint64_t rounded =
      (uint64_t{size} + s.header.node_size - 1) / s.header.node_size * s.header.node_size;
  if (rounded > UINT32_MAX) return fail(kFileTooLarge, file_no);
  if (const Error r = lock_header(file_no, s.header_pos)) return r;
  // Where a step fails, its failure is the one reported; unlocks failing behind it are dropped.
  if (const Error r = read_header(file_no)) {
    (void)unlock_header(file_no, s.header_pos);
    return r;
  }
  // Copied after the header was read again under the lock, so a failed step puts back the current
  // state of the file and not an older one held in memory.
  const FileHeader before = s.header;
  uint32_t pos = 0;
  Error r = extend_file(file_no, static_cast<uint32_t>(rounded), &pos);
  if (r == kOk) r = lock_block(file_no, pos);
  if (r == kOk) {
    r = write_header_prefix(file_no);
    if (r == kOk) r = write_header_rest(file_no);
    if (r != kOk) (void)unlock_block(file_no, pos);
  }
  if (r != kOk) s.header = before;
  // The lock goes back on success and on failure alike. If only this unlock fails, the header has
  // already been written, so it is not put back, but the block lock is dropped because the caller
  // gets no position to release.
  const Error u = unlock_header(file_no, s.header_pos);
  if (r == kOk && u != kOk) {
    (void)unlock_block(file_no, pos);
    r = u;
  }
  if (r != kOk) return fail(r, file_no);
  *position = pos;
  return kOk;
}

// Makes the first record of the chain, which walk_chain and so every other resource call needs.
// The file must be open without locking and have no anchor yet. The space is taken first, then the
// header is pointed at it, then the record is written.
Error StoreImpl::create_resource_anchor(int file_no) {
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) return r;
  if (s->header.resource_anchor != 0) return fail(kAnchorExists, file_no);
  if (s->takes_locks()) return fail(kAnchorShared, file_no);

  const uint32_t size = res::kHeaderSize + res::kAnchorDataLength;
  const bool index = s->header.file_kind == hdr::kIndexFile;
  uint32_t pos = 0;
  uint32_t total = size;
  if (index) {
    total = round_up(size, s->header.node_size ? s->header.node_size : 1);
    if (const Error r = take_index_area(file_no, size, &pos)) return r;
  } else if (const Error r = allocate_block(file_no, size - blk::kHeaderSize, &pos)) {
    return r;
  }

  Error r = lock_header(file_no, s->header_pos);  // the file-start lock
  if (r == kOk) {
    const FileHeader saved = s->header;
    r = read_header(file_no);
    if (r == kOk) {
      s->header.resource_anchor = pos;
      r = write_header_rest(file_no);
      if (r == kOk) r = write_header_prefix(file_no);
    }
    // Putting the old header back also resets resource_anchor in memory; otherwise a second try
    // would be refused with kAnchorExists.
    if (r != kOk) s->header = saved;
    const Error u = unlock_header(file_no, s->header_pos);
    if (r == kOk) r = u;
  }
  if (r == kOk) {
    // The zeros already are the anchor's data: two identifiers of 0 and the NUL of an empty name,
    // 4 + 4 + 1 = 9 bytes. Both links name the record itself, a circle of one.
    uint8_t raw[res::kHeaderSize + res::kAnchorDataLength] = {};
    ResourceHeader{res::kMarkerValue,      total, res::kAnchorDataLength,
                   s->header.container_id, pos,   pos}
        .encode(raw);
    r = write_at(file_no, pos, raw, sizeof raw);
  }
  const Error u = unlock_block(file_no, pos);
  if (r == kOk) r = u;
  if (r != kOk) return fail(r, file_no);
  return kOk;
}

// Changes one or both links of an existing record and leaves its other header fields as read. The
// marker is checked first, so a wrong position is not overwritten.
Error StoreImpl::update_neighbour(int file_no, uint32_t position, bool set_next, bool set_prev,
                                  uint32_t target) {
  uint8_t raw[res::kHeaderSize];
  if (const Error r = read_at(file_no, position, raw, sizeof raw)) return r;
  ResourceHeader rh = ResourceHeader::decode(raw);
  if (rh.marker != res::kMarkerValue) return fail(kNotResource, file_no);
  if (set_next) rh.next = target;
  if (set_prev) rh.prev = target;
  rh.encode(raw);
  return write_at(file_no, position, raw, sizeof raw);
}

// Links a new resource in at its place in the order. `data` must begin with the two identifiers,
// which give both the place and the check for a duplicate. The anchor must exist, or walk_chain's
// kNoResources is returned.
Error StoreImpl::add_resource(int file_no, const uint8_t* data, uint32_t length) {
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) return r;
  if (s->takes_locks()) return fail(kResourceShared, file_no);
  if (data == nullptr || length < res::kIdPrefixSize) return fail(kNoBuffer, file_no);
  if (uint64_t{length} + res::kHeaderSize > UINT32_MAX) return fail(kLengthOverflow, file_no);

  ChainPlace place;
  // Not finding the pair is the outcome wanted here, as only then are `pred` and `succ` both set.
  const Error w = walk_chain(file_no, get_le32(data), get_le32(data + 4), &place);
  if (w == kOk) return fail(kResourceExists, file_no);
  if (w != kResourceNotFound) return w;

  const uint32_t size = res::kHeaderSize + length;
  uint32_t pos = 0;
  uint32_t total = size;
  if (s->header.file_kind == hdr::kIndexFile) {
    total = round_up(size, s->header.node_size ? s->header.node_size : 1);
    if (const Error r = take_index_area(file_no, size, &pos)) return r;
  } else if (const Error r = allocate_block(file_no, size - blk::kHeaderSize, &pos)) {
    return r;
  }

  uint8_t raw[res::kHeaderSize];
  ResourceHeader{res::kMarkerValue, total, length, s->header.container_id, place.succ, place.pred}
      .encode(raw);
  // The record is written whole, links included, before a neighbour points to it. A failure up to
  // here leaves the chain as it was.
  Error r = write_at(file_no, pos, raw, sizeof raw);
  if (r == kOk) r = write_at(file_no, pos + res::kHeaderSize, data, length);
  // When only the anchor exists it is both neighbours, so one update sets both its links: with the
  // anchor at A and the new record at N, A's next and prev become N. Otherwise `pred` gets its
  // next link here and `succ` its prev link below.
  if (r == kOk) r = update_neighbour(file_no, place.pred, true, place.pred == place.succ, pos);
  if (r == kOk && place.succ != place.pred)
    r = update_neighbour(file_no, place.succ, false, true, pos);
  const Error u = unlock_block(file_no, pos);
  if (r == kOk) r = u;
  if (r != kOk) return fail(r, file_no);
  return kOk;
}

// Builds the directory's data, without resource header, around an image in slot 0. An image of 100
// bytes gets a room of 104, so the used area ends at 280 + 104 = 384 and the data is filled up to
// 2026 bytes. The slot holds room and length in 16 bits, so the caller must keep the room below
// 65536.
std::vector<uint8_t> definition_directory(const std::vector<uint8_t>& image) {
  const uint32_t room = round_up(static_cast<uint32_t>(image.size()), 8);
  // Filled with zeros, which leaves the 31 other slots with a used length of 0; load_cached_item
  // takes that as an empty slot.
  std::vector<uint8_t> dir(std::max<size_t>(res::kDirContents + room, res::kDirMinLength), 0);
  put_le32(dir.data() + 0, 0);
  put_le32(dir.data() + 4, res::kDataDirectoryId);
  std::memcpy(dir.data() + res::kDirName, res::kDirectoryName, sizeof res::kDirectoryName);
  put_le32(dir.data() + res::kDirUsedEnd, static_cast<uint32_t>(res::kDirContents + room));
  put_le32(dir.data() + res::kDirTime, static_cast<uint32_t>(std::time(nullptr)));
  uint8_t* slot0 = dir.data() + res::kDirSlots + res::kDirSlotSize * res::kDefinitionSlot;
  put_le32(slot0, static_cast<uint32_t>(res::kDirContents));
  put_le16(slot0 + 4, static_cast<uint16_t>(room));
  put_le16(slot0 + 6, static_cast<uint16_t>(image.size()));
  std::memcpy(dir.data() + res::kDirContents, image.data(), image.size());
  return dir;
}

// Without extensions, the last two 8-byte fields of the image are all zeros. `def` is not checked
// here as store_definition checks it.
std::vector<uint8_t> definition_directory(const IsamFileDef& def) {
  return definition_directory(definition_image(def, nullptr, nullptr));
}

// Writes the definition directory of a data file once; an existing one is refused, not replaced.
// The definition is checked before the image is built, because building follows its pointers and
// counts unchecked. The anchor must have been created before.
Error StoreImpl::store_definition(int data_file_no, const IsamFileDef& def,
                                  const char* data_extension, const char* index_extension) {
  FileSlot* s = nullptr;
  if (const Error r = open_slot(data_file_no, &s)) return r;
  if (def.file_name == nullptr || def.file_name[0] == '\0')
    return fail(kBadDefinition, data_file_no);
  if (def.index_count < 0 || (def.index_count > 0 && def.index_defs == nullptr)) {
    return fail(kBadDefinition, data_file_no);
  }
  for (int i = 0; i < def.index_count; ++i) {
    const IsamIndexDef& x = def.index_defs[i];
    if (x.segment_defs == nullptr || x.segment_count < 0) return fail(kBadDefinition, data_file_no);
  }
  std::vector<uint8_t> image;
  try {
    image = definition_image(def, data_extension, index_extension);
  } catch (const std::bad_alloc&) {
    return fail(kNoMemoryImage, data_file_no);
  }
  const uint32_t room = round_up(static_cast<uint32_t>(image.size()), 8);
  // The slot's room field has 16 bits. An image of 65528 bytes still fits; one of 65529 rounds up
  // to 65536 and is refused.
  if (room >= 65536) return fail(kItemTooLarge, data_file_no);

  FoundResource existing;
  // Asks with no buffer, so a directory that is there answers kResourcePartial, its length being
  // above 0.
  const Error f = find_resource(data_file_no, 0, res::kDataDirectoryId, nullptr, 0, &existing);
  if (f == kOk || f == kResourcePartial) return fail(kResourceExists, data_file_no);
  if (f != kResourceNotFound) return f;

  const std::vector<uint8_t> dir = definition_directory(image);
  if (const Error r = add_resource(data_file_no, dir.data(), static_cast<uint32_t>(dir.size())))
    return r;

  // The flag follows the directory, so it is set only once the directory is in the chain. The
  // header is read again under the lock, so the other fields written with the flag are the file's
  // current ones.
  if (!(s->header.definition_flags & 1)) {
    if (const Error r = lock_header(data_file_no, s->rest_pos)) return r;
    Error r = read_header(data_file_no);
    if (r == kOk) {
      s->header.definition_flags |= 1;
      r = write_header_rest(data_file_no);
    }
    const Error u = unlock_header(data_file_no, s->rest_pos);
    if (r == kOk) r = u;
    if (r != kOk) return fail(r, data_file_no);
  }
  return kOk;
}

// The item an open keeps in memory: slot 1 of the file's directory, (0, 1) in a data file and
// (0, 3) in an index file. 401, 408 and 438 mean there is none.
Error StoreImpl::load_cached_item(int file_no) {
  FileSlot& s = slot(file_no);
  s.cached_item.clear();
  const uint32_t dir_id =
      s.header.file_kind == hdr::kIndexFile ? res::kIndexDirectoryId : res::kDataDirectoryId;
  // Just the part before the slot contents, 280 bytes. A new directory has at least 2026, so
  // kResourcePartial is the usual answer and counts as success; fewer bytes copied mean the slot
  // table is incomplete.
  uint8_t table[res::kDirContents];
  FoundResource found;
  const Error r = find_resource(file_no, 0, dir_id, table, sizeof table, &found);
  if (r != kOk && r != kResourcePartial) return r;
  if (found.copied < sizeof table) return fail(kEmptySlot, file_no);
  const uint8_t* entry = table + res::kDirSlots + res::kDirSlotSize * res::kCachedItemSlot;
  const uint32_t offset = get_le32(entry);
  const uint16_t used = get_le16(entry + 6);
  if (used == 0) return fail(kEmptySlot, file_no);
  s.cached_item.resize(used);
  // The slot's offset counts from the start of the resource's data, so the resource header is
  // added to reach the file position.
  if (const Error r2 = read_at(file_no, found.position + res::kHeaderSize + offset,
                               s.cached_item.data(), used)) {
    // The vector already has its full size; clearing it keeps a failed read from leaving bytes
    // that look like an item.
    s.cached_item.clear();
    return r2;
  }
  return kOk;
}

}  // namespace store
