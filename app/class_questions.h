// The questions of one class, read through a bank of their own.
//
// Find, the due count and the walks of --due and --shuffle look at the whole class. Each call
// opens the question file set again on a bank of its own (as a second copy of the program
// would), so the program's bank keeps its place, reads the class in number order, passing over
// a question another copy changes meanwhile, and closes it. Nothing is written.
#pragma once

#include <string>
#include <vector>

#include "question/packed_question.h"

namespace app {

// The class's questions in number order. Empty when the files cannot be read; `*failure` (may be
// null) then says why in words.
std::vector<question::Question> class_questions(const std::string& base,
                                                const question::ClassCode& code,
                                                std::string* failure = nullptr);
// Their numbers alone.
std::vector<int32_t> class_numbers(const std::string& base, const question::ClassCode& code);

}  // namespace app
