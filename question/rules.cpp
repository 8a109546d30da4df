#include "question/rules.h"

#include <charconv>
#include <cstring>

#include "text/utf8.h"

namespace question {
namespace {

constexpr char kEmptyCodeText[] = "\\x00";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The length of `text` without its trailing blanks.
std::size_t trimmed_length(const char* text, std::size_t length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

bool is_control(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte of a `\xHH` escape at `at`, or -1 when there is none.
int escape_at(std::string_view s, std::size_t at) {
  if (s.size() - at < 4 || s[at] != '\\' || s[at + 1] != 'x') return -1;
  const int high = hex_value(s[at + 2]);
  const int low = hex_value(s[at + 3]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

void append_escape(std::string* out, unsigned char byte) {
  *out += "\\x";
  *out += kHexDigits[byte >> 4];
  *out += kHexDigits[byte & 0x0F];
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
  std::size_t length = strnlen(argument, kMaxClassLength);
  if (argument[length] != '\0') {
    // The cut falls before byte 8: when that byte continues a character begun within the
    // seven, the character's lead byte and its continuation bytes go too.
    std::size_t lead = length;
    while (lead > 0 && length - lead < 3 &&
           text::is_utf8_continuation(static_cast<uint8_t>(argument[lead]))) {
      --lead;
    }
    if (lead < length && static_cast<unsigned char>(argument[lead]) >= 0xC0) length = lead;
  }
  std::memcpy(class_code, argument, length);
}

void normalise_class(char (&class_code)[kClassCodeSize]) {
  class_code[kClassCodeSize - 1] = '\0';
  normalise(class_code);
}

std::string class_code_text(const ClassCode& code) {
  const std::string_view bytes(code.data(), strnlen(code.data(), kMaxClassLength));
  if (bytes.empty()) return kEmptyCodeText;
  const std::size_t trimmed = trimmed_length(bytes.data(), bytes.size());
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto [cp, length] = text::decode_utf8(bytes, i);
    // Written as \xHH: what parse_class would refuse (not UTF-8, a control character) or change
    // (a-z, a trailing blank), and the backslash itself, so that the text form holds a
    // backslash only to begin an escape and reads the same wherever it is written.
    const bool escaped = length == 0 || is_control(cp) || (cp >= 'a' && cp <= 'z') ||
                         (cp == ' ' && i >= trimmed) || cp == '\\';
    if (escaped) {
      append_escape(&out, static_cast<unsigned char>(bytes[i]));
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

Refusal parse_class(std::string_view text, ClassCode* out) {
  if (text == kEmptyCodeText) {
    out->fill('\0');
    return Refusal::kNone;
  }
  text = text.substr(0, trimmed_length(text.data(), text.size()));
  std::string code;
  for (std::size_t i = 0; i < text.size();) {
    if (const int byte = escape_at(text, i); byte >= 0) {
      // A NUL would end the code: only the empty code's own text may name it.
      if (byte == 0) return Refusal::kClassHoldsControl;
      code += static_cast<char>(byte);
      i += 4;
      continue;
    }
    const auto [cp, length] = text::decode_utf8(text, i);
    if (length == 0) return Refusal::kClassNotUtf8;
    if (is_control(cp)) return Refusal::kClassHoldsControl;
    if (cp >= 'a' && cp <= 'z') {
      code += static_cast<char>(cp - 0x20);
    } else {
      code.append(text.substr(i, length));
    }
    i += length;
  }
  if (code.empty()) return Refusal::kClassEmpty;
  if (code.size() > kMaxClassLength) return Refusal::kClassTooLong;
  out->fill('\0');
  std::memcpy(out->data(), code.data(), code.size());
  return Refusal::kNone;
}

Refusal parse_table_class(std::string_view text, ClassCode* out) {
  return parse_class(text, out);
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
  if (!valid_utf8(text)) return Refusal::kTextNotUtf8;
  return Refusal::kNone;
}

}  // namespace question
