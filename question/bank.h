// The question bank: what the program, drillpad-admin and the tools do with questions, whatever
// keeps them. The file set over the store (question/file_set_bank.h) is one bank; a database is
// another. `open_bank` (question/bank_open.h) picks one from a location.
//
// The face is stateless: every call names the class and number it acts on, so a caller keeps
// its own place (the question on the screen, a walk's position) and an implementation may keep
// whatever it likes behind the calls to make the usual paths fast.
//
// Results are the store's numbered errors, the ones the program's messages already know:
//   kOk                  done;
//   kNotFound (101)      no question there (an empty class, no question with that number, no
//                        next or previous one);
//   kDuplicateKey (2)    an add whose number the class holds already;
//   kReadOnly (54)       a change to a bank opened for reading only;
//   kChangedSince (160)  a rewrite or remove that names a version another copy has changed
//                        since (also: a question whose record does not match its index entry);
//   kDeletedSince (101)  the same for a question another copy has deleted since;
// and the store's others (locks refused, damage, short reads, ...) as they come.
//
// Versions. Every question read comes with its Version: what it was when read, opaque to the
// caller. A rewrite or remove given the version the caller last read changes the question only
// when it is still that version; given none (nullptr) it acts on whatever is stored now. Equal
// versions mean the same stored question; the file set uses the record's stored bytes.
//
// Order. Questions of a class go in the index's order of numbers: 1, 2, ... 2147483647, then the
// numbers below 1 that older copies could store (0 and the negative ones, as their bytes order
// them). "Next after" and "previous before" a number need not name a question that exists.
//
// Failed reads. When a walk step or `get` finds a question but cannot read it (a record another
// copy is changing, one longer than the program reads, ...), the error comes back, `out`'s
// class code and number are those of the question found, its texts are left as they were and
// its version is cleared (empty): no read gives an empty version, so a caller that passes a
// non-empty one in can tell. On kNotFound, and on errors before a question was found, `out` is
// left as it was (a file set may still have put the class and number of a record that does not
// match its index entry there, with 160).
//
// Not thread-safe: one thread per bank. Nothing throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "question/packed_question.h"
#include "question/record.h"
#include "store/errors.h"

namespace question {

// What the caller last read of a question, opaque to the caller: the file set keeps the stored
// record's bytes, a database its row version. Equal versions: the same stored question. A
// version read is never empty.
struct Version {
  std::vector<uint8_t> bytes;
  friend bool operator==(const Version&, const Version&) = default;
};

// A question as read, with its version.
struct StoredQuestion {
  Question question;
  Version version;
};

// One class of the bank: its code, how many questions it holds and its lowest and highest
// question number.
struct ClassSummary {
  ClassCode code{};
  int64_t count = 0;
  int32_t first = 0;
  int32_t last = 0;
  friend bool operator==(const ClassSummary&, const ClassSummary&) = default;
};

// Results of rewrite and remove when the question is not the version named.
inline constexpr store::Error kChangedSince = store::kRecordMismatch;  // 160
inline constexpr store::Error kDeletedSince = store::kNotFound;        // 101

// A visitor of a scan; returning false ends the scan.
using QuestionVisitor = std::function<bool(const Question&)>;

class Bank {
 public:
  virtual ~Bank() = default;

  // True when every change is refused with store::kReadOnly.
  virtual bool read_only() const = 0;
  // Where the bank is, for messages: a file set's base path; a database URI with any password
  // masked.
  virtual std::string where() const = 0;
  // The last failure in words when its number alone does not tell it (a database whose server
  // does not answer, or that refused a statement); empty when there is nothing to add.
  virtual std::string problem() const { return {}; }

  // --- reading, one question at a time ---
  // The first and the last question of the class.
  [[nodiscard]] virtual store::Error first(const ClassCode& cls, StoredQuestion* out) = 0;
  [[nodiscard]] virtual store::Error last(const ClassCode& cls, StoredQuestion* out) = 0;
  // The question of the class next after / previous before number `after` / `before`.
  [[nodiscard]] virtual store::Error next(const ClassCode& cls, int32_t after,
                                          StoredQuestion* out) = 0;
  [[nodiscard]] virtual store::Error previous(const ClassCode& cls, int32_t before,
                                              StoredQuestion* out) = 0;
  // The question with that number.
  [[nodiscard]] virtual store::Error get(const ClassCode& cls, int32_t number,
                                         StoredQuestion* out) = 0;

  // --- changes ---
  // Stores a new question; kDuplicateKey when its class holds its number already. `*version`
  // (may be null) gets the stored version.
  [[nodiscard]] virtual store::Error add(const Question& q, Version* version) = 0;
  // Replaces the stored question with q's class and number by `q`. `expected` (may be null):
  // the version the caller last read (see the top). `*version` (may be null) gets the new one.
  [[nodiscard]] virtual store::Error rewrite(const Question& q, const Version* expected,
                                             Version* version) = 0;
  // Deletes the question; `expected` as for rewrite.
  [[nodiscard]] virtual store::Error remove(const ClassCode& cls, int32_t number,
                                            const Version* expected) = 0;

  // --- whole classes ---
  // Every class that holds a question, in class-code byte order, with counts.
  [[nodiscard]] virtual store::Error classes(std::vector<ClassSummary>* out) = 0;
  // Every question of the class (of every class when `cls` is null) in class, number order.
  // A change another copy makes meanwhile may be seen or not; an error ends the scan.
  [[nodiscard]] virtual store::Error scan(const ClassCode* cls, const QuestionVisitor& visit) = 0;
  // The class's last number (in the order above) + 1; 1 for an empty class. When the last
  // number is 2147483647 no number follows it: kOk with 0 in `*out`. A caller that wants a
  // number from 1 refuses one below (after a last number below 1 of an older copy).
  // REQUIRES: `out` not null.
  [[nodiscard]] virtual store::Error next_free_number(const ClassCode& cls, int32_t* out) = 0;
};

}  // namespace question
