// The question file set's definition and how every program sets the store up for it.
//
// The data file holds packed question records (record.h); the index's key is the class code
// (8 bytes, copied) and the question number (4 bytes, low byte first in the record, reversed into
// the key so that byte order is number order): 12 bytes, unique. Both files are opened shared.
//
// `QuestionFileDef` owns a copy of the base name and the structures the store reads, so callers
// (the program, drillpad-admin, tests) need only keep the object alive while the files are open.
//
// Every program initialises its store with the same resources (`init_store`): 6 node buffers,
// room for 4 open files, and 4-sector (512-byte) index nodes. The node size is stored in the
// index file when it is made, so a store set up otherwise cannot open the files.
#pragma once

#include <cstdint>
#include <string>

#include "question/record.h"
#include "store/check.h"
#include "store/env.h"
#include "store/file_def.h"
#include "store/store.h"

namespace question {

// The file set's base name; the files are "derira.dat" and "derira.idx".
inline constexpr char kFileSetName[] = "derira";

// The index key: the class code, then the number high byte first.
inline constexpr std::size_t kKeyLength = kFixedPartSize;

inline constexpr int kNodeBuffers = 6;
inline constexpr int kOpenFiles = 4;
inline constexpr int kNodeSectors = 4;  // 4 x 128 bytes: 512-byte index nodes

class QuestionFileDef {
 public:
  explicit QuestionFileDef(std::string base_name = kFileSetName);
  QuestionFileDef(const QuestionFileDef&) = delete;
  QuestionFileDef& operator=(const QuestionFileDef&) = delete;

  store::IsamFileDef& def() { return file_; }
  const store::IsamFileDef& def() const { return file_; }
  const std::string& base_name() const { return base_name_; }

  static constexpr uint16_t kFixedLength = kFixedPartSize;

 private:
  std::string base_name_;
  store::IsamKeySegment segments_[2];
  store::IsamIndexDef index_;
  store::IsamFileDef file_;
};

// Initialises `store` for the question file set; `node_buffers` other than kNodeBuffers only
// for tests that want the node pool smaller or larger.
store::Error init_store(store::Store& store, int node_buffers = kNodeBuffers);

// Checks the question file set with base name `base` (see store/check.h).
store::CheckReport check_question_files(const std::string& base, store::Env& env);

}  // namespace question
