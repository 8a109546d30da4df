// Writes a kill can cut. When a fatal signal arrives during a write call, Linux stops the copy
// at a page boundary and returns (the process then dies): the pages before the cut hold the new
// bytes, the ones after the old. Bytes within one page are never split by this. A write whose
// bytes all lie in one page is therefore all-or-nothing under a kill; one that crosses a page
// boundary is not, and the files' consistency must never depend on such a write being whole.
//
// The page is taken as 4096 bytes whatever the machine's page size: every larger page size is
// a multiple of it, so a write within one 4096-byte page is within one page everywhere, and
// copies on different machines choose the same write orders.
#pragma once

#include <cstdint>

namespace store {

inline constexpr uint64_t kCutPage = 4096;

// True when the `length` bytes from `position` lie in more than one page (a kill may cut them).
inline bool crosses_page(uint64_t position, uint64_t length) {
  return length > 1 && position / kCutPage != (position + length - 1) / kCutPage;
}

}  // namespace store
