// Repair of a question file set: a store operation that makes a damaged or crash-worn file set
// sound again (store/check.h judges "sound") while other copies of the program have it open.
//
// repair_file_set() opens both files through a store of its own in their shared modes and
// takes the header locks and the file-start locks of both files, the locks every writer takes,
// and holds them to the end: a running copy that wants to change the files waits (its lock
// retries) until the repair is done. Under the locks it checks the file set; when the check
// finds nothing at all, nothing is written, so a sound file set stays byte for byte the same.
// Otherwise:
//   - the questions to keep are the records that the question index names with their own key
//     and that the validator accepts; when the index tree itself is damaged (or a node of it
//     fails its seal), every accepted record with a key: of two with one key, the one a leaf-
//     shaped node area still names with it, else the first in file order;
//   - every other record (no index entry, an entry naming another copy, a broken layout) is
//     handed to `save` first; only when every save succeeded is anything written;
//   - every block that is not a kept record or a resource record (free blocks with or without a
//     space key, unwritten and dropped records, old node blocks) becomes free space, neighbours
//     merged into one free block;
//   - the free-space index is built anew over those blocks in node blocks appended at the end,
//     the question index anew over the kept records from the first node area on, every node
//     sealed, and the counts, roots, first leaves, logical ends and the header fields that
//     creation fixes (store/check.h) set to match; the data file is written out to logical_end.
// Kept records and resource records are not touched, so every kept question reads back byte
// for byte as before. A broken block header ends the chain only until the first later place
// from which it holds again (or, when the block before it is the one whose block_total was
// changed, from inside that block); the stretch between becomes free space. With no such place
// (a data file cut short) the chain ends there. Resource records, which creation writes and
// nothing changes, are written again as creation made them when they are broken (before the
// open when they stop it; the definition directory is made anew from `def`, stamped with the
// time of the repair). What repair cannot rebuild it refuses, leaving the files as they were:
// files the store still cannot open, an unreadable file.
//
// The result lists one line per kind of fix with its count. REQUIRES: `def` is the question
// file set's definition and stays alive during the call; `env` outlives it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/check.h"
#include "store/env.h"
#include "store/errors.h"
#include "store/file_def.h"

namespace store {

struct RepairResult {
  std::vector<std::string> fixes;  // "what was done: N", one line per kind of fix
  std::string refused;             // why nothing was written, when the repair refused
};

// Takes a record repair is about to drop (block_length bytes); false stops the repair before
// anything is written.
using SaveRecord = std::function<bool(const uint8_t* record, size_t length)>;

[[nodiscard]] Error repair_file_set(IsamFileDef& def, Env& env, const RecordValidator& validator,
                                    const SaveRecord& save, RepairResult* result);

}  // namespace store
