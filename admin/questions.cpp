#include "admin/questions.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace admin {
namespace {

// The packed record buffer: the store gives no length back on a re-read, so every read takes
// the program's whole buffer.
constexpr size_t kRecordBuffer = question::kPackedBufferSize;

}  // namespace

QuestionFiles::~QuestionFiles() {
  if (open_) close();
}

int16_t QuestionFiles::open() {
  if (!guard_) guard_.emplace(store_, def_.def());
  if (const int16_t e = question::init_store(store_)) return e;
  if (const int16_t e = question::open_file_set(store_, def_)) return e;
  open_ = true;
  return store::kOk;
}

int16_t QuestionFiles::close() {
  if (!open_) return store::kOk;
  open_ = false;
  const int16_t e = store_.isam_close_files(def_.def());
  const int16_t s = store_.isam_shutdown();
  guard_.reset();
  return e != store::kOk ? e : s;
}

int16_t QuestionFiles::next_number(const ClassCode& cls, int32_t* number, std::string* why) {
  *number = 0;
  uint8_t fixed[kRecordBuffer] = {};
  const int16_t e =
      store_.isam_last_in_set(index_no(), cls.data(), fixed, question::kClassCodeSize);
  if (e == store::kNotFound) {
    *number = 1;
    return store::kOk;
  }
  if (e != store::kOk) return e;
  const int64_t next = int64_t{question::number_of(fixed)} + 1;
  if (next < 1 || next > std::numeric_limits<int32_t>::max()) {
    *why = "the class's last question number " + std::to_string(next - 1) + " has no successor";
    return store::kOk;
  }
  *number = static_cast<int32_t>(next);
  return store::kOk;
}

int16_t QuestionFiles::reread(Question* out) {
  uint8_t record[kRecordBuffer];
  if (const int16_t e = store_.isam_reread_vrecord(data_no(), record, sizeof record)) return e;
  *out = question::unpack(record, sizeof record);
  return store::kOk;
}

int16_t QuestionFiles::find(const ClassCode& cls, int32_t number, Question* out) {
  // A set over the whole key is an equal search: the target is the question's key itself, so
  // the first key of that set is the question or there is none.
  const question::QuestionKey key = question::question_key(cls, number);
  uint8_t fixed[kRecordBuffer] = {};
  if (const int16_t e =
          store_.isam_first_in_set(index_no(), key.data(), fixed, static_cast<int>(key.size()))) {
    return e;
  }
  return reread(out);
}

int16_t QuestionFiles::add(const ClassCode& cls, int32_t number, const std::string& question,
                           const std::string& answer) {
  const std::vector<uint8_t> r = question::pack({cls, number, question, answer});
  return store_.isam_add_vrecord(data_no(), r.data(), static_cast<int32_t>(r.size()));
}

int16_t QuestionFiles::rewrite(const ClassCode& cls, int32_t number, const std::string& question,
                               const std::string& answer) {
  Question current;
  if (const int16_t e = find(cls, number, &current)) return e;
  const std::vector<uint8_t> r = question::pack({cls, number, question, answer});
  return store_.isam_rewrite_vrecord(data_no(), r.data(), static_cast<int32_t>(r.size()));
}

int16_t QuestionFiles::remove(const ClassCode& cls, int32_t number) {
  Question current;
  if (const int16_t e = find(cls, number, &current)) return e;
  return store_.isam_delete_vrecord(data_no());
}

int16_t QuestionFiles::show(const ClassCode& cls, int32_t number, Question* out) {
  return find(cls, number, out);
}

int16_t QuestionFiles::list(const ClassCode& cls, std::vector<Question>* out) {
  out->clear();
  return each(&cls, [out](const Question& q) { out->push_back(q); });
}

int16_t QuestionFiles::has_questions(const ClassCode& cls, bool* any) {
  uint8_t fixed[kRecordBuffer] = {};
  const int16_t e = store_.isam_first_in_set(index_no(), cls.data(), fixed,
                                             static_cast<int>(question::kClassCodeSize));
  *any = e == store::kOk;
  return e == store::kNotFound ? int16_t{store::kOk} : e;
}

int16_t QuestionFiles::classes(std::vector<ClassSummary>* out) {
  out->clear();
  uint8_t fixed[kRecordBuffer] = {};
  int16_t e = store_.isam_first_in_set(index_no(), nullptr, fixed, 0);
  for (; e == store::kOk; e = store_.isam_next_in_set(index_no(), fixed)) {
    ClassCode code{};
    std::memcpy(code.data(), fixed, question::kMaxClassLength);
    const int32_t number = question::number_of(fixed);
    if (out->empty() || out->back().code != code) {
      out->push_back({code, 0, number, number});
    }
    ClassSummary& c = out->back();
    ++c.count;
    // Lowest and highest rather than first and last in key order, which need not agree for
    // numbers below 1 that older copies could store.
    c.first = std::min(c.first, number);
    c.last = std::max(c.last, number);
  }
  return e == store::kNotFound ? int16_t{store::kOk} : e;
}

int16_t QuestionFiles::each(const ClassCode* cls,
                            const std::function<void(const Question&)>& visit) {
  uint8_t fixed[kRecordBuffer] = {};
  int16_t e = store_.isam_first_in_set(index_no(), cls ? cls->data() : nullptr, fixed,
                                       cls ? static_cast<int>(question::kClassCodeSize) : 0);
  while (e == store::kOk) {
    Question q;
    if (const int16_t r = reread(&q)) return r;
    visit(q);
    e = store_.isam_next_in_set(index_no(), fixed);
  }
  return e == store::kNotFound ? int16_t{store::kOk} : e;
}

}  // namespace admin
