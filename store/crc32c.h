// CRC-32C (Castagnoli, reflected, polynomial 0x82F63B78): the seal of the store's index nodes
// and of the records other layers keep in a file set of their own.
//
// `crc_update` runs the register over more bytes, starting from 0xFFFFFFFF and finishing with
// a final xor of 0xFFFFFFFF, so that pieces may be fed one after the other; `crc32c` is that
// whole for one piece ("123456789" gives 0xE3069283). On x86-64 with SSE 4.2 the processor's
// instruction computes it, elsewhere tables do; both give the same value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace store {

uint32_t crc_update(uint32_t crc, const uint8_t* data, size_t length);
uint32_t crc32c(const uint8_t* data, size_t length);

}  // namespace store
