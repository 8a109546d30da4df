/*
 * Polls a condition on the caller's thread until a deadline.
 */
#include "tests/support/wait.h"

#include <algorithm>
#include <thread>

namespace test_support {

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  std::chrono::milliseconds pause{1};
  while (Clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
  // Catches a state reached during the last sleep; with a zero limit, the only look.
  return ready();
}

}  // namespace test_support
