// Building an index key from a record, by the segments of the index's definition.
//
// The key is the concatenation of the segments' record bytes, in segment order; a segment with
// transform 1 has its bytes reversed (a low-byte-first integer written high byte first, so
// that byte order is number order), transform 0 copies them. Bytes the segments leave at the
// end of the key (the 4-byte record position of an index with duplicates) are set to 0; the
// tree writes the position there itself.
//
// The caller owns all buffers; `key` must hold the definition's key_len bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/errors.h"
#include "store/file_def.h"

namespace store {

inline constexpr int kMaxKeySegments = 7;

// Builds the key of `record` (`record_length` bytes) for the index `def` into `key`.
// Returns 0 and sets `*key_length` to def.key_len, or to 0 when the index skips null keys and
// every segment byte equals def.pad_char (tested before any transform): the record has no key
// in this index. Errors, with `*key_length` 0:
//   kSegmentBeyondRecord (445)  a segment does not end within the record
//   kTooManySegments (109)      more than 7 segments, or none
//   kBadSegmentLength (115)     segment lengths negative or adding up beyond key_len, or a
//                               key_len outside 1..255
Error build_key(const IsamIndexDef& def, const uint8_t* record, size_t record_length, uint8_t* key,
                uint16_t* key_length);

}  // namespace store
