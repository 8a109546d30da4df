#include "interchange/card_template.h"

#include <vector>

#include "interchange/html_text.h"

namespace interchange {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

char lower(char c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
}

// One piece of a template: text, or a tag "{{...}}" with its kind and name.
struct Token {
  enum Kind { kText, kField, kOpen, kOpenInverted, kClose } kind = kText;
  std::string_view text;  // the text, or the tag's content after its sigil
};

std::vector<Token> tokenize(std::string_view t) {
  std::vector<Token> out;
  size_t at = 0;
  while (at < t.size()) {
    const size_t open = t.find("{{", at);
    const size_t close = open == std::string_view::npos ? open : t.find("}}", open + 2);
    if (close == std::string_view::npos) {  // no more tags: the rest is text
      out.push_back({Token::kText, t.substr(at)});
      break;
    }
    if (open > at) out.push_back({Token::kText, t.substr(at, open - at)});
    std::string_view inner = trim(t.substr(open + 2, close - open - 2));
    Token tok{Token::kField, inner};
    if (!inner.empty() && (inner[0] == '#' || inner[0] == '^' || inner[0] == '/')) {
      tok.kind = inner[0] == '#'   ? Token::kOpen
                 : inner[0] == '^' ? Token::kOpenInverted
                                   : Token::kClose;
      tok.text = trim(inner.substr(1));
    }
    out.push_back(tok);
    at = close + 2;
  }
  return out;
}

const std::string* lookup(const CardFields& f, std::string_view name) {
  const auto it = f.values.find(std::string(name));
  if (it != f.values.end()) return &it->second;
  // Names differing only in case: the tool's own lookup forgives that too.
  for (const auto& [key, value] : f.values) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) same = lower(key[i]) == lower(name[i]);
    if (same) return &value;
  }
  return nullptr;
}

bool is_empty_field(const std::string* value) {
  if (value == nullptr) return true;
  HtmlCounts ignored;
  return html_to_text(*value, &ignored).empty();
}

std::string field_with_filters(std::string_view tag, const CardFields& f, bool* cloze_found) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t colon = tag.find(':', start);
    parts.push_back(
        trim(tag.substr(start, colon == std::string_view::npos ? colon : colon - start)));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  const std::string* value = lookup(f, parts.back());
  std::string out = value == nullptr ? std::string() : *value;
  for (size_t i = parts.size() - 1; i-- > 0;) {
    const std::string_view filter = parts[i];
    if (filter == "text") {
      HtmlCounts ignored;
      out = text_to_html(html_to_text(out, &ignored));
    } else if (filter == "cloze") {
      bool found = false;
      out = render_cloze(out, f.cloze, f.side, &found);
      if (found && cloze_found != nullptr) *cloze_found = true;
    } else if (filter == "type") {
      if (f.side == Side::kQuestion) return {};
    }
    // hint: and every filter this program does not know leave the field as it is.
  }
  return out;
}

// Renders tokens [*at, end) until the close of `section` (empty: none) and consumes it.
void render_range(const std::vector<Token>& tokens, size_t* at, std::string_view section,
                  const CardFields& f, bool emit, std::string* out, bool* cloze_found) {
  while (*at < tokens.size()) {
    const Token& t = tokens[(*at)++];
    switch (t.kind) {
      case Token::kText:
        if (emit) *out += t.text;
        break;
      case Token::kField:
        if (emit) *out += field_with_filters(t.text, f, cloze_found);
        break;
      case Token::kOpen:
      case Token::kOpenInverted: {
        const bool empty = is_empty_field(lookup(f, t.text));
        const bool show = t.kind == Token::kOpen ? !empty : empty;
        render_range(tokens, at, t.text, f, emit && show, out, cloze_found);
        break;
      }
      case Token::kClose:
        if (t.text == section) return;
        break;  // a close without its open is dropped
    }
  }
}

// True when `s` from `at` starts a deletion "{{cN::"; its number and the index behind it.
bool cloze_open_at(std::string_view s, size_t at, int* n, size_t* behind) {
  if (s.compare(at, 3, "{{c") != 0 && s.compare(at, 3, "{{C") != 0) return false;
  size_t k = at + 3;
  int value = 0;
  while (k < s.size() && s[k] >= '0' && s[k] <= '9' && value < 100000)
    value = value * 10 + (s[k++] - '0');
  if (k == at + 3 || s.compare(k, 2, "::") != 0) return false;
  *n = value;
  *behind = k + 2;
  return true;
}

// Deletions nest at most this deep; a deeper "{{cN::" is text. Each deletion copies its text
// once when it closes, so the depth bounds the work per byte.
constexpr size_t kMaxClozeDepth = 32;

// Whether the tag inside "<...>" is the rule <hr id=answer>, quoted or not, in any case.
bool is_answer_rule(std::string_view tag) {
  std::string squeezed;
  for (char c : tag) {
    if (c != '"' && c != '\'' && c != ' ') squeezed += lower(c);
  }
  return squeezed.compare(0, 2, "hr") == 0 && squeezed.find("id=answer") != std::string::npos;
}

}  // namespace

std::string render_template(std::string_view tmpl, const CardFields& fields, bool* cloze_found) {
  const std::vector<Token> tokens = tokenize(tmpl);
  std::string out;
  size_t at = 0;
  render_range(tokens, &at, {}, fields, true, &out, cloze_found);
  return out;
}

std::string render_cloze(std::string_view s, int n, Side side, bool* found) {
  struct Open {
    int n;
    size_t start;                     // where its text begins in `out`
    std::string_view opener;          // "{{cN::" as written
    size_t hint = std::string::npos;  // where its hint begins in `out`
  };
  std::vector<Open> open;
  std::string out;
  for (size_t i = 0; i < s.size();) {
    int number = 0;
    size_t behind = 0;
    if (open.size() < kMaxClozeDepth && cloze_open_at(s, i, &number, &behind)) {
      open.push_back({number, out.size(), s.substr(i, behind - i)});
      i = behind;
    } else if (!open.empty() && s.compare(i, 2, "}}") == 0) {
      const Open o = open.back();
      open.pop_back();
      const size_t text_end = o.hint == std::string::npos ? out.size() : o.hint;
      const std::string text = out.substr(o.start, text_end - o.start);
      const std::string hint = o.hint == std::string::npos ? std::string() : out.substr(o.hint + 2);
      out.resize(o.start);
      if (o.n == n) *found = true;
      if (side == Side::kQuestion && o.n == n)
        out += "[" + (hint.empty() ? std::string("...") : hint) + "]";
      else
        out += text;
      i += 2;
    } else if (!open.empty() && open.back().hint == std::string::npos &&
               s.compare(i, 2, "::") == 0) {
      open.back().hint = out.size();
      out += "::";
      i += 2;
    } else {
      out += s[i++];
    }
  }
  // A deletion never closed stays as written.
  while (!open.empty()) {
    out.insert(open.back().start, open.back().opener);
    open.pop_back();
  }
  return out;
}

std::string render_answer(std::string_view answer_template, CardFields fields,
                          const std::string& question_html, bool* cloze_found) {
  fields.side = Side::kAnswer;
  fields.values["FrontSide"] = question_html;
  const std::string whole = render_template(answer_template, fields, cloze_found);
  // Each '>' with the last '<' before it since the previous '>': every byte is looked at twice.
  size_t after = 0;
  for (size_t gt = whole.find('>'); gt != std::string::npos; gt = whole.find('>', gt + 1)) {
    const std::string_view window = std::string_view(whole).substr(after, gt - after);
    const size_t lt = window.rfind('<');
    if (lt != std::string_view::npos && is_answer_rule(window.substr(lt + 1)))
      return whole.substr(gt + 1);
    after = gt + 1;
  }
  fields.values["FrontSide"].clear();
  return render_template(answer_template, fields, nullptr);
}

}  // namespace interchange
