// The journal a crash writer keeps: one line when an operation begins ("B op class number
// version length") and one when it returns ("E result"), and "F ..." when it could not find a
// question it had. Read back after the writer was killed, it says which operations returned
// and which one, at most, was cut off.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "stress/stress_records.h"

namespace stress {

using QKey = std::pair<int, int32_t>;  // class index, number

// One journal entry: an operation begun, and its result once it returned.
struct Entry {
  std::string op;  // add, rewrite, delete
  QKey key;
  Version v;
  bool returned = false;
  int result = 0;
};

// The entries of writer `writer`'s journal at `path`, in order; an "F" line adds to `*faults`.
// A writer killed in the middle of writing a line leaves it cut short: a last line without its
// newline was never written (its operation was not begun, or its result is not known) and is
// read as such.
std::vector<Entry> read_journal(const std::string& path, int writer,
                                std::vector<std::string>* faults);

}  // namespace stress
