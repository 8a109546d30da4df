// drillpad-admin's stores under the ending-signal guard (store/signal_guard.h), as the
// program's: while a store operation runs, SIGHUP, SIGTERM and SIGINT wait; one that arrived
// meanwhile ends drillpad-admin right after the operation, once every file set a command has
// open is closed and what it printed is flushed, with 128 + the signal's number. Between
// operations the signals act as they come: nothing of the store's is half done then.
//
// One thread. A GuardedStore lives no longer than the store and definition it names.
#pragma once

#include "store/file_def.h"
#include "store/store.h"

namespace admin {

// Makes the ending routine close every store guarded below; drillpad-admin calls it first.
void install_signal_ending();

// While it lives, `store`'s operations run under the guard, and an ending closes the files of
// `def` and shuts `store` down.
class GuardedStore {
 public:
  GuardedStore(store::Store& store, store::IsamFileDef& def);
  ~GuardedStore();
  GuardedStore(const GuardedStore&) = delete;
  GuardedStore& operator=(const GuardedStore&) = delete;

 private:
  friend void close_guarded_stores();
  store::Store& store_;
  store::IsamFileDef& def_;
};

}  // namespace admin
