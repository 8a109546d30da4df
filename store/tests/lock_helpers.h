// Asking about the store's byte locks from outside it, as another copy of the program would:
// through a descriptor of the test's own.
#pragma once

#include <cstdint>
#include <string>

namespace store::locktest {

// Whether some descriptor holds a lock on byte `offset` of `path`.
bool byte_locked(const std::string& path, uint64_t offset);

}  // namespace store::locktest
