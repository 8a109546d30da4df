#include "app/class_questions.h"

#include "question/file_set_bank.h"
#include "question/location.h"

namespace app {

std::vector<question::Question> class_questions(const std::string& base,
                                                const question::ClassCode& code,
                                                std::string* failure) {
  std::vector<question::Question> out;
  question::FileSetBank bank(base);
  if (const store::Error e = bank.set_up(); e != store::kOk) {
    if (failure != nullptr) *failure = store::error_text(e);
    return out;
  }
  if (const store::Error e = bank.open(); e != store::kOk) {
    if (failure != nullptr) {
      *failure = question::open_failure_text(base, e, bank.system_error(), ": ");
    }
    return out;
  }
  // A question another copy changes meanwhile is found but not read (its version comes back
  // empty): passed over.
  question::StoredQuestion q;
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
  for (const question::Question& q : class_questions(base, code)) numbers.push_back(q.number);
  return numbers;
}

}  // namespace app
