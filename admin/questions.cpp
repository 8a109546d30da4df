/*
 * Runs the question operations over one bank, which open() chooses from the base: a database's
 * bank when the base is a database location, else the file set's. The operations reach it through
 * bank(), so they are the same for both kinds and hand its store error numbers back. They need a
 * successful open() before them; close() ends the session, and the destructor does so when the
 * caller has not.
 */
#include "admin/questions.h"

#include <cstdint>
#include <limits>

#include "question/bank_open.h"
#include "question/database_location.h"

namespace admin {

// An error of this close is lost; a caller that needs it calls close() itself.
QuestionFiles::~QuestionFiles() {
  if (open_) (void)close();
}

int16_t QuestionFiles::open() {
  if (question::is_database_location(base_)) {
    // Words left by an earlier failed open would otherwise still be given by problem().
    open_problem_.clear();
    if (const store::Error e = question::open_bank(base_, &database_, &open_problem_)) return e;
    open_ = true;
    return store::kOk;
  }
  // In place before the first store call; an open tried again after a failure keeps the guard it
  // has.
  if (!guard_) guard_.emplace(bank_);
  if (const int16_t e = bank_.set_up()) return e;
  if (const int16_t e = bank_.open()) return e;
  open_ = true;
  return store::kOk;
}

int16_t QuestionFiles::close() {
  if (!open_) return store::kOk;
  // Cleared before the close, so that a failed close is not tried again by the destructor.
  open_ = false;
  if (database_) {
    database_.reset();
    return store::kOk;
  }
  const int16_t e = bank_.close();
  guard_.reset();
  return e;
}

// A class without a next number still returns kOk, with `*number` 0 and `*why` set, so callers
// must test the number too.
int16_t QuestionFiles::next_number(const ClassCode& cls, int32_t* number, std::string* why) {
  *number = 0;
  int32_t next = 0;
  if (const int16_t e = bank().next_free_number(cls, &next)) return e;
  if (next >= 1) {
    *number = next;
    return store::kOk;
  }
  // None from 1 follows the last number: 2147483647, or one below 1 that an older copy stored.
  int64_t last = int64_t{next} - 1;
  // A next of -4 means a last number of -5, but 0 can also stand for the end of the range, so the
  // bank is asked; the preset maximum remains when it cannot say.
  if (next == 0) {
    question::StoredQuestion q;
    q.question.number = std::numeric_limits<int32_t>::max();
    (void)bank().last(cls, &q);  // only for the words: its number, read or not
    last = q.question.number;
  }
  *why = "the class's last question number " + std::to_string(last) + " has no successor";
  return store::kOk;
}

int16_t QuestionFiles::add(const ClassCode& cls, int32_t number, const std::string& question,
                           const std::string& answer) {
  return bank().add({cls, number, question, answer}, nullptr);
}

int16_t QuestionFiles::rewrite(const ClassCode& cls, int32_t number, const std::string& question,
                               const std::string& answer) {
  return bank().rewrite({cls, number, question, answer}, nullptr, nullptr);
}

int16_t QuestionFiles::remove(const ClassCode& cls, int32_t number) {
  return bank().remove(cls, number, nullptr);
}

// `*out` is left as it was on failure.
int16_t QuestionFiles::show(const ClassCode& cls, int32_t number, Question* out) {
  question::StoredQuestion q;
  const int16_t e = bank().get(cls, number, &q);
  if (e == store::kOk) *out = q.question;
  return e;
}

int16_t QuestionFiles::list(const ClassCode& cls, std::vector<Question>* out) {
  out->clear();
  return each(&cls, [out](const Question& q) { out->push_back(q); });
}

int16_t QuestionFiles::has_questions(const ClassCode& cls, bool* any) {
  question::StoredQuestion q;
  q.version.bytes.assign(1, 0);  // a question found but not read empties it
  const int16_t e = bank().first(cls, &q);
  *any = e == store::kOk || q.version.bytes.empty();
  // A first question that exists but cannot be read counts as present and its error is dropped;
  // other errors except kNotFound are passed on.
  return e == store::kNotFound || *any ? int16_t{store::kOk} : e;
}

int16_t QuestionFiles::classes(std::vector<ClassSummary>* out) {
  return bank().classes(out);
}

int16_t QuestionFiles::each(const ClassCode* cls,
                            const std::function<void(const Question&)>& visit) {
  return bank().scan(cls, [&visit](const Question& q) {
    visit(q);
    return true;
  });
}

}  // namespace admin
