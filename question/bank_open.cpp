#include "question/bank_open.h"

#include <string_view>

#include "question/file_set_bank.h"
#include "question/location.h"

namespace question {

bool is_database_location(const std::string& location) {
  const std::string_view l = location;
  return l.starts_with("postgresql://") || l.starts_with("postgres://") || l.starts_with("host=") ||
         l.starts_with("dbname=");
}

store::Error open_bank(const std::string& location, std::unique_ptr<Bank>* out, std::string* why,
                       store::OperationBracket* bracket) {
  out->reset();
  if (is_database_location(location)) {
    if (why != nullptr) *why = "the database bank was not built in";
    return store::kOpenFailed;
  }
  auto bank = std::make_unique<FileSetBank>(location);
  bank->set_operation_bracket(bracket);
  if (const store::Error e = bank->set_up()) {
    if (why != nullptr) *why = error_words(e);
    return e;
  }
  if (const store::Error e = bank->open()) {
    if (why != nullptr) *why = open_failure_text(location, e, bank->system_error());
    return e;
  }
  *out = std::move(bank);
  return store::kOk;
}

}  // namespace question
