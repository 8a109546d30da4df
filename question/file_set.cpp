#include "question/file_set.h"

#include <utility>

namespace question {

QuestionFileDef::QuestionFileDef(std::string base_name)
    : base_name_(std::move(base_name)),
      segments_{{0, 8, 0}, {8, 4, 1}},
      index_{12, 0, 0, 1, 0x20, 2, segments_, "derira", nullptr, nullptr, nullptr},
      file_{base_name_.c_str(), -1, kFixedLength, 0, store::kModeShared | store::kModeVariable, 1, 0,
            store::kModeShared, &index_, "ts_classno", "ts_unused", 0} {}

store::CheckReport check_question_files(const std::string& base, store::Env& env) {
  const QuestionFileDef def(base);
  return store::check_file_set(def.def(), base, env);
}

}  // namespace question
