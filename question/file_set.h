// The question file set's definition: class code (8 bytes) and question number (4 bytes, low
// byte first) form the 12-byte fixed part and the key; both files are opened shared.
//
// `QuestionFileDef` owns a copy of the base name and the structures the store reads, so callers
// (the program, drillpad-admin, tests) need only keep the object alive while the files are open.
#pragma once

#include <string>

#include "store/check.h"
#include "store/env.h"
#include "store/file_def.h"

namespace question {

class QuestionFileDef {
 public:
  explicit QuestionFileDef(std::string base_name = "derira");
  QuestionFileDef(const QuestionFileDef&) = delete;
  QuestionFileDef& operator=(const QuestionFileDef&) = delete;

  store::IsamFileDef& def() { return file_; }
  const store::IsamFileDef& def() const { return file_; }
  const std::string& base_name() const { return base_name_; }

  static constexpr uint16_t kFixedLength = 12;

 private:
  std::string base_name_;
  store::IsamKeySegment segments_[2];
  store::IsamIndexDef index_;
  store::IsamFileDef file_;
};

// Checks the question file set with base name `base` (see store/check.h).
store::CheckReport check_question_files(const std::string& base, store::Env& env);

}  // namespace question
