#include "question/rules.h"

#include <charconv>
#include <cstring>

namespace question {
namespace {

// The length of `text` without its trailing blanks.
std::size_t trimmed_length(const char* text, std::size_t length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

// What every caller does to a class code it keeps: trailing blanks cut, a-z made upper case,
// every byte after the code zero. `code` holds a NUL within its 8 bytes.
void normalise(char* code) {
  std::size_t i = 0;
  for (const std::size_t end = trimmed_length(code, std::strlen(code)); i < end; ++i) {
    if (code[i] >= 'a' && code[i] <= 'z') code[i] = static_cast<char>(code[i] - 0x20);
  }
  std::memset(code + i, 0, kClassCodeSize - i);
}

}  // namespace

void copy_class_argument(char (&class_code)[kClassCodeSize], const char* argument) {
  // A longer argument is cut rather than refused: the run still works, on the class the status
  // line shows, and the code never reaches past the buffer's eight bytes.
  std::memset(class_code, 0, sizeof class_code);
  if (argument == nullptr) return;
  std::memcpy(class_code, argument, strnlen(argument, kMaxClassLength));
}

void normalise_class(char (&class_code)[kClassCodeSize]) {
  class_code[kClassCodeSize - 1] = '\0';
  normalise(class_code);
}

Refusal parse_class(std::string_view text, ClassCode* out) {
  const std::size_t length = trimmed_length(text.data(), text.size());
  if (length > kMaxClassLength) return Refusal::kClassTooLong;
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte > 0x7E) return Refusal::kClassNotPrintable;
  }
  out->fill('\0');
  std::memcpy(out->data(), text.data(), length);
  normalise(out->data());
  return Refusal::kNone;
}

Refusal parse_table_class(std::string_view text, ClassCode* out) {
  ClassCode code{};
  if (parse_class(text, &code) != Refusal::kNone || code[0] == '\0' ||
      std::memchr(code.data(), ' ', code.size()) != nullptr) {
    return Refusal::kClassNotForTables;
  }
  *out = code;
  return Refusal::kNone;
}

Refusal parse_number(std::string_view text, int32_t* out) {
  int32_t n = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || ptr != end || n < 1) return Refusal::kNumberNotPositive;
  *out = n;
  return Refusal::kNone;
}

Refusal check_text(std::string_view text) {
  if (text.size() > kMaxTextLength) return Refusal::kTextTooLong;
  if (text.find('\0') != std::string_view::npos) return Refusal::kTextHoldsNul;
  return Refusal::kNone;
}

}  // namespace question
