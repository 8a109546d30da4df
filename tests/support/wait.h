// Waiting for a state that another process brings about: a screen's text, a file's appearance,
// a program's end. A wait looks, and between looks sleeps a little (1 ms at first, growing to
// 50 ms), until the condition holds or its deadline passes; it never sleeps a fixed time and
// then looks once. The deadline only turns a state that never comes into a failure, so it is
// generous: a state that comes at once is seen at once, and a slow machine under load still
// sees one that comes late.
#pragma once

#include <chrono>
#include <functional>

namespace test_support {

// How long a wait gives a state to come, unless the caller says otherwise.
inline constexpr std::chrono::milliseconds kPatience{30'000};

// True as soon as `ready()` returns true; false when it still returns false at the deadline
// (it is asked once more after the deadline has passed).
[[nodiscard]] bool wait_until(const std::function<bool()>& ready,
                              std::chrono::milliseconds limit = kPatience);

}  // namespace test_support
