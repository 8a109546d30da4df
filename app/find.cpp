/*
 * Turns typed text into a jump to a matching question. cmd_find reads the text and loads the
 * selected class's questions, next_match picks a number from that list without touching the
 * screen, and go_to_question shows it.
 */
#include "app/find.h"

#include <cstring>

#include "app/buffers.h"
#include "app/class_questions.h"
#include "app/commands.h"
#include "app/program.h"
#include "kit/kit.h"
#include "question/text_find.h"
#include "screens/dialogs.h"
#include "screens/main_screen.h"

namespace app {
namespace {

constexpr int kFindWidth = 40;
constexpr int kToneDivisor = 1500;
constexpr int kToneHundredths = 1;

bool holds(const question::Question& q, const std::string& needle) {
  return question::text_contains(q.question, needle) || question::text_contains(q.answer, needle);
}

}  // namespace

// Two passes make the wrap: with questions 1, 4 and 7 and `after` 4, the order tried is 7, 1, 4.
// The first hit is returned, so `questions` must be in number order.
std::optional<int32_t> next_match(const std::vector<question::Question>& questions, int32_t after,
                                  const std::string& needle) {
  for (const question::Question& q : questions) {
    if (q.number > after && holds(q, needle)) return q.number;
  }
  for (const question::Question& q : questions) {
    if (q.number <= after && holds(q, needle)) return q.number;
  }
  return std::nullopt;
}

std::string no_match_text(const std::string& needle) {
  return "No question of this class holds \"" + needle + "\"";
}

void cmd_find() {
  char typed[kFindWidth + 1] = {};
  const bool entered = screens::prompt_line("Find text", typed, kFindWidth);
  screens::repaint_main_form();
  const std::string needle = typed;
  if (!entered || needle.empty()) return;
  const question::ClassCode code = question::class_code_of(program_buffers.class_code);
  const std::vector<question::Question> questions =
      class_questions(program_files().base_name(), code);
  // From the question on the screen; before the first one when none shows.
  const int32_t after =
      question_on_screen() ? program_buffers.current_record.ts_questno : INT32_MIN;
  const std::optional<int32_t> found = next_match(questions, after, needle);
  if (!found) {
    kit::speaker_tone(kToneDivisor, kToneHundredths);
    // box_text doubles any "@" typed, which the box would read as markup, and breaks long lines:
    // 40 typed characters make a message of 74 columns, over its 72.
    screens::message_box(box_text(no_match_text(needle)).c_str());
    return;
  }
  go_to_question(*found);
}

}  // namespace app
