/*
 * Turns typed text into class codes, numbers and packed records, and runs look-ups, changes and
 * walks over the questions in the store. A search in the index makes a question the store's
 * current record, and the reread, rewrite and delete calls then act on that record without being
 * given a key, so the search has to come directly before them. Operations belong between a
 * successful open and close; the destructor closes what is still open. Store errors are passed on
 * as codes, while the text functions return an empty string for success and a message otherwise.
 */
#include "tools/questions.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "store/byte_order.h"

namespace admin {
namespace {

constexpr int kPrefixLength = 8;          // set operations select by the class code
constexpr size_t kFixedPart = 12;
constexpr int kFullKeyLength = 12;        // class code and number: one question
constexpr size_t kRecordBuffer = 2036;    // the program's packed record buffer
constexpr int kReservedStrings = 11;

// Lays out the class code, the number low byte first, both texts with a NUL after each, and eleven
// empty strings. "BIO", 12, "Q?" and "A" take 12 + 3 + 2 + 11 = 28 bytes; two texts of 998 bytes
// take 2021, which fits kRecordBuffer. Lengths are not checked here, and a NUL inside a text would
// shift the strings behind it, so texts must have passed check_text.
std::vector<uint8_t> pack(const ClassCode& cls, int32_t number, const std::string& question,
                          const std::string& answer) {
  std::vector<uint8_t> r(kFixedPart, 0);
  std::memcpy(r.data(), cls.data(), kClassCodeSize);
  store::put_le32(r.data() + kClassCodeSize, static_cast<uint32_t>(number));
  for (const std::string* s : {&question, &answer}) {
    r.insert(r.end(), s->begin(), s->end());
    r.push_back(0);
  }
  r.insert(r.end(), kReservedStrings, 0);
  return r;
}

// The string starting at `*at` up to its NUL (or the end of the record).
std::string take_string(const uint8_t* record, size_t length, size_t* at) {
  std::string s;
  while (*at < length && record[*at] != 0) s += static_cast<char>(record[(*at)++]);
  // Steps over the NUL so that the next call starts on the next string. At the end of the record
  // `*at` stays there, and further calls return empty strings.
  if (*at < length) ++*at;
  return s;
}

}  // namespace

// Drops trailing spaces and raises letters to upper case, so "bio " and "BIO" name the same class.
// Leading spaces stay, and text that is empty or all spaces is accepted. `*out` is written only on
// success.
std::string parse_class(const std::string& text, ClassCode* out) {
  std::string s = text;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.size() > kMaxClassLength)
    return "class code \"" + escape(text) + "\" is longer than 7 characters";
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E)
      return "class code \"" + escape(text) + "\" holds a character outside printable ASCII";
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  // Set searches compare the code as a fixed 8 bytes, so the rest must be NUL and not left over
  // from an earlier value.
  out->fill(0);
  std::memcpy(out->data(), s.data(), s.size());
  return {};
}

// The whole text has to be consumed: "12a" stops early, " 12" and "+12" do not start as a number,
// and 2147483648 is reported as out of range. "007" is accepted as 7.
std::string parse_number(const std::string& text, int32_t* out) {
  int32_t n = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || ptr != end || n < 1)
    return "question number \"" + escape(text) + "\" is not a whole number from 1 to 2147483647";
  *out = n;
  return {};
}

std::string check_text(const std::string& text) {
  if (text.size() > kMaxTextLength)
    return "text of " + std::to_string(text.size()) + " bytes is longer than 998 bytes";
  if (text.find('\0') != std::string::npos) return "text holds a NUL byte";
  return {};
}

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Reverses escape(). The character after a backslash is consumed together with it, so an escaped
// backslash followed by n gives a backslash and an n, not a line break. `*out` is cleared first,
// so it must not be the same string as `text`; after an error it holds the part converted so far.
std::string unescape(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i == text.size()) return "text ends with a lone backslash";
    switch (text[i]) {
      case 'n': *out += '\n'; break;
      case 't': *out += '\t'; break;
      case '\\': *out += '\\'; break;
      case 'r': *out += '\r'; break;
      default: return std::string("unknown escape \\") + text[i] + " in a text";
    }
  }
  return {};
}

QuestionFiles::~QuestionFiles() {
  if (open_) close();
}

int16_t QuestionFiles::open() {
  if (const int16_t e = store_.isam_init(6, 4, 4)) return e;
  if (const int16_t e = store_.isam_open_files(def_.def())) return e;
  open_ = true;
  return store::kOk;
}

// The flag is cleared before the store calls, so a second close, or the destructor after a failed
// one, does nothing. Shutdown runs even when closing the files fails, and the earlier error is the
// one returned.
int16_t QuestionFiles::close() {
  if (!open_) return store::kOk;
  open_ = false;
  const int16_t e = store_.isam_close_files(def_.def());
  const int16_t s = store_.isam_shutdown();
  return e != store::kOk ? e : s;
}

// Has two ways to fail: a store error is returned as a code, but a class without a free successor
// returns kOk with `*why` filled and `*number` 0, so callers must look at both. A last number of
// 41 gives 42, and a class without questions starts at 1. Nothing is reserved, so the number can
// be taken before it is added.
int16_t QuestionFiles::next_number(const ClassCode& cls, int32_t* number, std::string* why) {
  *number = 0;
  uint8_t fixed[kRecordBuffer] = {};
  const int16_t e = store_.isam_last_in_set(index_no(), cls.data(), fixed, kPrefixLength);
  if (e == store::kNotFound) {
    *number = 1;
    return store::kOk;
  }
  if (e != store::kOk) return e;
  // Widened before the 1 is added, since 2147483647 + 1 would overflow in 32 bits; here it becomes
  // 2147483648 and fails the range test.
  const int64_t next = int64_t{static_cast<int32_t>(store::get_le32(fixed + kClassCodeSize))} + 1;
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
  // The store gives no length back: the record ends at the buffer at the latest, and every
  // string read stops at its NUL.
  size_t at = kFixedPart;
  std::memcpy(out->cls.data(), record, kClassCodeSize);
  out->cls[kClassCodeSize - 1] = 0;  // a class code is at most 7 characters
  out->number = static_cast<int32_t>(store::get_le32(record + kClassCodeSize));
  out->question = take_string(record, sizeof record, &at);
  out->answer = take_string(record, sizeof record, &at);
  return store::kOk;
}

int16_t QuestionFiles::find(const ClassCode& cls, int32_t number, Question* out) {
  // A set over the whole key is an equal search: the target is the question's key itself
  // (class code, then the number high byte first), so the first key of that set is the question
  // or there is none.
  uint8_t key[kFixedPart];
  std::memcpy(key, cls.data(), kClassCodeSize);
  // High byte first, unlike the record, where pack() stores the same number low byte first.
  store::put_be32(key + kClassCodeSize, static_cast<uint32_t>(number));
  uint8_t fixed[kRecordBuffer] = {};
  if (const int16_t e = store_.isam_first_in_set(index_no(), key, fixed, kFullKeyLength)) return e;
  return reread(out);
}

int16_t QuestionFiles::add(const ClassCode& cls, int32_t number, const std::string& question,
                           const std::string& answer) {
  const std::vector<uint8_t> r = pack(cls, number, question, answer);
  return store_.isam_add_vrecord(data_no(), r.data(), static_cast<int32_t>(r.size()));
}

int16_t QuestionFiles::rewrite(const ClassCode& cls, int32_t number, const std::string& question,
                               const std::string& answer) {
  // Only the side effect of find() matters: it makes this question the current record. The new
  // record keeps class and number, so the key does not change, and a missing question returns its
  // error before anything is written.
  Question current;
  if (const int16_t e = find(cls, number, &current)) return e;
  const std::vector<uint8_t> r = pack(cls, number, question, answer);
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

// Without a class the prefix length is 0, which selects every key. Running out of keys is the
// normal end and becomes kOk, also when there was no question at all; any other code stops the
// walk. The next step goes on from the store's own position, so `visit` should not search through
// this same object.
int16_t QuestionFiles::each(const ClassCode* cls,
                            const std::function<void(const Question&)>& visit) {
  uint8_t fixed[kRecordBuffer] = {};
  int16_t e = store_.isam_first_in_set(index_no(), cls ? cls->data() : nullptr, fixed,
                                       cls ? kPrefixLength : 0);
  while (e == store::kOk) {
    Question q;
    if (const int16_t r = reread(&q)) return r;
    visit(q);
    e = store_.isam_next_in_set(index_no(), fixed);
  }
  return e == store::kNotFound ? int16_t{store::kOk} : e;
}

}  // namespace admin
