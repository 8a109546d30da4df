/*
 * Carries question fields between their one-line written form and their plain form, and puts
 * refusals into sentences for the user. The three checks leave the decision to the functions of
 * the same names in question and only turn the Refusal they return into text. escape() and
 * unescape() cover the same four characters and must change together, or a text written by one is
 * not read back by the other.
 */
#include "interchange/escape.h"

#include <utility>

#include "question/rules.h"

namespace interchange {

namespace {

// A class code as the user gave it, in its one form: a backslash stays one, and only the bytes
// a line cannot show (control characters) are written \xHH.
std::string shown_class(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Without the cast a signed char would make the bytes from 0x80 up negative, so below 0x20,
    // and every UTF-8 letter would be shown as \xHH.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string parse_class(const std::string& text, ClassCode* out) {
  const std::string shown = "class code \"" + shown_class(text) + "\"";
  switch (question::parse_class(text, out)) {
    case question::Refusal::kNone:
      return {};
    case question::Refusal::kClassEmpty:
      return "the class code is empty (the empty class of older files is written \\x00)";
    case question::Refusal::kClassTooLong:
      return shown + " is longer than " + std::to_string(question::kMaxClassLength) + " bytes";
    case question::Refusal::kClassNotUtf8:
      return shown + " is not valid UTF-8 (write other bytes as \\xHH)";
    default:
      return shown + " holds a control character";
  }
}

std::string parse_number(const std::string& text, int32_t* out) {
  if (question::parse_number(text, out) == question::Refusal::kNone) return {};
  // The input goes through escape(), so a line break in it cannot split the message.
  return "question number \"" + escape(text) + "\" is not a whole number from 1 to 2147483647";
}

std::string check_text(const std::string& text) {
  switch (question::check_text(text)) {
    case question::Refusal::kNone:
      return {};
    case question::Refusal::kTextTooLong:
      return "text of " + std::to_string(text.size()) + " bytes is longer than " +
             std::to_string(question::kMaxTextLength) + " bytes";
    case question::Refusal::kTextNotUtf8:
      return "text is not valid UTF-8";
    default:
      return "text holds a NUL byte";
  }
}

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      // The backslash is doubled so that a text holding a backslash and an n is not read back as a
      // line break.
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescape(const std::string& text, std::string* out) {
  // `out` must not be the same string as `text`, which this would empty. After a refusal it holds
  // the part read so far.
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    // Steps to the character behind the backslash, and checks the end before that character is
    // read.
    if (++i == text.size()) return "text ends with a lone backslash";
    switch (text[i]) {
      case 'n':
        *out += '\n';
        break;
      case 't':
        *out += '\t';
        break;
      case '\\':
        *out += '\\';
        break;
      case 'r':
        *out += '\r';
        break;
      default:
        return std::string("unknown escape \\") + text[i] + " in a text";
    }
  }
  return {};
}

std::string unescape_texts(std::vector<std::string>* fields) {
  // A list of two fields or fewer is left as it is. When a later field is refused, the earlier
  // ones are already unescaped.
  for (size_t i = 2; i < fields->size(); ++i) {
    std::string text;
    if (std::string why = unescape((*fields)[i], &text); !why.empty()) return why;
    (*fields)[i] = std::move(text);
  }
  return {};
}

}  // namespace interchange
