// The question file set's definition: class code (8 bytes) and question number (4 bytes, low
// byte first) form the 12-byte fixed part and the key; both files are opened shared.
//
// `QuestionFileDef` owns a copy of the base name and the structures the store reads, so callers
// (the program, drillpad-admin, tests) need only keep the object alive while the files are open.
#pragma once

#include <string>

#include "store/file_def.h"

namespace store {

class QuestionFileDef {
 public:
  explicit QuestionFileDef(std::string base_name = "derira");
  QuestionFileDef(const QuestionFileDef&) = delete;
  QuestionFileDef& operator=(const QuestionFileDef&) = delete;

  IsamFileDef& def() { return file_; }
  const IsamFileDef& def() const { return file_; }
  const std::string& base_name() const { return base_name_; }

  static constexpr uint16_t kFixedLength = 12;

 private:
  std::string base_name_;
  IsamKeySegment segments_[2];
  IsamIndexDef index_;
  IsamFileDef file_;
};

}  // namespace store
