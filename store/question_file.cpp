/*
 * Ties the definition's structures together with pointers into the same object, which is why
 * base_name_ is built before file_ takes its c_str().
 */
#include "store/question_file.h"

#include <utility>

namespace store {

QuestionFileDef::QuestionFileDef(std::string base_name)
    : base_name_(std::move(base_name)),
      segments_{{0, 8, 0}, {8, 4, 1}},
      index_{12, 0, 0, 1, 0x20, 2, segments_, "derira", nullptr, nullptr, nullptr},
      file_{base_name_.c_str(), -1, kFixedLength, 0, kModeShared | kModeVariable, 1, 0,
            kModeShared, &index_, "ts_classno", "ts_unused", 0} {}

}  // namespace store
