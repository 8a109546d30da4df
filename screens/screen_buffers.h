// The buffers the main screen shows and edits. The program owns them; the screen's fields point
// into them.
//
// build_main_screen binds the status line to `current_record` (its class code and number), the
// question and answer areas to `edit_record`, the response area to `response`, and prints
// `class_code` into the status line once; the status line's note shows `status_note`. The
// fields read their buffers again at every repaint and write back when a run of the form ends;
// between those the program may change them freely.
//
// REQUIRES: the buffers outlive the main screen built over them.
#pragma once

#include <cstddef>

#include "question/record.h"

namespace screens {

inline constexpr std::size_t kStatusNoteSize = 25;  // 24 positions and a NUL

struct ScreenBuffers {
  question::QuestionRecord current_record;    // the question last read from or written to the file
  question::QuestionRecord edit_record;       // what the question and answer areas show and edit
  char response[question::kTextFieldSize];    // the student's response
  char class_code[question::kClassCodeSize];  // the selected class
  char status_note[kStatusNoteSize];          // the status line's study note, as "12 due"
};

}  // namespace screens
