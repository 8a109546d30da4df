// drillpad-admin's stores under the ending-signal guard (store/signal_guard.h), as the
// program's: while a store operation runs, SIGHUP, SIGTERM and SIGINT wait; one that arrived
// meanwhile ends drillpad-admin right after the operation, once every file set a command has
// open is closed and what it printed is flushed, with 128 + the signal's number. Between
// operations the signals act as they come: nothing of the store's is half done then.
//
// One thread. A GuardedStore lives no longer than the question bank it names.
#pragma once

#include "question/file_set_bank.h"

namespace admin {

// Makes the ending routine close every store guarded below; drillpad-admin calls it first.
void install_signal_ending();

// While it lives, the store operations of `bank` run under the guard, and an ending closes its
// files and shuts its store down.
class GuardedStore {
 public:
  explicit GuardedStore(question::FileSetBank& bank);
  ~GuardedStore();
  GuardedStore(const GuardedStore&) = delete;
  GuardedStore& operator=(const GuardedStore&) = delete;

 private:
  friend void close_guarded_stores();
  question::FileSetBank& bank_;
};

}  // namespace admin
