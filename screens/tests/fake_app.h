// A stand-in for the program's commands in the screen tests: every command records its name,
// then runs the action a test gave it (none by default).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace screens::testing {

struct FakeApp {
  std::vector<std::string> calls;
  std::function<void(const std::string&)> action;
  void reset() {
    calls.clear();
    action = nullptr;
  }
};
extern FakeApp fake_app;

}  // namespace screens::testing
