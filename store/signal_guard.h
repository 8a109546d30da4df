// The ending signals held off while the store works, for every program over the store
// (drillpad and drillpad-admin).
//
// SIGHUP (the terminal was closed), SIGTERM and SIGINT end the program wherever it is. The
// store's files survive a kill, but an operation cut short is one the user was never told the
// outcome of, and it leaves states the check has to explain. So while a SignalBlock exists the
// three signals are blocked. When the outermost block goes and one of them arrived meanwhile,
// the signal is taken and the program ends through its ending routine (set_signal_ending):
// that closes the files and restores the screen, and the process exits with 128 + the signal's
// number. Without an ending routine the signal is let through as it came. Outside a block the
// signals act as before (in drillpad the screen kit restores the screen and lets them end the
// process; between operations nothing of the store's is half done).
//
// `store_signal_bracket()` puts a SignalBlock around every operation of a store::Store given
// it (Store::set_operation_bracket). One thread; blocks nest.
#pragma once

#include <functional>

#include "store/store.h"

namespace store {

class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;
};

// What the program does before it exits on a signal that arrived during a block. It must not
// return to the code that was interrupted; it may use the store (its blocks then do nothing).
// An empty function removes the routine.
void set_signal_ending(std::function<void()> close_all);

OperationBracket& store_signal_bracket();

// The exit status of a program ended by signal `signal_number`.
constexpr int signal_exit_status(int signal_number) {
  return 128 + signal_number;
}

}  // namespace store
