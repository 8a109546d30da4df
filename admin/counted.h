// A count and its noun for drillpad-admin's summaries: "1 free block", "2 free blocks",
// "0 index entries".
#pragma once

#include <cstdint>
#include <string>

namespace admin {

inline std::string counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace admin
