// The banks the question bank's contract tests run over: each factory makes an empty, writable
// bank in a fresh place, and a second copy on the same questions (as another process would
// open them), for the cases where another copy changes a question meanwhile. A bank kept
// elsewhere (a database) adds its factory to the list, and the one table of cases runs over it.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "question/bank.h"
#include "question/file_set_bank.h"
#include "store/errors.h"

namespace question::testing {

struct BankPair {
  std::unique_ptr<Bank> bank;
  std::unique_ptr<Bank> other;  // a second copy on the same questions
};

struct BankFactory {
  std::string name;
  // Makes an empty bank pair in the fresh directory `dir`; false (with a test failure
  // recorded) when it cannot.
  std::function<bool(const std::string& dir, BankPair* out)> make;
};

inline void PrintTo(const BankFactory& factory, std::ostream* os) {
  *os << factory.name;
}

inline bool make_file_set_pair(const std::string& dir, BankPair* out) {
  const std::string base = dir + "/derira";
  {
    FileSetBank maker(base);
    if (maker.create() != store::kOk) return false;
  }
  auto bank = std::make_unique<FileSetBank>(base);
  auto other = std::make_unique<FileSetBank>(base);
  if (bank->open() != store::kOk || other->open() != store::kOk) return false;
  out->bank = std::move(bank);
  out->other = std::move(other);
  return true;
}

inline std::vector<BankFactory> bank_factories() {
  return {{"FileSet", make_file_set_pair}};
}

}  // namespace question::testing
