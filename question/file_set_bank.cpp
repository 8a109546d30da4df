#include "question/file_set_bank.h"

#include <algorithm>
#include <cstring>

namespace question {
namespace {

// The store gives no length back on a re-read, so every read takes the program's whole
// buffer, zeroed first so that nothing stale follows the record.
constexpr std::size_t kRecordBuffer = kPackedBufferSize;

enum StepKind { kFirst, kLast, kNext, kPrevious };

// The index orders numbers by their bytes high byte first: as unsigned 32-bit values.
bool key_before(int32_t a, int32_t b) {
  return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
}

// The record's bytes without the NULs behind its last string, but never shorter than its fixed
// part: no version is empty.
void set_version(const uint8_t* bytes, std::size_t length, Version* out) {
  // Eight bytes at a time over the buffer's zeroed tail, then byte by byte.
  for (uint64_t word = 0; length >= kFixedPartSize + sizeof word; length -= sizeof word) {
    std::memcpy(&word, bytes + length - sizeof word, sizeof word);
    if (word != 0) break;
  }
  while (length > kFixedPartSize && bytes[length - 1] == 0) --length;
  out->bytes.assign(bytes, bytes + length);
}

// The fixed part of `q` into `fixed`, as a set operation would leave it.
void put_fixed(const Question& q, uint8_t* fixed) {
  std::memcpy(fixed, q.class_code.data(), kClassCodeSize);
  std::memcpy(fixed + kClassCodeSize, &q.number, sizeof q.number);
}

void take_fixed(const uint8_t* fixed, Question* q) {
  std::memcpy(q->class_code.data(), fixed, kClassCodeSize);
  q->number = number_of(fixed);
}

}  // namespace

FileSetBank::FileSetBank(const std::string& base, store::Env* env)
    : store_(env), def_(std::make_unique<QuestionFileDef>(base)) {}

FileSetBank::~FileSetBank() {
  (void)close();  // nobody is left to hear of a failed close
}

store::Error FileSetBank::set_up() {
  if (const store::Error e = init_store(store_)) return e;
  set_up_ = true;
  return store::kOk;
}

store::Error FileSetBank::open(const WriteCheck& check) {
  if (!set_up_) {
    if (const store::Error e = set_up()) return e;
  }
  set_.reset();
  current_.reset();
  const auto e =
      static_cast<store::Error>(open_file_set(store_, *def_, &mode_, check, &writing_refused_));
  open_ = e == store::kOk;
  return e;
}

store::Error FileSetBank::create() {
  if (!set_up_) {
    if (const store::Error e = set_up()) return e;
  }
  set_open_mode(def_->def(), OpenMode::kShared);
  mode_ = OpenMode::kShared;
  set_.reset();
  current_.reset();
  const store::Error e = store_.isam_create_files(def_->def());
  open_ = e == store::kOk;
  return e;
}

store::Error FileSetBank::close_files() {
  set_.reset();
  current_.reset();
  if (!open_) return store::kOk;
  open_ = false;
  return store_.isam_close_files(def_->def());
}

store::Error FileSetBank::close() {
  store::Error e = close_files();
  if (set_up_) {
    set_up_ = false;
    const store::Error s = store_.isam_shutdown();
    if (e == store::kOk) e = s;
  }
  return e;
}

store::Error FileSetBank::file_header(bool index, store::FileHeader* out) const {
  return store_.file_header(index ? index_no() : data_no(), out);
}

void FileSetBank::set_base_name(const std::string& base) {
  def_ = std::make_unique<QuestionFileDef>(base);
}

void FileSetBank::set_operation_bracket(store::OperationBracket* bracket) {
  store_.set_operation_bracket(bracket);
}

void FileSetBank::set_editor_mode(bool on) {
  editor_mode_ = on;
}

bool FileSetBank::read_only() const {
  return mode_ == OpenMode::kReadOnly;
}

// ---- reading ----

store::Error FileSetBank::read_current(StoredQuestion* out) {
  uint8_t record[kRecordBuffer] = {};
  if (const store::Error e = store_.isam_reread_vrecord(data_no(), record, sizeof record)) {
    out->version.bytes.clear();  // found, not read
    return e;
  }
  out->question = unpack(record, sizeof record);
  set_version(record, sizeof record, &out->version);
  if (editor_mode_) {
    current_bytes_ = out->version.bytes;
    current_bytes_known_ = true;
  }
  return store::kOk;
}

store::Error FileSetBank::set_operation(const ClassCode& cls, int kind, uint8_t* fixed) {
  switch (kind) {
    case kFirst:
      return store_.isam_first_in_set(index_no(), cls.data(), fixed, kClassCodeSize);
    case kLast:
      return store_.isam_last_in_set(index_no(), cls.data(), fixed, kClassCodeSize);
    case kNext:
      return store_.isam_next_in_set(index_no(), fixed);
    default:
      return store_.isam_prev_in_set(index_no(), fixed);
  }
}

store::Error FileSetBank::step(const ClassCode& cls, int kind, uint8_t* fixed) {
  const store::Error e = set_operation(cls, kind, fixed);
  if (e == store::kOk) {
    const Place found{cls, number_of(fixed)};
    set_ = found;
    current_ = found;
    current_bytes_known_ = false;
  } else if (!(e == store::kNotFound && (kind == kNext || kind == kPrevious))) {
    // A first or last that found nothing leaves no set; any other failure may have moved the
    // set to a key the bank cannot name.
    set_.reset();
  }
  return e;
}

store::Error FileSetBank::walk(const ClassCode& cls, int kind, StoredQuestion* out) {
  uint8_t fixed[kFixedPartSize] = {};
  put_fixed(out->question, fixed);
  const store::Error e = step(cls, kind, fixed);
  take_fixed(fixed, &out->question);
  if (e != store::kOk) return e;
  return read_current(out);
}

store::Error FileSetBank::first(const ClassCode& cls, StoredQuestion* out) {
  return walk(cls, kFirst, out);
}

store::Error FileSetBank::last(const ClassCode& cls, StoredQuestion* out) {
  return walk(cls, kLast, out);
}

// A next or previous step from a number the store's set does not stand at: the set can be
// started only at either end of the class, so it steps from there (forward from the first
// question for a next, back from the last for a previous) to the first key past `number`. A
// key whose record does not match its entry is stepped over.
store::Error FileSetBank::step_past(const ClassCode& cls, int32_t number, bool forward,
                                    StoredQuestion* out) {
  uint8_t fixed[kFixedPartSize] = {};
  put_fixed(out->question, fixed);
  store::Error e = step(cls, forward ? kFirst : kLast, fixed);
  for (;;) {
    if (e == store::kOk) {
      const int32_t found = number_of(fixed);
      if (forward ? key_before(number, found) : key_before(found, number)) break;
    } else if (e != store::kRecordMismatch) {
      return e;
    }
    e = step(cls, forward ? kNext : kPrevious, fixed);
  }
  take_fixed(fixed, &out->question);
  return read_current(out);
}

store::Error FileSetBank::next(const ClassCode& cls, int32_t after, StoredQuestion* out) {
  if (set_ != Place{cls, after}) return step_past(cls, after, true, out);
  return walk(cls, kNext, out);
}

store::Error FileSetBank::previous(const ClassCode& cls, int32_t before, StoredQuestion* out) {
  if (set_ != Place{cls, before}) return step_past(cls, before, false, out);
  return walk(cls, kPrevious, out);
}

store::Error FileSetBank::find(const Place& place, uint8_t* fixed) {
  // A set over the whole key is an equal search: the target is the question's key itself, so
  // the first key of that set is the question or there is none.
  const QuestionKey key = question_key(place.cls, place.number);
  const store::Error e =
      store_.isam_first_in_set(index_no(), key.data(), fixed, static_cast<int>(key.size()));
  set_.reset();  // a set of one key; no class set
  if (e == store::kOk) {
    current_ = place;
    current_bytes_known_ = false;
  }
  return e;
}

store::Error FileSetBank::get(const ClassCode& cls, int32_t number, StoredQuestion* out) {
  uint8_t fixed[kFixedPartSize] = {};
  put_fixed(out->question, fixed);
  const store::Error e = find({cls, number}, fixed);
  take_fixed(fixed, &out->question);
  if (e != store::kOk) return e;
  return read_current(out);
}

// ---- changes ----

store::Error FileSetBank::make_current(const Place& place) {
  if (editor_mode_ && current_ == place) return store::kOk;
  StoredQuestion ignored;
  return get(place.cls, place.number, &ignored);
}

store::Error FileSetBank::check_version(const Place& place, const Version& expected) {
  StoredQuestion now;
  store::Error e = store::kOk;
  if (current_ == place) {
    e = read_current(&now);
    // The store's current question may be out of date: another copy changed or deleted it
    // since. Its key says where it is now.
    if (e != store::kOk) e = get(place.cls, place.number, &now);
  } else {
    e = get(place.cls, place.number, &now);
  }
  if (e == store::kNotFound) return kDeletedSince;
  if (e != store::kOk) return e;
  return now.version == expected ? store::kOk : kChangedSince;
}

std::vector<uint8_t> FileSetBank::packed_for_rewrite(const Question& q) {
  if (!editor_mode_ || !current_bytes_known_ || current_ != Place{q.class_code, q.number}) {
    return pack(q);
  }
  // The record as the program's editor holds it: the stored record unpacked into the edited
  // layout, its texts replaced, packed again.
  QuestionRecord record{};
  RecordLayout layout{};
  init_record_layout(layout, record);
  std::vector<char> stored(kRecordBuffer, 0);
  std::copy_n(current_bytes_.begin(), std::min(current_bytes_.size(), stored.size()),
              stored.begin());
  (void)unpack_record(stored.data(), static_cast<int32_t>(stored.size()), layout.field_address,
                      layout.field_length, layout.field_type, kRecordFieldCount);
  std::memcpy(record.ts_classno, q.class_code.data(), kClassCodeSize);
  record.ts_questno = q.number;
  std::memset(record.ts_question, 0, sizeof record.ts_question);
  std::memset(record.ts_answer, 0, sizeof record.ts_answer);
  std::memcpy(record.ts_question, q.question.data(),
              std::min(q.question.size(), sizeof record.ts_question - 1));
  std::memcpy(record.ts_answer, q.answer.data(),
              std::min(q.answer.size(), sizeof record.ts_answer - 1));
  std::vector<uint8_t> out(kRecordBuffer);
  const int32_t length = pack_record(reinterpret_cast<char*>(out.data()), layout.field_address,
                                     layout.field_length, layout.field_type, kRecordFieldCount);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

store::Error FileSetBank::add(const Question& q, Version* version) {
  const std::vector<uint8_t> r = pack(q);
  if (const store::Error e =
          store_.isam_add_vrecord(data_no(), r.data(), static_cast<int32_t>(r.size()))) {
    return e;
  }
  current_ = Place{q.class_code, q.number};
  current_bytes_ = r;
  current_bytes_known_ = true;
  if (version != nullptr) set_version(r.data(), r.size(), version);
  return store::kOk;
}

store::Error FileSetBank::under_key_lock(const Place& place,
                                         const std::function<store::Error()>& change) {
  const QuestionKey key = question_key(place.cls, place.number);
  const int length = static_cast<int>(key.size());
  if (const store::Error e = store_.isam_lock_key(data_no(), key.data(), length)) return e;
  const store::Error e = change();
  const store::Error u = store_.isam_unlock_key(data_no(), key.data(), length);
  return e != store::kOk ? e : u;
}

store::Error FileSetBank::rewrite(const Question& q, const Version* expected, Version* version) {
  return under_key_lock({q.class_code, q.number},
                        [&] { return rewrite_now(q, expected, version); });
}

store::Error FileSetBank::rewrite_now(const Question& q, const Version* expected,
                                      Version* version) {
  const Place place{q.class_code, q.number};
  if (const store::Error e =
          expected != nullptr ? check_version(place, *expected) : make_current(place)) {
    return e;
  }
  const std::vector<uint8_t> r = packed_for_rewrite(q);
  if (const store::Error e =
          store_.isam_rewrite_vrecord(data_no(), r.data(), static_cast<int32_t>(r.size()))) {
    return e;
  }
  current_bytes_ = r;
  current_bytes_known_ = true;
  if (version != nullptr) set_version(r.data(), r.size(), version);
  return store::kOk;
}

store::Error FileSetBank::remove(const ClassCode& cls, int32_t number, const Version* expected) {
  return under_key_lock({cls, number}, [&] { return remove_now(cls, number, expected); });
}

store::Error FileSetBank::remove_now(const ClassCode& cls, int32_t number,
                                     const Version* expected) {
  const Place place{cls, number};
  if (const store::Error e =
          expected != nullptr ? check_version(place, *expected) : make_current(place)) {
    return e;
  }
  if (const store::Error e = store_.isam_delete_vrecord(data_no())) return e;
  current_.reset();
  current_bytes_known_ = false;
  return store::kOk;
}

// ---- whole classes ----

store::Error FileSetBank::classes(std::vector<ClassSummary>* out) {
  out->clear();
  set_.reset();
  current_.reset();
  current_bytes_known_ = false;
  uint8_t fixed[kFixedPartSize] = {};
  store::Error e = store_.isam_first_in_set(index_no(), nullptr, fixed, 0);
  for (; e == store::kOk; e = store_.isam_next_in_set(index_no(), fixed)) {
    ClassCode code{};
    std::memcpy(code.data(), fixed, kMaxClassLength);
    const int32_t number = number_of(fixed);
    if (out->empty() || out->back().code != code) out->push_back({code, 0, number, number});
    ClassSummary& c = out->back();
    ++c.count;
    // Lowest and highest rather than first and last in key order, which need not agree for
    // numbers below 1 that older copies could store.
    c.first = std::min(c.first, number);
    c.last = std::max(c.last, number);
  }
  return e == store::kNotFound ? store::kOk : e;
}

store::Error FileSetBank::scan(const ClassCode* cls, const QuestionVisitor& visit) {
  set_.reset();
  current_.reset();
  current_bytes_known_ = false;
  uint8_t fixed[kFixedPartSize] = {};
  store::Error e = store_.isam_first_in_set(index_no(), cls != nullptr ? cls->data() : nullptr,
                                            fixed, cls != nullptr ? int{kClassCodeSize} : 0);
  StoredQuestion q;
  while (e == store::kOk) {
    if (const store::Error r = read_current(&q)) return r;
    if (!visit(q.question)) return store::kOk;
    e = store_.isam_next_in_set(index_no(), fixed);
  }
  return e == store::kNotFound ? store::kOk : e;
}

store::Error FileSetBank::next_free_number(const ClassCode& cls, int32_t* out) {
  *out = 0;
  uint8_t fixed[kFixedPartSize] = {};
  const store::Error e = step(cls, kLast, fixed);
  if (e == store::kNotFound) {
    *out = 1;
    return store::kOk;
  }
  if (e != store::kOk) return e;
  const int32_t last = number_of(fixed);
  *out = last == INT32_MAX ? 0 : last + 1;
  return store::kOk;
}

}  // namespace question
