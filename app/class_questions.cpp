/*
 * Gathers a class by stepping a bank from its first question until a step finds no more; the
 * number list is drawn from the fully read questions.
 */
#include "app/class_questions.h"

#include <memory>

#include "question/bank_open.h"
#include "question/location.h"

namespace app {

std::vector<question::Question> class_questions(const std::string& base,
                                                const question::ClassCode& code,
                                                std::string* failure) {
  std::vector<question::Question> out;
  std::unique_ptr<question::Bank> opened;
  std::string why;
  if (question::open_bank(base, &opened, &why) != store::kOk) {
    if (failure != nullptr) *failure = why;
    return out;
  }
  question::Bank& bank = *opened;
  // A question another copy changes meanwhile is found but not read (its version comes back
  // empty): passed over.
  question::StoredQuestion q;
  // Non-empty marker, set before each step: without it, a step that finds nothing would look like
  // a found but unread question and the loop would not end.
  q.version.bytes.assign(1, 0);
  store::Error e = bank.first(code, &q);
  while (e == store::kOk || q.version.bytes.empty()) {
    if (e == store::kOk) out.push_back(q.question);
    q.version.bytes.assign(1, 0);
    e = bank.next(code, q.question.number, &q);
  }
  return out;
}

std::vector<int32_t> class_numbers(const std::string& base, const question::ClassCode& code) {
  std::vector<int32_t> numbers;
  // No failure text is requested, so unreadable files and an empty class both give an empty list.
  for (const question::Question& q : class_questions(base, code)) numbers.push_back(q.number);
  return numbers;
}

}  // namespace app
