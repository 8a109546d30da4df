// Find: the menu bar's "Find" and F4.
//
// `cmd_find` asks for a text in a one-line dialog and shows the next question of the selected
// class, after the one on the screen in number order and wrapping round to the first, whose
// question or answer holds that text, ignoring case (question/text_find.h). The question on the
// screen itself is looked at last. The walk (app/walk.h) goes on from the question found. When
// none holds it, or the dialog is left with Esc or empty, the screen stays as it was; no match
// sounds the tone and says so in a message box.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "question/packed_question.h"

namespace app {

void cmd_find();

// The number of the first of `questions` (in number order) after `after` and wrapping round
// whose question or answer contains `needle`; none when no question does.
std::optional<int32_t> next_match(const std::vector<question::Question>& questions, int32_t after,
                                  const std::string& needle);

// The message when no question holds the text.
std::string no_match_text(const std::string& needle);

}  // namespace app
