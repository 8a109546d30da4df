// Scratch directories: every engine of the benchmark, and the call floor, gets a fresh one under
// the directory the run was given, and it is removed with everything in it afterwards.

#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

// A new directory "drillpad-bench-XXXXXX" under `parent`; empty (with the reason on standard
// error) when it cannot be made.
inline std::string make_scratch_dir(const std::string& parent) {
  std::string dir = parent + "/drillpad-bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror(("drillpad-bench: " + parent).c_str());
    return {};
  }
  return dir;
}

inline void remove_scratch_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace bench
