// A second reading of the question file set's bytes, for tests only: it answers "sound or
// damaged, and why" for a data file and an index file given whole as byte strings, and lists
// the questions the index names.
//
// It is written from the byte layouts alone and shares nothing with store/ or question/: no
// header of theirs, no helper, no constant. That is the point of it. The store's check reads the
// same files through the store's own layout headers, so a mistake in one of those headers would
// be made by the writer and the check alike; a reader that spells every offset out again
// catches it. Keep it that way: when this file and the store disagree, the disagreement is what
// the damage corpus (damage_corpus_test.cpp) exists to find.
//
// The reading is strict: any state a sound file set does not have is "damaged", including the
// states an interrupted operation leaves behind (a free block without its space key, a record
// no key names, an unposted split, a count that lags). The store's check reports those as
// findings of their own kinds; the corpus accepts either kind of finding for them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace indep {

using Key = std::array<uint8_t, 12>;

struct Reading {
  std::vector<std::string> faults;  // empty: sound
  // Every question the index names whose record could be read: key -> the record's bytes
  // (block_length of them), and the record's block position.
  std::map<Key, std::vector<uint8_t>> questions;
  std::map<Key, uint32_t> record_at;
  bool sound() const { return faults.empty(); }
};

Reading read_file_set(const std::vector<uint8_t>& dat, const std::vector<uint8_t>& idx);

// CRC-32C (Castagnoli, reflected, initial and final value 0xFFFFFFFF).
uint32_t crc32c(const uint8_t* data, size_t length);
// The seal of a node image: its CRC-32C with bytes 12-15 (where the seal is kept) taken as 0.
uint32_t node_checksum(const uint8_t* node, size_t node_size);

}  // namespace indep
