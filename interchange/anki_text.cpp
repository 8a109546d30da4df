#include "interchange/anki_text.h"

#include <cstdint>
#include <set>

#include "interchange/csv.h"
#include "text/utf8.h"

namespace interchange {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Header keys the export writes; the first line holding one of them tells the format.
constexpr std::string_view kKeys[] = {
    "separator",   "html",    "tags column", "deck column", "notetype column",
    "guid column", "columns", "tags",        "notetype",    "deck"};

std::string_view strip_bom(std::string_view s) {
  if (s.substr(0, kByteOrderMark.size()) == kByteOrderMark) s.remove_prefix(kByteOrderMark.size());
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
  return out;
}

// The key of a header line "#key:value" when it is one the export writes, else empty.
std::string_view known_key(std::string_view line) {
  if (line.empty() || line[0] != '#') return {};
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string key = lower(line.substr(1, colon - 1));
  for (std::string_view k : kKeys) {
    if (key == k) return k;
  }
  return {};
}

std::string parse_separator(std::string_view v, char* out) {
  const struct {
    const char* word;
    char c;
  } words[] = {{"tab", '\t'},  {"comma", ','}, {"semicolon", ';'},
               {"space", ' '}, {"pipe", '|'},  {"colon", ':'}};
  const std::string w = lower(v);
  for (const auto& e : words) {
    if (w == e.word) {
      *out = e.c;
      return {};
    }
  }
  if (v.size() == 1 && v[0] != '"') {
    *out = v[0];
    return {};
  }
  return "#separator: \"" + escape(std::string(v)) +
         "\" is not tab, comma, semicolon, space, pipe, colon or one character";
}

std::string parse_column(std::string_view key, std::string_view v, size_t* out) {
  size_t n = 0;
  bool ok = !v.empty() && v.size() <= 6;
  for (char c : v) {
    ok = ok && c >= '0' && c <= '9';
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  if (!ok || n == 0)
    return "#" + std::string(key) + ": \"" + escape(std::string(v)) +
           "\" is not a column number from 1";
  *out = n - 1;
  return {};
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
    if (c >= '0' && c <= '9')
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

}  // namespace

std::string html_to_text(std::string_view s, size_t* media) {
  std::string out;
  bool new_line = false;  // a block tag asks for a line break before the next text
  size_t text_end = 0;    // the end of the last text, so that tags add no trailing breaks
  const auto text = [&](std::string_view t) {
    if (new_line) out += '\n';
    new_line = false;
    out += t;
    text_end = out.size();
  };
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const char c = s[i];
    if (c == '<' && i + 1 < n) {
      const char next = s[i + 1];
      const bool tag_start = next == '/' || next == '!' || (next >= 'a' && next <= 'z') ||
                             (next >= 'A' && next <= 'Z');
      const size_t close = s.find('>', i + 1);
      if (tag_start && close != std::string_view::npos) {
        size_t k = i + 1 + (next == '/' ? 1 : 0);
        const size_t name_start = k;
        while (k < close && ((s[k] >= 'a' && s[k] <= 'z') || (s[k] >= 'A' && s[k] <= 'Z') ||
                             (s[k] >= '0' && s[k] <= '9')))
          ++k;
        const std::string name = lower(s.substr(name_start, k - name_start));
        if (name == "br") {
          if (new_line) out += '\n';
          new_line = false;
          out += '\n';
        } else if (name == "div" || name == "p") {
          if (!out.empty() && out.back() != '\n') new_line = true;
        } else if (name == "img") {
          ++*media;
        }
        i = close + 1;
        continue;
      }
    } else if (c == '&') {
      const size_t semi = s.find(';', i + 1);
      if (semi != std::string_view::npos && semi - i <= 10) {
        std::string decoded;
        if (decode_entity(s.substr(i + 1, semi - i - 1), &decoded)) {
          text(decoded);
          i = semi + 1;
          continue;
        }
      }
    } else if (c == '[' && s.substr(i, 7) == "[sound:") {
      const size_t close = s.find(']', i);
      if (close != std::string_view::npos) {
        ++*media;
        i = close + 1;
        continue;
      }
    }
    text(s.substr(i, 1));
    ++i;
  }
  out.resize(text_end);
  return out;
}

bool looks_like_anki_text(std::string_view bytes) {
  const std::string_view s = strip_bom(bytes);
  std::string_view line = s.substr(0, s.find('\n'));
  return !known_key(line).empty();
}

AnkiText parse_anki_text(std::string_view bytes) {
  AnkiText file;
  std::string_view s = strip_bom(bytes);
  char separator = '\t';
  bool html = false;
  std::set<size_t> dropped;  // 0-based columns that hold no text of the card
  size_t header_lines = 0;
  while (!s.empty() && s[0] == '#') {
    const size_t lf = s.find('\n');
    std::string_view line = s.substr(0, lf);
    s.remove_prefix(lf == std::string_view::npos ? s.size() : lf + 1);
    ++header_lines;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view key = known_key(line);
    const std::string_view value = line.substr(line.find(':') + 1);
    std::string why;
    if (key == "separator") {
      why = parse_separator(value, &separator);
    } else if (key == "html") {
      const std::string v = lower(value);
      if (v == "true" || v == "false")
        html = v == "true";
      else
        why = "#html: \"" + escape(std::string(value)) + "\" is not true or false";
    } else if (key.size() > 7 && key.substr(key.size() - 7) == " column") {
      size_t column = 0;
      why = parse_column(key, value, &column);
      dropped.insert(column);
    }
    if (!why.empty()) {
      file.error = "line " + std::to_string(header_lines) + ": " + why;
      return file;
    }
  }

  for (CsvRecord& rec : split_csv(s, CsvDialect{separator, true})) {
    ImportRow row;
    row.line = rec.line + header_lines;
    row.rejected = std::move(rec.error);
    std::vector<std::string> texts;
    for (size_t i = 0; i < rec.fields.size(); ++i) {
      if (row.rejected.empty() && !valid_utf8(rec.fields[i]))
        row.rejected = "the row is not valid UTF-8";
      if (dropped.count(i) == 0) texts.push_back(std::move(rec.fields[i]));
    }
    if (row.rejected.empty() && texts.size() < 2)
      row.rejected = std::to_string(texts.size()) + " text " +
                     (texts.size() == 1 ? "field" : "fields") +
                     ", expected a question and an answer";
    if (row.rejected.empty() && html) {
      for (size_t i = 0; i < 2; ++i) texts[i] = html_to_text(texts[i], &file.media_dropped);
    }
    const char* const names[] = {"question ", "answer "};
    for (size_t i = 0; i < 2 && row.rejected.empty(); ++i) {
      const std::string why = check_text(texts[i]);
      if (!why.empty()) row.rejected = names[i] + why;
    }
    if (row.rejected.empty()) {
      row.question = std::move(texts[0]);
      row.answer = std::move(texts[1]);
    }
    file.rows.push_back(std::move(row));
  }
  return file;
}

}  // namespace interchange
