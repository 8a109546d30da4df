/*
 * Turns a location string into an opened bank, a database or a file set as is_database_location
 * decides. Each branch builds its bank in a local pointer and moves it to the caller only after
 * every step has succeeded, so a failure leaves the caller's pointer empty.
 */
#include "question/bank_open.h"

#include <chrono>
#include <cstdlib>

#include "question/database_location.h"
#include "question/file_set_bank.h"
#include "question/location.h"
#ifdef DRILLPAD_HAVE_LIBPQ
#include "question/pg_bank.h"
#endif

namespace question {

store::Error open_bank(const std::string& location, std::unique_ptr<Bank>* out, std::string* why,
                       store::OperationBracket* bracket) {
  out->reset();
  if (is_database_location(location)) {
#ifdef DRILLPAD_HAVE_LIBPQ
    std::string problem;
    const std::chrono::seconds timeout =
        database_timeout(std::getenv(kDatabaseTimeoutVariable), &problem);
    if (!problem.empty()) {
      if (why != nullptr) *why = problem;
      return store::kOpenFailed;
    }
    std::unique_ptr<PgBank> bank;
    if (const store::Error e = PgBank::open(location, timeout, &bank, why)) return e;
    *out = std::move(bank);
    return store::kOk;
#else
    if (why != nullptr) *why = kDatabaseNotBuiltIn;
    return store::kOpenFailed;
#endif
  }
  auto bank = std::make_unique<FileSetBank>(location);
  // Set ahead of set_up and open, so the bracket is already in place when they run.
  bank->set_operation_bracket(bracket);
  if (const store::Error e = bank->set_up()) {
    if (why != nullptr) *why = error_words(e);
    return e;
  }
  if (const store::Error e = bank->open()) {
    // Reads the system's error while the bank still exists; returning destroys it.
    if (why != nullptr) *why = open_failure_text(location, e, bank->system_error());
    return e;
  }
  *out = std::move(bank);
  return store::kOk;
}

}  // namespace question
