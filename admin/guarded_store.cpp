#include "admin/guarded_store.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "store/signal_guard.h"

namespace admin {
namespace {

std::vector<GuardedStore*>& guarded() {
  static std::vector<GuardedStore*> stores;
  return stores;
}

}  // namespace

// The newest first, as the commands opened them.
void close_guarded_stores() {
  for (auto it = guarded().rbegin(); it != guarded().rend(); ++it) (void)(*it)->bank_.close();
  // What was printed before the signal reaches its reader: the process ends without the
  // usual flushing at exit.
  std::fflush(nullptr);
}

void install_signal_ending() {
  store::set_signal_ending(close_guarded_stores);
}

GuardedStore::GuardedStore(question::FileSetBank& bank) : bank_(bank) {
  bank_.set_operation_bracket(&store::store_signal_bracket());
  guarded().push_back(this);
}

GuardedStore::~GuardedStore() {
  auto& all = guarded();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

}  // namespace admin
