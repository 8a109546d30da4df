#include "app/commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/buffers.h"
#include "app/program.h"
#include "app/reviews.h"
#include "app/walk.h"
#include "kit/form.h"
#include "kit/kit.h"
#include "question/bank.h"
#include "question/packed_question.h"
#include "screens/dialogs.h"
#include "screens/main_screen.h"
#include "store/errors.h"

namespace app {
namespace {

constexpr int32_t kFirstQuestionNumber = 1;  // of a class with no question yet
constexpr int kToneDivisor = 1500;
constexpr int kToneHundredths = 1;

// Set when the screen shows a question that modify and delete must not act on: after an add
// left with Esc or refused by the bank, the question they would act on is still the class's
// last one, looked up while choosing the new number; after a question found but not read, it
// is the found one while the screen keeps the question shown before.
bool g_screen_question_unsaved = false;

// Set while the current record holds a question read from or written to the files: what a
// drill asks. Clear at start, after a delete and after an add that stored nothing.
bool g_question_on_screen = false;

// The question modify and delete act on, as the store's current question was: the one last
// read, found or written; none at start and after a delete (they then answer 100).
struct Acted {
  question::ClassCode cls{};
  int32_t number = 0;
};
std::optional<Acted> g_acted_on;

// The version of the question on the screen as it was read or written, for a modify or delete
// to name: none when the screen shows no saved question.
std::optional<question::Version> g_version;

// The packed record buffer: the record last read or written, packed. A failed read leaves the
// last record in it, so the bytes that belong to that record are counted beside it (0 at start:
// the buffer is all zero).
char g_packed_record[kPackedBufferSize] = {};
int32_t g_packed_length = 0;

// A version no read gives: a step that leaves the version empty found a question it could not
// read (question/bank.h).
const question::Version kNotRead{{0xFF}};

question::Bank& bank() {
  return program_bank();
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

// The question the buffer's fixed part names, as a step's starting point: a step that fails
// before it finds a key leaves it as it is.
question::StoredQuestion from_fixed_part() {
  question::StoredQuestion q;
  std::memcpy(q.question.class_code.data(), g_packed_record, kClassCodeSize);
  std::memcpy(&q.question.number, g_packed_record + kClassCodeSize, sizeof q.question.number);
  q.version = kNotRead;
  return q;
}

// A step found a key: its fixed part goes into the packed record buffer.
void note_fixed_part(const question::Question& q) {
  std::memcpy(g_packed_record, q.class_code.data(), kClassCodeSize);
  std::memcpy(g_packed_record + kClassCodeSize, &q.number, sizeof q.number);
  if (g_packed_length < static_cast<int32_t>(kFixedPartSize)) {
    g_packed_length = static_cast<int32_t>(kFixedPartSize);
  }
}

// A question read whole: its packed record fills the buffer, nothing stale behind it. Texts are
// cut to what the record's fields hold.
void note_read(const question::Question& q) {
  question::Question cut = q;
  cut.question.resize(std::min(cut.question.size(), kTextFieldSize - 1));
  cut.answer.resize(std::min(cut.answer.size(), kTextFieldSize - 1));
  std::memset(g_packed_record, 0, sizeof g_packed_record);
  (void)question::pack_into(cut, reinterpret_cast<uint8_t*>(g_packed_record));
  g_packed_length = static_cast<int32_t>(kPackedBufferSize);
}

void unpack_into_current() {
  unpack_record(g_packed_record, g_packed_length, record_layout.field_address,
                record_layout.field_length, record_layout.field_type, kRecordFieldCount);
}

// The current record as the bank takes it.
question::Question current_question() {
  const QuestionRecord& r = buffers().current_record;
  question::Question q;
  std::memcpy(q.class_code.data(), r.ts_classno, kClassCodeSize);
  q.number = r.ts_questno;
  q.question.assign(r.ts_question, strnlen(r.ts_question, sizeof r.ts_question));
  q.answer.assign(r.ts_answer, strnlen(r.ts_answer, sizeof r.ts_answer));
  return q;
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

// The screen without a question: the status line's number 0 and, in the question area, `hint`
// (what Ins does). Modify and delete then have nothing to act on, a drill nothing to ask.
void show_no_question(const char* hint) {
  reset_current_record();
  std::memcpy(&buffers().edit_record, &buffers().current_record, sizeof(QuestionRecord));
  std::snprintf(buffers().edit_record.ts_question, sizeof buffers().edit_record.ts_question, "%s",
                hint);
  g_acted_on.reset();
  g_version.reset();
  g_question_on_screen = false;
  g_screen_question_unsaved = false;
  clear_response();
  screens::repaint_main_form();
}

// Everything the screen and the commands keep of the question shown, to put back as it was.
struct Shown {
  QuestionRecord current, edit;
  std::optional<Acted> acted_on;
  std::optional<question::Version> version;
  bool on_screen, unsaved;
  char packed[kPackedBufferSize];
  int32_t packed_length;
};
Shown what_is_shown() {
  Shown s{buffers().current_record, buffers().edit_record,     g_acted_on, g_version,
          g_question_on_screen,     g_screen_question_unsaved, {},         g_packed_length};
  std::memcpy(s.packed, g_packed_record, sizeof s.packed);
  return s;
}
void show_again(const Shown& s) {
  buffers().current_record = s.current;
  buffers().edit_record = s.edit;
  g_acted_on = s.acted_on;
  g_version = s.version;
  g_question_on_screen = s.on_screen;
  g_screen_question_unsaved = s.unsaved;
  std::memcpy(g_packed_record, s.packed, sizeof g_packed_record);
  g_packed_length = s.packed_length;
  program_walk().place(s.acted_on ? std::optional<int32_t>(s.acted_on->number) : std::nullopt);
  clear_response();
  screens::repaint_main_form();
}

// Shows a question as it is stored now, its answer hidden; modify and delete act on it.
void show_stored(const question::StoredQuestion& q) {
  note_read(q.question);
  unpack_into_current();
  show_current_without_answer();
  g_acted_on = Acted{q.question.class_code, q.question.number};
  g_version = q.version;
  g_question_on_screen = true;
  g_screen_question_unsaved = false;
  program_walk().place(q.question.number);
  clear_response();
  screens::repaint_main_form();
}

// The stored question `number` of the class, or (when it is gone) the next of the walk after
// it, or no question at all.
void show_stored_or_next(int32_t number) {
  const question::ClassCode cls = question::class_code_of(buffers().class_code);
  question::StoredQuestion q;
  if (bank().get(cls, number, &q) == store::kOk) return show_stored(q);
  program_walk().place(number);
  if (program_walk().step(WalkStep::kNext, &q) == store::kOk) return show_stored(q);
  show_no_question(kInsAddsHint);
}

// The four browsing commands and Find: find through the program's walk, read, show. Failures
// of first and last are reported in a box after a tone; those of next, previous and a go-to
// only sound the tone, unless the bank has words for them (a database's server).
void browse(WalkStep step, const int32_t* number = nullptr) {
  question::StoredQuestion q = from_fixed_part();
  const store::Error e =
      number != nullptr ? program_walk().seek(*number, &q) : program_walk().step(step, &q);
  // A step that found a key fills the fixed part even when it then rejects the record; on
  // "nothing found" the buffer is untouched.
  if (e != store::kNotFound && e != store::kNoCurrentSet) note_fixed_part(q.question);
  // Found but not read: the bank leaves the version empty.
  const bool found = e == store::kOk || q.version.bytes.empty();
  if (found) g_acted_on = Acted{q.question.class_code, q.question.number};
  if (e == store::kOk) note_read(q.question);
  if (e == store::kOk) g_version = q.version;
  if (found && e != store::kOk) g_version.reset();
  clear_response();
  // Also after a failure: the buffer then still holds the record last read or written, and the
  // current record returns to it.
  unpack_into_current();
  if (e != store::kOk) {
    // Found but not read (another copy changed it meanwhile): modify and delete would act on
    // the found question while the screen keeps the old one, so they must wait.
    if (found) g_screen_question_unsaved = true;
    kit::speaker_tone(kToneDivisor, kToneHundredths);
    if (number == nullptr && step == WalkStep::kFirst) {
      show_error("First", e);
    } else if (number == nullptr && step == WalkStep::kLast) {
      show_error("Last", e);
    } else if (e == store::kOpenFailed && !bank().problem().empty()) {
      // A database that failed in words (its server does not answer): said, not only sounded.
      show_error(number != nullptr ? "Find" : step == WalkStep::kNext ? "Next" : "Previous", e);
    }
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
  g_acted_on.reset();
  g_version.reset();
  std::memset(g_packed_record, 0, sizeof g_packed_record);
  g_packed_length = 0;
}

void show_start_hint() {
  int32_t next_free = 0;
  const question::ClassCode cls = question::class_code_of(buffers().class_code);
  if (bank().next_free_number(cls, &next_free) == store::kOk && next_free == kFirstQuestionNumber) {
    show_no_question(kEmptyClassHint);
  }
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
  if (bank().read_only()) return show_error("Add", store::kReadOnly);
  QuestionRecord& current = b.current_record;
  const Shown before = what_is_shown();
  clear_response();
  const question::ClassCode cls = question::class_code_of(b.class_code);
  int32_t next_free = 0;
  const store::Error looked = bank().next_free_number(cls, &next_free);
  const bool found = looked == store::kOk && next_free != kFirstQuestionNumber;
  // The lookup found the class's last question: an added one is stored behind it, and the walk
  // goes on from there, as from the last step.
  const std::optional<int32_t> last =
      found ? std::optional<int32_t>(next_free == 0 ? INT32_MAX : next_free - 1) : std::nullopt;
  if (found && next_free == 0) {
    // The next number would wrap to the lowest one.
    screens::message_box(kNoNumberAfterLast);
    return show_again(before);
  }
  const int32_t number = found ? next_free : kFirstQuestionNumber;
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

  // Left with Esc: nothing is stored, and the screen shows again what it showed before.
  if (exit_code == 0) return show_again(before);
  std::memcpy(&current, &b.edit_record, sizeof(QuestionRecord));
  const question::Question q = current_question();
  (void)pack_current();
  question::Version version;
  if (const store::Error e = bank().add(q, &version); e != store::kOk) {
    // Refused (another copy took the number meanwhile, say): the typed text stays on the
    // screen to be seen, but modify and delete have no question to act on.
    g_acted_on.reset();
    g_version.reset();
    g_screen_question_unsaved = true;
    g_question_on_screen = false;
    show_error("Add", e);
  } else {
    g_acted_on = Acted{q.class_code, q.number};
    g_version = version;
    g_screen_question_unsaved = false;
    g_question_on_screen = true;
    program_walk().place(last);
    program_walk().added(current.ts_questno);
  }
  screens::repaint_main_form();
}

namespace {

// The edited question `q`, whose stored question another copy deleted meanwhile, stored again
// under its number or, when another question took that meanwhile, under the next free one.
void add_again(question::Question q) {
  question::Version version;
  store::Error e = bank().add(q, &version);
  const int32_t wanted = q.number;
  if (e == store::kDuplicateKey) {
    int32_t next_free = 0;
    e = bank().next_free_number(q.class_code, &next_free);
    if (e == store::kOk && next_free == 0) e = store::kDuplicateKey;  // no number after the last
    if (e == store::kOk) {
      q.number = next_free;
      e = bank().add(q, &version);
    }
  }
  if (e != store::kOk) {
    show_error("Add", e);
    return show_stored_or_next(wanted);
  }
  question::StoredQuestion stored{q, version};
  show_stored(stored);
  program_walk().added(q.number);
  if (q.number != wanted) {
    const std::string text = "Question " + std::to_string(wanted) +
                             " was taken meanwhile: yours is stored as question " +
                             std::to_string(q.number) + ".";
    screens::message_box(box_text(text).c_str());
  }
}

}  // namespace

void cmd_modify() {
  screens::ScreenBuffers& b = buffers();
  if (bank().read_only()) return show_error("Update", store::kReadOnly);
  if (g_screen_question_unsaved) {
    // The store's current question is not the one on the screen: rewriting it with the
    // screen's text would replace another question.
    screens::message_box(kNoQuestionToModify);
    return;
  }
  clear_response();
  if (!g_question_on_screen) {
    // Only a hint on the screen: nothing of it is a question's text.
    std::memset(b.edit_record.ts_question, 0, sizeof b.edit_record.ts_question);
  }
  std::memcpy(b.edit_record.ts_answer, b.current_record.ts_answer, sizeof b.edit_record.ts_answer);

  kit::Form* form = screens::main_screen.main_form;
  kit::form_goto_first(form);
  screens::protect_response(true);
  screens::repaint_main_form();
  const int exit_code = kit::form_run(form);
  screens::protect_response(false);
  if (exit_code == 0) {
    // Nothing written: the screen shows the question as it is stored again.
    show_current_without_answer();
    screens::repaint_main_form();
    return;
  }

  const QuestionRecord read = b.current_record;
  std::memcpy(&b.current_record, &b.edit_record, sizeof(QuestionRecord));
  const question::Question q = current_question();
  (void)pack_current();
  if (!g_acted_on) {
    show_error("Update", store::kNoCurrentRecord);
    return screens::repaint_main_form();
  }
  question::Version version;
  store::Error e = bank().rewrite(q, g_version ? &*g_version : nullptr, &version);
  // Ok saves over the change the box told of, and only that: a later one asks again.
  while (e == question::kChangedSince) {
    question::StoredQuestion now;
    const store::Error read_now = bank().get(q.class_code, q.number, &now);
    if (read_now == store::kNotFound) {
      e = question::kDeletedSince;
      break;
    }
    if (read_now != store::kOk) {
      e = read_now;
      break;
    }
    if (!screens::confirm_box(kChangedSaveOver)) {
      b.current_record = read;
      return show_stored_or_next(q.number);
    }
    e = bank().rewrite(q, &now.version, &version);
  }
  if (e == question::kDeletedSince) {
    if (!screens::confirm_box(kDeletedAddAgain)) {
      b.current_record = read;
      return show_stored_or_next(q.number);
    }
    return add_again(q);
  }
  if (e != store::kOk) {
    show_error("Update", e);
  } else {
    g_acted_on = Acted{q.class_code, q.number};
    g_version = version;
  }
  screens::repaint_main_form();
}

void cmd_delete() {
  screens::ScreenBuffers& b = buffers();
  screens::repaint_main_form();
  if (bank().read_only()) return show_error("Delete", store::kReadOnly);
  if (g_screen_question_unsaved) {
    // The store would delete its current question, the class's last one, not the unsaved text
    // on the screen.
    screens::message_box(kNoQuestionToDelete);
    return;
  }
  if (!screens::confirm_box("Delete This Question?")) return;
  clear_response();
  if (!g_acted_on) return show_error("Delete", store::kNoCurrentRecord);
  const Acted gone = *g_acted_on;
  store::Error e = bank().remove(gone.cls, gone.number, g_version ? &*g_version : nullptr);
  // Ok deletes the question as the box found it; a change after that asks again.
  while (e == question::kChangedSince) {
    question::StoredQuestion now;
    e = bank().get(gone.cls, gone.number, &now);
    if (e == store::kNotFound) e = question::kDeletedSince;
    if (e != store::kOk) break;
    if (!screens::confirm_box(kChangedDeleteAnyway)) return show_stored_or_next(gone.number);
    e = bank().remove(gone.cls, gone.number, &now.version);
  }
  // Deleted by another copy meanwhile: gone as this copy wanted it gone.
  if (e != store::kOk && e != question::kDeletedSince) {
    show_error("Delete", e);
    return;
  }
  forget_reviews(b.current_record);
  program_walk().place(gone.number);
  const std::string hint = "Question " + std::to_string(gone.number) + kDeletedHint;
  show_no_question(hint.c_str());
}

}  // namespace app
