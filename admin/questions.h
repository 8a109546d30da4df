// drillpad-admin's question operations: class codes, numbers and texts checked as the program
// keeps them, and the add / rewrite / delete / show / list steps over an open question file set.
//
// `QuestionFiles` owns one question bank, the file set (question/file_set_bank.h), and opens it
// once, in the shared modes of the question file definition, so any number of operations (one
// command, or a whole `run` script) share one open; a file set this user may read but not write
// opens read-only, and every change on it then gives store::kReadOnly. Every operation returns
// a store error number (0 for success); input that the program could not have typed is refused
// before the bank is called, by the parse_* helpers (the rules of question/rules.h, in admin's
// words), with a message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "admin/guarded_store.h"
#include "interchange/escape.h"
#include "question/bank.h"
#include "question/file_set_bank.h"
#include "question/location.h"
#include "question/packed_question.h"
#include "question/rules.h"

namespace admin {

using interchange::check_text;
using interchange::escape;
using interchange::parse_class;
using interchange::parse_number;
using interchange::unescape;
using interchange::unescape_texts;
using question::ClassCode;
using question::ClassSummary;
using question::Question;

class QuestionFiles {
 public:
  explicit QuestionFiles(const std::string& base) : base_(base), bank_(base) {}
  ~QuestionFiles();
  QuestionFiles(const QuestionFiles&) = delete;
  QuestionFiles& operator=(const QuestionFiles&) = delete;

  // The bank's store set up as every program sets it up and the file set opened shared, or
  // read-only when this user may not write it. Its operations run under the ending signal
  // guard (guarded_store.h) until close().
  int16_t open();
  int16_t close();
  // The errno of the store's last failed system call (see store::Store::last_errno).
  int system_error() const { return bank_.system_error(); }
  // The bank itself, for what the steps below do not say: the file set, or the database when
  // the base is a database's location (question/database_location.h).
  question::Bank& bank() { return database_ ? *database_ : bank_; }
  // A failure in words that its number alone does not tell (a database's open or server); empty
  // when there is none.
  std::string problem() const { return database_ ? database_->problem() : open_problem_; }

  // The class's last number + 1, or 1 for an empty class; 0 in `*number` with an error when the
  // next number would pass the 32-bit range.
  int16_t next_number(const ClassCode& cls, int32_t* number, std::string* why);
  int16_t add(const ClassCode& cls, int32_t number, const std::string& question,
              const std::string& answer);
  int16_t rewrite(const ClassCode& cls, int32_t number, const std::string& question,
                  const std::string& answer);
  int16_t remove(const ClassCode& cls, int32_t number);
  int16_t show(const ClassCode& cls, int32_t number, Question* out);
  // Every question of the class in number order.
  int16_t list(const ClassCode& cls, std::vector<Question>* out);
  // Whether the class holds any question.
  int16_t has_questions(const ClassCode& cls, bool* any);
  // Every class that holds a question, in key order. Reads the index only.
  int16_t classes(std::vector<ClassSummary>* out);
  // Calls `visit` for every question of the class (every question when `cls` is null) in key
  // order, one at a time.
  int16_t each(const ClassCode* cls, const std::function<void(const Question&)>& visit);

 private:
  std::string base_;
  question::FileSetBank bank_;
  std::unique_ptr<question::Bank> database_;  // open when the base names a database
  std::string open_problem_;
  std::optional<GuardedStore> guard_;  // from the first open on
  bool open_ = false;
};

}  // namespace admin
