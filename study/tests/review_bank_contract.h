// The review banks the review state's contract tests run over: each factory makes an empty
// review state in a fresh place, and a second copy on the same state (as another process would
// open it). A review state kept elsewhere (a database) adds its factory to the list, and the one
// table of cases runs over it.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "study/review_bank.h"
#include "study/review_store.h"

namespace study::testing {

struct ReviewBankPair {
  std::unique_ptr<ReviewBank> bank;
  std::unique_ptr<ReviewBank> other;  // a second copy on the same state
};

struct ReviewBankFactory {
  std::string name;
  // Makes an empty pair in the fresh directory `dir`; false when it cannot.
  std::function<bool(const std::string& dir, ReviewBankPair* out)> make;
};

inline void PrintTo(const ReviewBankFactory& factory, std::ostream* os) {
  *os << factory.name;
}

inline bool make_review_file_set_pair(const std::string& dir, ReviewBankPair* out) {
  auto bank = std::make_unique<ReviewStore>();
  auto other = std::make_unique<ReviewStore>();
  if (!bank->open(dir + "/reviews").ok() || !other->open(dir + "/reviews").ok()) return false;
  out->bank = std::move(bank);
  out->other = std::move(other);
  return true;
}

inline std::vector<ReviewBankFactory> review_bank_factories() {
  return {{"FileSet", make_review_file_set_pair}};
}

}  // namespace study::testing
