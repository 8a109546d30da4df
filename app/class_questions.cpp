/*
 * Opens a private store on the question files, walks one class's keys and unpacks each question it
 * can read into a vector, then closes the files and the store before returning. class_numbers does
 * the same full read and keeps only the numbers.
 */
#include "app/class_questions.h"

#include "app/program.h"
#include "question/file_set.h"
#include "question/location.h"
#include "store/store.h"

namespace app {

std::vector<question::Question> class_questions(const std::string& base,
                                                const question::ClassCode& code,
                                                std::string* failure) {
  std::vector<question::Question> out;
  store::Store db;
  question::QuestionFileDef files(base);
  if (const int16_t e = question::init_store(db); e != 0) {
    if (failure != nullptr) *failure = store::error_text(e);
    return out;
  }
  if (const int16_t e = question::open_file_set(db, files); e != 0) {
    if (failure != nullptr) *failure = question::open_failure_text(base, e, db.last_errno(), ": ");
    (void)db.isam_shutdown();
    return out;
  }
  const int data_no = files.def().data_file_no;
  uint8_t fixed[question::kFixedPartSize] = {};
  // Searching with the class code alone, a prefix of the full key, limits the set to this class. A
  // hit fills only the fixed part, hence the reread below.
  for (int16_t e = db.isam_first_in_set(data_no + 1, code.data(), fixed, question::kClassCodeSize);
       e == 0; e = db.isam_next_in_set(data_no + 1, fixed)) {
    uint8_t whole[question::kPackedBufferSize] = {};
    // A question another copy changes meanwhile is passed over.
    if (db.isam_reread_vrecord(data_no, whole, sizeof whole) != 0) continue;
    out.push_back(question::unpack(whole, sizeof whole));
  }
  (void)db.isam_close_files(files.def());
  (void)db.isam_shutdown();
  return out;
}

std::vector<int32_t> class_numbers(const std::string& base, const question::ClassCode& code) {
  std::vector<int32_t> numbers;
  // No failure text is asked for, so unreadable files and an empty class both give an empty list.
  for (const question::Question& q : class_questions(base, code)) numbers.push_back(q.number);
  return numbers;
}

}  // namespace app
