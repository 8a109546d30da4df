// The call floor: how fast any store that keeps the question files' sharing protocol could make
// each change the benchmark times, on this machine.
//
// For each change the floor makes, on two scratch files, exactly the system calls that the
// protocol and the file format ask of the change: the link-count query of both open files, the
// write of every block, node and header the change alters, the lock and release of every lock
// it takes (a block lock is one byte, held from the allocation until the change ends), at the
// same sizes and in the same files, the data file growing where the store's would. Where the
// format asks more of some changes than of others, the floor makes both kinds in a fixed mix:
// every other delete merges with the free block behind it (that block's lock, its space key
// deleted, its release; the two keys' count changes cancel and the count is not written), and every
// fourth reuse splits a tail off the block it takes (the tail's header, the shortened header, the
// tail's space key; its count change cancels the take's, and the count is not written). Nothing is
// computed between the calls, no tree is searched, no node is split. Reads cost nothing: the store
// reads through a mapping. The rate it reaches is therefore an upper bound for the store, and the
// rate over SQLite's the most any store keeping the protocol can reach against it.
//
// REQUIRES: `dir` is a writable directory; the floor's two files are made in it and removed.

#pragma once

#include <string>
#include <vector>

namespace bench {

struct FloorRate {
  const char* phase;  // one of the benchmark's phase names
  double calls;       // system calls per change, on the mean of the mix
  double per_second;  // changes per second with nothing but those calls
};

// `changes` changes of each kind; an empty result when the scratch files cannot be made.
std::vector<FloorRate> measure_call_floor(const std::string& dir, long changes);

}  // namespace bench
