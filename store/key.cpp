/*
 * Checks every segment before the first key byte is written, then goes over the key in passes:
 * copy and clear the tail, test for a null key, reverse. The length is set last, so an error or a
 * skipped key leaves it 0.
 */
#include "store/key.h"

#include <algorithm>
#include <cstring>

#include "store/errors.h"
#include "store/node.h"

namespace store {

Error build_key(const IsamIndexDef& def, const uint8_t* record, size_t record_length, uint8_t* key,
                uint16_t* key_length) {
  *key_length = 0;
  if (def.segment_count < 1 || def.segment_count > kMaxKeySegments || def.segment_defs == nullptr)
    return kTooManySegments;
  if (def.key_len < 1 || static_cast<size_t>(def.key_len) > kMaxKeyLength) return kBadSegmentLength;
  const size_t key_len = static_cast<size_t>(def.key_len);

  size_t built = 0;
  for (int i = 0; i < def.segment_count; ++i) {
    const IsamKeySegment& seg = def.segment_defs[i];
    // The sign is tested before the cast: with 4 bytes built, a count of -2 would wrap the sum to
    // 2 and pass.
    if (seg.byte_count < 0 || built + static_cast<size_t>(seg.byte_count) > key_len)
      return kBadSegmentLength;
    if (seg.record_offset < 0 ||
        static_cast<size_t>(seg.record_offset) + static_cast<size_t>(seg.byte_count) >
            record_length)
      return kSegmentBeyondRecord;
    built += static_cast<size_t>(seg.byte_count);
  }

  size_t at = 0;
  for (int i = 0; i < def.segment_count; ++i) {
    const IsamKeySegment& seg = def.segment_defs[i];
    const size_t count = static_cast<size_t>(seg.byte_count);
    if (count > 0) std::memcpy(key + at, record + seg.record_offset, count);
    at += count;
  }
  std::memset(key + at, 0, key_len - at);

  if (def.skip_null_keys == 1) {
    const uint8_t pad = static_cast<uint8_t>(def.pad_char);
    // Leaves out the cleared tail, which would hide a null key whose pad is not 0. With no segment
    // bytes at all the test holds, and the key is skipped.
    if (std::all_of(key, key + at, [pad](uint8_t b) { return b == pad; })) return kOk;
  }

  at = 0;
  for (int i = 0; i < def.segment_count; ++i) {
    const IsamKeySegment& seg = def.segment_defs[i];
    const size_t count = static_cast<size_t>(seg.byte_count);
    // Reverses within the segment only: lengths 2 and 3 turn 1 2 3 4 5 into 2 1 5 4 3.
    if (seg.transform == 1) std::reverse(key + at, key + at + count);
    at += count;
  }
  *key_length = static_cast<uint16_t>(key_len);
  return kOk;
}

}  // namespace store
