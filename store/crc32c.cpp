#include "store/crc32c.h"

#include <cstring>

#include "store/byte_order.h"

namespace store {

namespace {

// Four tables for CRC-32C four bytes at a time (slicing by 4).
struct CrcTables {
  uint32_t t[4][256];
  constexpr CrcTables() : t{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 4; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFFu];
  }
};

constexpr CrcTables kCrc;

uint32_t crc_update_tables(uint32_t c, const uint8_t* p, size_t n) {
  for (; n >= 4; n -= 4, p += 4) {
    c ^= get_le32(p);
    c = kCrc.t[3][c & 0xFFu] ^ kCrc.t[2][(c >> 8) & 0xFFu] ^ kCrc.t[1][(c >> 16) & 0xFFu] ^
        kCrc.t[0][c >> 24];
  }
  for (; n > 0; --n, ++p) c = (c >> 8) ^ kCrc.t[0][(c ^ *p) & 0xFFu];
  return c;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The processor's CRC-32C instruction (SSE 4.2) computes the same reflected CRC eight bytes at a
// time; every node read and written is sealed, so this is on the path of every search.
__attribute__((target("sse4.2"))) uint32_t crc_update_sse42(uint32_t c, const uint8_t* p,
                                                            size_t n) {
  uint64_t c64 = c;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c64 = __builtin_ia32_crc32di(c64, v);
  }
  c = static_cast<uint32_t>(c64);
  for (; n > 0; --n, ++p) c = __builtin_ia32_crc32qi(c, *p);
  return c;
}

const bool kHaveSse42 = __builtin_cpu_supports("sse4.2");

uint32_t crc_update_any(uint32_t c, const uint8_t* p, size_t n) {
  return kHaveSse42 ? crc_update_sse42(c, p, n) : crc_update_tables(c, p, n);
}
#else
uint32_t crc_update_any(uint32_t c, const uint8_t* p, size_t n) {
  return crc_update_tables(c, p, n);
}
#endif

}  // namespace

uint32_t crc_update(uint32_t crc, const uint8_t* data, size_t length) {
  return crc_update_any(crc, data, length);
}

uint32_t crc32c(const uint8_t* data, size_t length) {
  return crc_update(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
}

}  // namespace store
