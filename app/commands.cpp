#include "app/commands.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/buffers.h"
#include "app/program.h"
#include "app/reviews.h"
#include "app/walk.h"
#include "kit/form.h"
#include "kit/kit.h"
#include "screens/dialogs.h"
#include "screens/main_screen.h"
#include "store/errors.h"

namespace app {
namespace {

constexpr int kClassPrefixLength = 8;        // the class code is the key's first 8 bytes
constexpr int32_t kFirstQuestionNumber = 1;  // of a class with no question yet
constexpr int kToneDivisor = 1500;
constexpr int kToneHundredths = 1;

// Set when the screen shows a question that the store's current question is not: after an add
// left with Esc or refused by the store, the store's current question is still the class's last
// one, found while choosing the new number; after a question found but not re-read, the store's
// current question is the found one while the screen keeps the question shown before.
bool g_screen_question_unsaved = false;

// Set while the current record holds a question read from or written to the files: what a
// drill asks. Clear at start, after a delete and after an add that stored nothing.
bool g_question_on_screen = false;

// The packed record buffer: what the store reads into and writes from. A failed read leaves the
// last record in it, so the bytes that belong to that record are counted beside it (0 at start:
// the buffer is all zero).
char g_packed_record[kPackedBufferSize] = {};
int32_t g_packed_length = 0;

store::Store& db() {
  return program_store();
}
int data_file_no() {
  return question_file().def().data_file_no;
}
int index_no() {
  return data_file_no() + 1;
}

screens::ScreenBuffers& buffers() {
  return program_buffers;
}

void clear_response() {
  std::memset(buffers().response, 0, sizeof buffers().response);
}

void show_error(const char* format_name, int16_t error) {
  screens::message_box(box_text(question_error_text(format_name, error)).c_str());
}

// Reads the whole current question into the packed record buffer. The record goes through a
// zeroed scratch buffer, so that a failed read leaves the buffer holding the last record and
// nothing stale follows a record that was read.
[[nodiscard]] int16_t reread_current() {
  char scratch[kPackedBufferSize] = {};
  const int16_t e = db().isam_reread_vrecord(data_file_no(), scratch, kPackedBufferSize);
  if (e == 0) {
    std::memcpy(g_packed_record, scratch, kPackedBufferSize);
    g_packed_length = static_cast<int32_t>(kPackedBufferSize);
  }
  return e;
}

// A set operation put the found question's 12-byte fixed part into the packed record buffer.
void note_fixed_part_read() {
  if (g_packed_length < static_cast<int32_t>(kFixedPartSize)) {
    g_packed_length = static_cast<int32_t>(kFixedPartSize);
  }
}

void unpack_into_current() {
  unpack_record(g_packed_record, g_packed_length, record_layout.field_address,
                record_layout.field_length, record_layout.field_type, kRecordFieldCount);
}

// Shows the current record on the screen with its answer hidden until a drill or a modify.
void show_current_without_answer() {
  std::memcpy(&buffers().edit_record, &buffers().current_record, sizeof(QuestionRecord));
  std::memset(buffers().edit_record.ts_answer, 0, sizeof buffers().edit_record.ts_answer);
}

int32_t pack_current() {
  const int32_t length =
      pack_record(g_packed_record, record_layout.field_address, record_layout.field_length,
                  record_layout.field_type, kRecordFieldCount);
  g_packed_length = length;
  return length;
}

// The four browsing commands and Find: find through the program's walk, read, show. Failures
// of first and last are reported in a box after a tone; those of next, previous and a go-to
// only sound the tone.
void browse(WalkStep step, const int32_t* number = nullptr) {
  char* packed = g_packed_record;
  int16_t e =
      number != nullptr ? program_walk().seek(*number, packed) : program_walk().step(step, packed);
  // A set operation that found a key fills the fixed part even when it then rejects the
  // record; on "nothing found" the buffer is untouched.
  if (e != store::kNotFound && e != store::kNoCurrentSet) note_fixed_part_read();
  clear_response();
  const bool found = e == 0;
  if (found) e = reread_current();
  // Also after a failure: the buffer then still holds the record last read or written, and the
  // current record returns to it.
  unpack_into_current();
  if (e != 0) {
    // Found but not read (another copy changed it meanwhile): the store's current question is
    // now the found one while the screen keeps the old one, so delete and modify must wait.
    if (found) g_screen_question_unsaved = true;
    kit::speaker_tone(kToneDivisor, kToneHundredths);
    if (number == nullptr && step == WalkStep::kFirst) show_error("First", e);
    if (number == nullptr && step == WalkStep::kLast) show_error("Last", e);
  } else {
    show_current_without_answer();
    g_screen_question_unsaved = false;
    g_question_on_screen = true;
  }
  screens::repaint_main_form();
}

}  // namespace

bool screen_question_unsaved() {
  return g_screen_question_unsaved;
}
bool question_on_screen() {
  return g_question_on_screen;
}
void reset_command_state() {
  g_screen_question_unsaved = false;
  g_question_on_screen = false;
  std::memset(g_packed_record, 0, sizeof g_packed_record);
  g_packed_length = 0;
}

void cmd_first() {
  browse(WalkStep::kFirst);
}
void cmd_last() {
  browse(WalkStep::kLast);
}
void cmd_next() {
  browse(WalkStep::kNext);
}
void cmd_prev() {
  browse(WalkStep::kPrev);
}

void go_to_question(int32_t number) {
  browse(WalkStep::kFirst, &number);
}

void cmd_add() {
  screens::ScreenBuffers& b = buffers();
  QuestionRecord& current = b.current_record;
  clear_response();
  // Only the fixed part of the class's last question lands in the current record.
  const QuestionRecord before = current;
  const int16_t found =
      db().isam_last_in_set(index_no(), b.class_code, &current, kClassPrefixLength);
  if (found == 0 && current.ts_questno == INT32_MAX) {
    // The next number would wrap to the lowest one. The screen keeps its question, but the
    // store's current question is now the class's last one.
    current = before;
    g_screen_question_unsaved = true;
    screens::message_box(kNoNumberAfterLast);
    screens::repaint_main_form();
    return;
  }
  const int32_t number = found != 0 ? kFirstQuestionNumber : current.ts_questno + 1;
  reset_current_record();
  std::memcpy(current.ts_classno, b.class_code, sizeof current.ts_classno);
  current.ts_questno = number;
  std::memcpy(&b.edit_record, &current, sizeof(QuestionRecord));

  kit::Form* form = screens::main_screen.main_form;
  screens::protect_response(true);
  kit::form_goto_first(form);
  screens::repaint_main_form();
  const int exit_code = kit::form_run(form);
  screens::protect_response(false);

  if (exit_code == 0) {
    // Nothing is stored; the typed texts stay in the edit record and on the screen.
    reset_current_record();
    g_screen_question_unsaved = true;
    g_question_on_screen = false;
    return;
  }
  std::memcpy(&current, &b.edit_record, sizeof(QuestionRecord));
  const int32_t length = pack_current();
  if (const int16_t e = db().isam_add_vrecord(data_file_no(), g_packed_record, length); e != 0) {
    g_screen_question_unsaved = true;
    g_question_on_screen = false;
    show_error("Add", e);
  } else {
    g_screen_question_unsaved = false;
    g_question_on_screen = true;
    program_walk().added(current.ts_questno);
  }
  screens::repaint_main_form();
}

void cmd_modify() {
  screens::ScreenBuffers& b = buffers();
  if (g_screen_question_unsaved) {
    // The store's current question is not the one on the screen: rewriting it with the
    // screen's text would replace another question.
    screens::message_box(kNoQuestionToModify);
    return;
  }
  clear_response();
  std::memcpy(b.edit_record.ts_answer, b.current_record.ts_answer, sizeof b.edit_record.ts_answer);

  kit::Form* form = screens::main_screen.main_form;
  kit::form_goto_first(form);
  screens::protect_response(true);
  screens::repaint_main_form();
  const int exit_code = kit::form_run(form);
  screens::protect_response(false);
  if (exit_code == 0) return;  // nothing written; the edited texts stay in the edit record

  std::memcpy(&b.current_record, &b.edit_record, sizeof(QuestionRecord));
  const int32_t length = pack_current();
  if (const int16_t e = db().isam_rewrite_vrecord(data_file_no(), g_packed_record, length);
      e != 0) {
    show_error("Update", e);
  }
  screens::repaint_main_form();
}

void cmd_delete() {
  screens::ScreenBuffers& b = buffers();
  screens::repaint_main_form();
  if (g_screen_question_unsaved) {
    // The store would delete its current question, the class's last one, not the unsaved text
    // on the screen.
    screens::message_box(kNoQuestionToDelete);
    return;
  }
  if (!screens::confirm_box("Delete This Question?")) return;
  clear_response();
  if (const int16_t e = db().isam_delete_vrecord(data_file_no()); e != 0) {
    show_error("Delete", e);
    return;
  }
  forget_reviews(b.current_record);
  reset_current_record();
  g_question_on_screen = false;
  std::memcpy(&b.edit_record, &b.current_record, sizeof(QuestionRecord));
  screens::repaint_main_form();
}

}  // namespace app
