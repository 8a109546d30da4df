#include "interchange/html_text.h"

#include <algorithm>
#include <cstdint>

#include "text/utf8.h"

namespace interchange {
namespace {

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
}
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool equals_lower(std::string_view s, std::string_view lower_word) {
  if (s.size() != lower_word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (lower(s[i]) != lower_word[i]) return false;
  }
  return true;
}

bool is_block(std::string_view name) {
  for (std::string_view b : {"div", "p", "li", "tr", "blockquote", "pre", "hr"}) {
    if (equals_lower(name, b)) return true;
  }
  return name.size() == 2 && lower(name[0]) == 'h' && name[1] >= '1' && name[1] <= '6';
}

// The entity's text for "&name;" (name without & and ;), or false to keep it as written.
bool decode_entity(std::string_view name, std::string* out) {
  const struct {
    const char* name;
    const char* text;
  } named[] = {{"amp", "&"},   {"lt", "<"},   {"gt", ">"},
               {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  for (const auto& e : named) {
    if (name == e.name) {
      *out += e.text;
      return true;
    }
  }
  if (name.size() < 2 || name[0] != '#') return false;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 7) return false;
  uint32_t cp = 0;
  for (char c : digits) {
    uint32_t d = 0;
    if (is_digit(c))
      d = static_cast<uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else
      return false;
    cp = cp * (hex ? 16 : 10) + d;
  }
  // No NUL (the program's texts hold none), no surrogates, nothing past Unicode.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  *out += text::encode_utf8(cp);
  return true;
}

// The longest entity name looked for after '&'; a ';' further away leaves the '&' as text.
constexpr size_t kMaxEntity = 10;

// Decodes the entity at s[i] == '&' into `out`; the length it took, or 0 when it is text.
size_t entity_at(std::string_view s, size_t i, std::string* out) {
  const size_t end = std::min(s.size(), i + 1 + kMaxEntity);
  for (size_t k = i + 1; k < end; ++k) {
    if (s[k] == ';') return decode_entity(s.substr(i + 1, k - i - 1), out) ? k - i + 1 : 0;
    if (!is_letter(s[k]) && !is_digit(s[k]) && s[k] != '#') return 0;
  }
  return 0;
}

// Entities decoded in an attribute value.
std::string decode_all(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      if (const size_t n = entity_at(s, i, &out)) {
        i += n;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// One tag from '<' to its '>', with its name and, for <img>, the attributes it needs.
struct Tag {
  size_t end = 0;  // the index behind '>'
  bool closing = false;
  std::string_view name;
  std::string alt, src;
};

// Reads the tag at s[i] == '<' whose name starts at `name_start`; false when no '>' outside
// quotes follows.
bool read_tag(std::string_view s, size_t i, Tag* tag) {
  size_t k = i + 1;
  tag->closing = k < s.size() && s[k] == '/';
  if (tag->closing) ++k;
  const size_t name_start = k;
  while (k < s.size() && (is_letter(s[k]) || is_digit(s[k]))) ++k;
  tag->name = s.substr(name_start, k - name_start);
  const bool want_attrs = equals_lower(tag->name, "img");
  while (k < s.size()) {
    const char c = s[k];
    if (c == '>') {
      tag->end = k + 1;
      return true;
    }
    if (c == '"' || c == '\'') {  // a quoted stretch outside an attribute value
      const size_t close = s.find(c, k + 1);
      if (close == std::string_view::npos) return false;
      k = close + 1;
      continue;
    }
    if (is_space(c) || c == '/') {
      ++k;
      continue;
    }
    // An attribute: NAME, NAME=VALUE, NAME="VALUE" or NAME='VALUE'.
    const size_t attr_start = k;
    while (k < s.size() && !is_space(s[k]) && s[k] != '=' && s[k] != '>' && s[k] != '/' &&
           s[k] != '"' && s[k] != '\'')
      ++k;
    const std::string_view attr = s.substr(attr_start, k - attr_start);
    while (k < s.size() && is_space(s[k])) ++k;
    if (k >= s.size() || s[k] != '=') continue;
    ++k;
    while (k < s.size() && is_space(s[k])) ++k;
    if (k >= s.size()) return false;
    std::string_view value;
    if (s[k] == '"' || s[k] == '\'') {
      const size_t close = s.find(s[k], k + 1);
      if (close == std::string_view::npos) return false;
      value = s.substr(k + 1, close - k - 1);
      k = close + 1;
    } else {
      const size_t v = k;
      while (k < s.size() && !is_space(s[k]) && s[k] != '>') ++k;
      value = s.substr(v, k - v);
    }
    if (want_attrs && equals_lower(attr, "alt")) tag->alt = decode_all(value);
    if (want_attrs && equals_lower(attr, "src")) tag->src = decode_all(value);
  }
  return false;
}

// The index of the first case-insensitive "</NAME" at or after `from`, or npos.
size_t find_closing(std::string_view s, size_t from, std::string_view lower_name) {
  for (size_t k = s.find('<', from); k != std::string_view::npos; k = s.find('<', k + 1)) {
    if (k + 2 + lower_name.size() <= s.size() && s[k + 1] == '/' &&
        equals_lower(s.substr(k + 2, lower_name.size()), lower_name))
      return k;
  }
  return std::string_view::npos;
}

// Lines trimmed of blanks and tabs, blank lines at both ends removed.
std::string trim_lines(const std::string& raw) {
  std::string out;
  size_t kept = 0;  // out's length up to its last non-blank line
  for (size_t start = 0; start <= raw.size();) {
    size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    size_t a = start, b = end;
    while (a < b && (raw[a] == ' ' || raw[a] == '\t')) ++a;
    while (b > a && (raw[b - 1] == ' ' || raw[b - 1] == '\t')) --b;
    if (a < b) {
      if (!out.empty()) out += '\n';
      out.append(raw, a, b - a);
      kept = out.size();
    } else if (!out.empty()) {
      out += '\n';
    }
    start = end + 1;
  }
  out.resize(kept);
  return out;
}

}  // namespace

std::string html_to_text(std::string_view s, HtmlCounts* counts) {
  std::string out;
  bool new_line = false;  // a block tag asks for a line break before the next text
  const auto text = [&](std::string_view t) {
    if (new_line) out += '\n';
    new_line = false;
    out += t;
  };
  // Set once a search for the end of that kind failed: nothing behind it is searched again.
  bool tags_end = false, comments_end = false, sounds_end = false;
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const char c = s[i];
    if (c == '<' && i + 1 < n && !tags_end) {
      const char next = s[i + 1];
      if (next == '!' && s.substr(i, 4) == "<!--" && !comments_end) {
        const size_t close = s.find("-->", i + 4);
        if (close != std::string_view::npos) {
          i = close + 3;
          continue;
        }
        comments_end = true;
      } else if (next == '/' || next == '!' || is_letter(next)) {
        Tag tag;
        if (!read_tag(s, i, &tag)) {
          tags_end = true;
          text(s.substr(i, 1));
          ++i;
          continue;
        }
        i = tag.end;
        if (equals_lower(tag.name, "br")) {
          text("\n");
        } else if (is_block(tag.name)) {
          if (!out.empty() && out.back() != '\n') new_line = true;
        } else if (equals_lower(tag.name, "img") && !tag.closing) {
          ++counts->images;
          text("[image: " + (tag.alt.empty() ? tag.src : tag.alt) + "]");
        } else if (!tag.closing &&
                   (equals_lower(tag.name, "style") || equals_lower(tag.name, "script"))) {
          const std::string_view name = lower(tag.name[1]) == 't' ? "style" : "script";
          const size_t close = find_closing(s, i, name);
          if (close == std::string_view::npos) break;  // the rest is all style or script
          Tag end_tag;
          if (!read_tag(s, close, &end_tag)) break;
          i = end_tag.end;
        }
        continue;
      }
    } else if (c == '&') {
      std::string decoded;
      if (const size_t len = entity_at(s, i, &decoded)) {
        text(decoded);
        i += len;
        continue;
      }
    } else if (c == '[' && !sounds_end && s.substr(i, 7) == "[sound:") {
      const size_t close = s.find(']', i);
      if (close != std::string_view::npos) {
        ++counts->sounds;
        i = close + 1;
        continue;
      }
      sounds_end = true;
    }
    // A run of plain text up to the next byte that may start something.
    size_t k = i + 1;
    while (k < n && s[k] != '<' && s[k] != '&' && s[k] != '[') ++k;
    text(s.substr(i, k - i));
    i = k;
  }
  return trim_lines(out);
}

std::string text_to_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "<br>";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace interchange
