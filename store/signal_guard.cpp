#include "store/signal_guard.h"

#include <signal.h>

#include <cstdlib>
#include <utility>

namespace store {
namespace {

constexpr int kEndingSignals[] = {SIGHUP, SIGTERM, SIGINT};

int g_depth = 0;
bool g_ending = false;  // the ending routine runs: blocks change nothing any more
sigset_t g_saved_mask;
std::function<void()> g_close_all;

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kEndingSignals) sigaddset(&set, s);
  return set;
}

// The ending signal that arrived while blocked, taken so that it is not delivered; 0 for none.
int take_pending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (const int s : kEndingSignals) {
    if (sigismember(&pending, s) != 1) continue;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, s);
    const timespec now = {0, 0};
    if (sigtimedwait(&one, nullptr, &now) == s) return s;
  }
  return 0;
}

void block() {
  if (g_ending || g_depth++ > 0) return;
  const sigset_t set = ending_signals();
  sigprocmask(SIG_BLOCK, &set, &g_saved_mask);
}

void release() {
  if (g_ending || --g_depth > 0) return;
  // A signal that arrived meanwhile is taken only with an ending routine to run: else it is
  // delivered as usual once the mask goes back.
  const int signal_number = g_close_all ? take_pending() : 0;
  if (signal_number != 0) {
    g_ending = true;
    g_close_all();
    // The routine has closed what needs closing; the objects still on the stack below (a store
    // operation among them) must not be destroyed under their callers.
    std::_Exit(signal_exit_status(signal_number));
  }
  sigprocmask(SIG_SETMASK, &g_saved_mask, nullptr);
}

class Bracket final : public OperationBracket {
 public:
  void begin() override { block(); }
  void end() override { release(); }
};

}  // namespace

SignalBlock::SignalBlock() {
  block();
}
SignalBlock::~SignalBlock() {
  release();
}

void set_signal_ending(std::function<void()> close_all) {
  g_close_all = std::move(close_all);
}

OperationBracket& store_signal_bracket() {
  static Bracket bracket;
  return bracket;
}

}  // namespace store
