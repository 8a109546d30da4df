/*
 * Turns the store's internal stop into a C++ exception while a guard lives.
 */
#include "fuzz/harness.h"

#include "store/status_log.h"

namespace fuzz {
namespace {

[[noreturn]] void throw_stop(int internal_error, int current_error) {
  throw InternalStop{internal_error, current_error};
}

}  // namespace

StopGuard::StopGuard() {
  store::set_internal_stop_hook(&throw_stop);
}
StopGuard::~StopGuard() {
  // Guards must not nest: the inner one's end clears the hook for both.
  store::set_internal_stop_hook(nullptr);
}

}  // namespace fuzz
