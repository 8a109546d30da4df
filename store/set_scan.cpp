// The read-only scan of a set: the keys of an index from a prefix on, leaf by leaf, each with its
// record's fixed part, checked against its entry as a set step checks it.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "store/internal/index_host.h"
#include "store/internal/store_impl.h"
#include "store/key.h"

namespace store {

namespace {

// Reads of a record's fixed part, in a file others may write, before it counts as unsettled.
constexpr int kSettledFixedReads = 16;
// Searches again for an entry whose record another copy keeps moving, before it is reported.
constexpr int kScanSearches = 5;

}  // namespace

void StoreImpl::prefetch_at(int file_no, uint32_t position, uint32_t length) const {
  if (!initialised_ || file_no < 0 || file_no >= slot_count()) return;
  const FileSlot& s = slot(file_no);
  if (s.state == SlotState::kOpen) s.map.prefetch(position, length);
}

std::optional<bool> StoreImpl::same_at(int file_no, uint32_t position, const void* bytes,
                                       uint32_t length) {
  if (!initialised_ || file_no < 0 || file_no >= slot_count()) return std::nullopt;
  FileSlot& s = slot(file_no);
  if (s.state != SlotState::kOpen) return std::nullopt;
  const std::optional<bool> same = s.map.equals(position, bytes, length);
  if (same) env_->note_mapped_read(s.fd.get(), position, length);
  return same;
}

Error StoreImpl::read_scanned_fixed(int data_no, uint32_t position, uint8_t* image, uint8_t* again,
                                    uint32_t size) {
  if (const Error r = check_position(data_no, position)) return r;
  // A rewrite in place by another copy may overlap the read, as for read_record.
  FileSlot& s = slot(data_no);
  const bool shared = s.takes_locks();
  for (int attempt = 0; attempt < kSettledFixedReads; ++attempt) {
    if (const Error r = read_at(data_no, position, image, size)) return r;
    if (!shared) return kOk;
    // The second read compares in place when the mapping can, else it reads again.
    if (const std::optional<bool> same = s.map.equals(position, image, size)) {
      env_->note_mapped_read(s.fd.get(), position, size);
      if (*same) return kOk;
      continue;
    }
    if (const Error r = read_at(data_no, position, again, size)) return r;
    if (std::memcmp(image, again, size) == 0) return kOk;
  }
  return fail(kNodeUnsettled, data_no);
}

Error StoreImpl::isam_scan_set(int index_no, const void* target, int prefix_length,
                               const SetScanVisitor& visit) {
  FileSlot* x = nullptr;
  if (const Error r = open_slot(index_no, &x)) return r;
  if (x->header.file_kind != hdr::kIndexFile || !x->index.defined)
    return fail(kBadFileNumber, index_no);
  const int data_no = index_no - 1;
  FileSlot* d = nullptr;
  if (const Error r = data_slot(data_no, &d)) return r;
  std::array<uint8_t, 256> start{};
  const size_t key_length = std::min<size_t>(x->header.key_length, start.size());
  const size_t n = std::clamp<size_t>(prefix_length < 0 ? 0u : static_cast<size_t>(prefix_length),
                                      0, key_length);
  if ((target == nullptr && n > 0) || !visit) return fail(kNoBuffer, index_no);
  if (n > 0) std::memcpy(start.data(), target, n);

  const IsamIndexDef def = index_definition(index_no);
  // With duplicates the key's last 4 bytes are the position, which the built key lacks.
  const size_t compared = x->index.allow_duplicates ? key_length - 4 : key_length;
  const uint32_t fixed = d->header.record_length;
  const uint32_t size = blk::kHeaderSize + fixed;
  std::vector<uint8_t> image(size), again(size);
  std::array<uint8_t, 256> built{};
  // Whether the block read into `image` holds the active record of `key`, as finish_set asks.
  auto matches = [&](const uint8_t* key) {
    const BlockHeader h = BlockHeader::decode(image.data());
    if (h.marker != blk::kActive || h.length == 0) return false;
    uint16_t built_length = 0;
    if (build_key(def, image.data() + blk::kHeaderSize, fixed, built.data(), &built_length) != kOk)
      return false;
    return built_length == key_length && std::memcmp(built.data(), key, compared) == 0;
  };

  IndexHost host(*this, index_no);
  Error failure = kOk;
  // One entry: false ends the scan, with `failure` set when it failed.
  auto take = [&](const uint8_t* key, uint32_t position) {
    if (std::memcmp(key, start.data(), n) != 0) return false;  // past the set
    for (int search = 0;; ++search) {
      if (const Error e = read_scanned_fixed(data_no, position, image.data(), again.data(), size)) {
        failure = e;
        return false;
      }
      if (matches(key)) break;
      // Another copy moved or deleted the record since its leaf was read: the index as it is
      // now says where it went, or that it is gone.
      if (search == kScanSearches) {
        failure = fail(kRecordMismatch, data_no);
        return false;
      }
      if (const Error e = index_search(host, SearchKind::kEqual, key, nullptr, &position)) {
        failure = fail(e, index_no);
        return false;
      }
      if (position == 0) return true;
    }
    return visit(key, image.data() + blk::kHeaderSize);
  };
  const Error r = index_scan(host, start.data(), [&](const NodeView& leaf, int from) {
    // The leaf's records lie anywhere in the data file: asked for all at once, their reads
    // overlap instead of waiting on memory one by one.
    for (int i = from; i <= leaf.entry_count(); ++i)
      prefetch_at(data_no, leaf.record_position(i), size);
    if (leaf.right() != 0) prefetch_at(index_no, leaf.right(), node_size_);
    for (int i = from; i <= leaf.entry_count(); ++i)
      if (!take(leaf.key(i), leaf.record_position(i))) return false;
    return true;
  });
  if (failure != kOk) return failure;
  if (r != kOk) return fail(r, index_no);
  return kOk;
}

}  // namespace store
