// Finding a piece of text in a question or an answer, the way a user searching expects: letter
// case does not matter.
//
// Both texts are read as UTF-8. Each letter of the pairs of ASCII, the Latin-1 Supplement,
// Latin Extended-A, basic Greek and basic Cyrillic is folded to its small form (final sigma to
// sigma); every other character compares as it is. A byte that does not start a valid UTF-8
// sequence (an old question's Latin-1 byte, a sequence cut short) is compared as that byte,
// matching only the same byte. An empty needle matches nothing.
#pragma once

#include <string_view>

namespace question {

// Whether `text` holds `needle`, letter case aside.
bool text_contains(std::string_view text, std::string_view needle);

}  // namespace question
