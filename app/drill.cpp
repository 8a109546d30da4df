#include "app/drill.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/buffers.h"
#include "app/commands.h"
#include "app/reviews.h"
#include "app/walk.h"
#include "kit/form.h"
#include "screens/dialogs.h"
#include "screens/main_screen.h"

namespace app {

int32_t correct_count = 0;
int32_t attempted_count = 0;

namespace {

constexpr int kPercent = 100;
// The status line's note while the drill shows the stored answer.
constexpr char kEndJudges[] = "End: were you right?";

}  // namespace

void format_score(char* out, unsigned long size, int32_t correct, int32_t attempted) {
  const int32_t divisor = attempted == 0 ? 1 : attempted;
  // The product is taken in 64 bits: a 32-bit one would overflow past 21 million correct drills.
  const double percent =
      static_cast<double>(static_cast<int64_t>(correct) * kPercent) / static_cast<double>(divisor);
  std::snprintf(out, size, "%ld/%ld = %6.2f%%", static_cast<long>(correct),
                static_cast<long>(attempted), percent);
}

void cmd_answer() {
  screens::ScreenBuffers& b = program_buffers;
  if (!question_on_screen()) {
    screens::message_box(kNoQuestionToDrill);
    return;
  }
  std::memset(b.response, 0, sizeof b.response);
  screens::protect_response(false);

  // The response area runs alone: the student cannot look at the answer area yet.
  screens::run_response_alone();

  // Now the stored answer shows below the response, to compare and scroll through.
  std::memset(b.edit_record.ts_answer, 0, sizeof b.edit_record.ts_answer);
  std::memcpy(b.edit_record.ts_answer, b.current_record.ts_answer,
              strnlen(b.current_record.ts_answer, sizeof b.current_record.ts_answer - 1));
  // End again goes on to the verdict; until then the texts are only looked at.
  const std::string note_before = program_buffers.status_note;
  std::snprintf(b.status_note, sizeof b.status_note, "%s", kEndJudges);
  screens::repaint_main_form();
  screens::view_main_form();
  std::snprintf(b.status_note, sizeof b.status_note, "%s", note_before.c_str());
  screens::protect_response(true);

  // Cleared, but not repainted: the answer stays in sight while the student judges.
  std::memset(b.edit_record.ts_answer, 0, sizeof b.edit_record.ts_answer);
  const bool passed = screens::confirm_box("Correct Answer?");
  if (passed) ++correct_count;
  ++attempted_count;
  record_verdict(b.current_record, passed);
  update_status_note();

  std::memset(b.response, 0, sizeof b.response);
  screens::repaint_main_form();
  if (program_walk().next_after_drill()) cmd_next();
}

void cmd_score() {
  char text[64];
  format_score(text, sizeof text, correct_count, attempted_count);
  screens::message_box(text);
  if (!screens::confirm_box("Keep the Scores?")) {
    correct_count = 0;
    attempted_count = 0;
  }
}

}  // namespace app
