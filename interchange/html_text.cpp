/*
 * Turns a card field's HTML into plain text in one pass, and plain text into HTML. html_to_text()
 * looks at each '<', '&' and '[' and asks read_tag(), entity_at() or a plain search how far the
 * construct reaches; what none of them takes is copied as text. Broken markup is not refused: a
 * tag without an end or an unknown entity stays as written. The breaks of block tags are held back
 * until more text comes, and trim_lines() tidies the lines at the end.
 */
#include "interchange/html_text.h"

#include <algorithm>
#include <cstdint>

#include "text/utf8.h"

namespace interchange {
namespace {

// ASCII only and free of the locale, so the bytes of UTF-8 letters never become part of a tag or
// entity name.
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

// Only `s` is lowered: a capital in `lower_word` would never match.
bool equals_lower(std::string_view s, std::string_view lower_word) {
  if (s.size() != lower_word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (lower(s[i]) != lower_word[i]) return false;
  }
  return true;
}

// Tags that put what follows on a new line, whether they open or close. "br" is not among them,
// because html_to_text() writes a break for each one instead of merging them.
bool is_block(std::string_view name) {
  for (std::string_view b : {"div", "p", "li", "tr", "blockquote", "pre", "hr"}) {
    if (equals_lower(name, b)) return true;
  }
  return name.size() == 2 && lower(name[0]) == 'h' && name[1] >= '1' && name[1] <= '6';
}

// The named entities of HTML that deck fields use: Latin-1, typography, arrows, mathematics
// and Greek, sorted by name (byte order) for a binary search.
struct NamedEntity {
  const char* name;
  uint32_t cp;
};
// In byte order capitals come before small letters and a name before its longer forms ("sup",
// "sup1"). An entry out of place can make the binary search miss it or its neighbours.
constexpr NamedEntity kNamedEntities[] = {
    {"AElig", 0xC6},    {"Aacute", 0xC1},   {"Acirc", 0xC2},     {"Agrave", 0xC0},
    {"Alpha", 0x391},   {"Aring", 0xC5},    {"Atilde", 0xC3},    {"Auml", 0xC4},
    {"Beta", 0x392},    {"Ccedil", 0xC7},   {"Chi", 0x3A7},      {"Dagger", 0x2021},
    {"Delta", 0x394},   {"ETH", 0xD0},      {"Eacute", 0xC9},    {"Ecirc", 0xCA},
    {"Egrave", 0xC8},   {"Epsilon", 0x395}, {"Eta", 0x397},      {"Euml", 0xCB},
    {"Gamma", 0x393},   {"Iacute", 0xCD},   {"Icirc", 0xCE},     {"Igrave", 0xCC},
    {"Iota", 0x399},    {"Iuml", 0xCF},     {"Kappa", 0x39A},    {"Lambda", 0x39B},
    {"Mu", 0x39C},      {"Ntilde", 0xD1},   {"Nu", 0x39D},       {"OElig", 0x152},
    {"Oacute", 0xD3},   {"Ocirc", 0xD4},    {"Ograve", 0xD2},    {"Omega", 0x3A9},
    {"Omicron", 0x39F}, {"Oslash", 0xD8},   {"Otilde", 0xD5},    {"Ouml", 0xD6},
    {"Phi", 0x3A6},     {"Pi", 0x3A0},      {"Prime", 0x2033},   {"Psi", 0x3A8},
    {"Rho", 0x3A1},     {"Scaron", 0x160},  {"Sigma", 0x3A3},    {"THORN", 0xDE},
    {"Tau", 0x3A4},     {"Theta", 0x398},   {"Uacute", 0xDA},    {"Ucirc", 0xDB},
    {"Ugrave", 0xD9},   {"Upsilon", 0x3A5}, {"Uuml", 0xDC},      {"Xi", 0x39E},
    {"Yacute", 0xDD},   {"Yuml", 0x178},    {"Zeta", 0x396},     {"aacute", 0xE1},
    {"acirc", 0xE2},    {"acute", 0xB4},    {"aelig", 0xE6},     {"agrave", 0xE0},
    {"alpha", 0x3B1},   {"and", 0x2227},    {"ang", 0x2220},     {"aring", 0xE5},
    {"asymp", 0x2248},  {"atilde", 0xE3},   {"auml", 0xE4},      {"bdquo", 0x201E},
    {"beta", 0x3B2},    {"brvbar", 0xA6},   {"bull", 0x2022},    {"cap", 0x2229},
    {"ccedil", 0xE7},   {"cedil", 0xB8},    {"cent", 0xA2},      {"chi", 0x3C7},
    {"circ", 0x2C6},    {"clubs", 0x2663},  {"cong", 0x2245},    {"copy", 0xA9},
    {"crarr", 0x21B5},  {"cup", 0x222A},    {"curren", 0xA4},    {"dArr", 0x21D3},
    {"dagger", 0x2020}, {"darr", 0x2193},   {"deg", 0xB0},       {"delta", 0x3B4},
    {"diams", 0x2666},  {"divide", 0xF7},   {"eacute", 0xE9},    {"ecirc", 0xEA},
    {"egrave", 0xE8},   {"empty", 0x2205},  {"emsp", 0x2003},    {"ensp", 0x2002},
    {"epsilon", 0x3B5}, {"equiv", 0x2261},  {"eta", 0x3B7},      {"eth", 0xF0},
    {"euml", 0xEB},     {"euro", 0x20AC},   {"exist", 0x2203},   {"fnof", 0x192},
    {"forall", 0x2200}, {"frac12", 0xBD},   {"frac14", 0xBC},    {"frac34", 0xBE},
    {"frasl", 0x2044},  {"gamma", 0x3B3},   {"ge", 0x2265},      {"hArr", 0x21D4},
    {"harr", 0x2194},   {"hearts", 0x2665}, {"hellip", 0x2026},  {"iacute", 0xED},
    {"icirc", 0xEE},    {"iexcl", 0xA1},    {"igrave", 0xEC},    {"infin", 0x221E},
    {"int", 0x222B},    {"iota", 0x3B9},    {"iquest", 0xBF},    {"isin", 0x2208},
    {"iuml", 0xEF},     {"kappa", 0x3BA},   {"lArr", 0x21D0},    {"lambda", 0x3BB},
    {"lang", 0x2329},   {"laquo", 0xAB},    {"larr", 0x2190},    {"lceil", 0x2308},
    {"ldquo", 0x201C},  {"le", 0x2264},     {"lfloor", 0x230A},  {"lowast", 0x2217},
    {"loz", 0x25CA},    {"lrm", 0x200E},    {"lsaquo", 0x2039},  {"lsquo", 0x2018},
    {"macr", 0xAF},     {"mdash", 0x2014},  {"micro", 0xB5},     {"middot", 0xB7},
    {"minus", 0x2212},  {"mu", 0x3BC},      {"nabla", 0x2207},   {"nbsp", 0xA0},
    {"ndash", 0x2013},  {"ne", 0x2260},     {"ni", 0x220B},      {"not", 0xAC},
    {"notin", 0x2209},  {"nsub", 0x2284},   {"ntilde", 0xF1},    {"nu", 0x3BD},
    {"oacute", 0xF3},   {"ocirc", 0xF4},    {"oelig", 0x153},    {"ograve", 0xF2},
    {"oline", 0x203E},  {"omega", 0x3C9},   {"omicron", 0x3BF},  {"oplus", 0x2295},
    {"or", 0x2228},     {"ordf", 0xAA},     {"ordm", 0xBA},      {"oslash", 0xF8},
    {"otilde", 0xF5},   {"otimes", 0x2297}, {"ouml", 0xF6},      {"para", 0xB6},
    {"part", 0x2202},   {"permil", 0x2030}, {"perp", 0x22A5},    {"phi", 0x3C6},
    {"pi", 0x3C0},      {"piv", 0x3D6},     {"plusmn", 0xB1},    {"pound", 0xA3},
    {"prime", 0x2032},  {"prod", 0x220F},   {"prop", 0x221D},    {"psi", 0x3C8},
    {"rArr", 0x21D2},   {"radic", 0x221A},  {"rang", 0x232A},    {"raquo", 0xBB},
    {"rarr", 0x2192},   {"rceil", 0x2309},  {"rdquo", 0x201D},   {"reg", 0xAE},
    {"rfloor", 0x230B}, {"rho", 0x3C1},     {"rlm", 0x200F},     {"rsaquo", 0x203A},
    {"rsquo", 0x2019},  {"sbquo", 0x201A},  {"scaron", 0x161},   {"sdot", 0x22C5},
    {"sect", 0xA7},     {"shy", 0xAD},      {"sigma", 0x3C3},    {"sigmaf", 0x3C2},
    {"sim", 0x223C},    {"spades", 0x2660}, {"sub", 0x2282},     {"sube", 0x2286},
    {"sum", 0x2211},    {"sup", 0x2283},    {"sup1", 0xB9},      {"sup2", 0xB2},
    {"sup3", 0xB3},     {"supe", 0x2287},   {"szlig", 0xDF},     {"tau", 0x3C4},
    {"there4", 0x2234}, {"theta", 0x3B8},   {"thetasym", 0x3D1}, {"thinsp", 0x2009},
    {"thorn", 0xFE},    {"tilde", 0x2DC},   {"times", 0xD7},     {"trade", 0x2122},
    {"uArr", 0x21D1},   {"uacute", 0xFA},   {"uarr", 0x2191},    {"ucirc", 0xFB},
    {"ugrave", 0xF9},   {"uml", 0xA8},      {"upsih", 0x3D2},    {"upsilon", 0x3C5},
    {"uuml", 0xFC},     {"xi", 0x3BE},      {"yacute", 0xFD},    {"yen", 0xA5},
    {"yuml", 0xFF},     {"zeta", 0x3B6},    {"zwj", 0x200D},     {"zwnj", 0x200C},
};

// The entity's text for "&name;" (name without & and ;), or false to keep it as written.
bool decode_entity(std::string_view name, std::string* out) {
  // Looked at before the table, so "nbsp" gives an ordinary blank, which trim_lines() can remove
  // at the ends of a line, and not the table's U+00A0.
  const struct {
    const char* name;
    const char* text;
  } plain[] = {{"amp", "&"},   {"lt", "<"},   {"gt", ">"},
               {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  for (const auto& e : plain) {
    if (name == e.name) {
      *out += e.text;
      return true;
    }
  }
  const auto* end = std::end(kNamedEntities);
  // Finds the first entry not below `name`, which may be a different one, hence the comparison
  // after it. The `<` compares characters and not addresses, because one side is a string_view.
  const auto* at =
      std::lower_bound(std::begin(kNamedEntities), end, name,
                       [](const NamedEntity& e, std::string_view n) { return e.name < n; });
  if (at != end && at->name == name) {
    *out += text::encode_utf8(at->cp);
    return true;
  }
  if (name.size() < 2 || name[0] != '#') return false;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  // For "#x" alone this is empty and refused by the next line. "#x41" gives 4 * 16 + 1 = 65, the
  // letter A.
  const std::string_view digits = name.substr(hex ? 2 : 1);
  // Seven digits are at most 0xFFFFFFF, so the sum below cannot overflow 32 bits before the range
  // check.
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
  // The ';' must be among the ten bytes behind '&', which leaves nine for the name: enough for
  // "thetasym" and for "#x" with seven digits. A longer name added to the table would never be
  // found without raising the limit.
  const size_t end = std::min(s.size(), i + 1 + kMaxEntity);
  for (size_t k = i + 1; k < end; ++k) {
    // The first ';' decides. The length counts both '&' and ';': for "&lt;" k - i is 3 and the
    // result 4.
    if (s[k] == ';') return decode_entity(s.substr(i + 1, k - i - 1), out) ? k - i + 1 : 0;
    // A byte no name can hold ends the search, so the '&' in "a & b;" stays text.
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
        // Goes on behind the entity, so decoded text is not decoded again: "&amp;lt;" gives
        // "&lt;".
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
  // Points into the input and is valid only as long as that is; `alt` and `src` are decoded
  // copies.
  std::string_view name;
  std::string alt, src;
};

// Reads the tag at s[i] == '<' whose name starts at `name_start`; false when no '>' outside
// quotes follows.
bool read_tag(std::string_view s, size_t i, Tag* tag) {
  // Walks the attributes of every tag, wanted or not, because only this shows which '>' ends the
  // tag and which one stands inside a quoted value.
  size_t k = i + 1;
  tag->closing = k < s.size() && s[k] == '/';
  if (tag->closing) ++k;
  const size_t name_start = k;
  while (k < s.size() && (is_letter(s[k]) || is_digit(s[k]))) ++k;
  // Empty for "<!DOCTYPE html>", since '!' is no name byte. The loop below then reads the rest as
  // attributes, and the caller drops the declaration like any tag it does not know.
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
    // At a stray '=' this takes nothing and the name is empty, but the step over the '=' below
    // still moves k, so the outer loop cannot stall.
    while (k < s.size() && !is_space(s[k]) && s[k] != '=' && s[k] != '>' && s[k] != '/' &&
           s[k] != '"' && s[k] != '\'')
      ++k;
    const std::string_view attr = s.substr(attr_start, k - attr_start);
    while (k < s.size() && is_space(s[k])) ++k;
    // An attribute without a value. k is already at the next attribute, the '>' or the end, which
    // the outer loop handles.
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
      // Without quotes only a blank or '>' ends the value, so the slashes in src=a/b.png belong to
      // it.
      const size_t v = k;
      while (k < s.size() && !is_space(s[k]) && s[k] != '>') ++k;
      value = s.substr(v, k - v);
    }
    // Entities are decoded only here, for the two attributes of an <img> that are used. When one
    // is repeated, the last one counts.
    if (want_attrs && equals_lower(attr, "alt")) tag->alt = decode_all(value);
    if (want_attrs && equals_lower(attr, "src")) tag->src = decode_all(value);
  }
  return false;
}

// The index of the first case-insensitive "</NAME" at or after `from`, or npos.
size_t find_closing(std::string_view s, size_t from, std::string_view lower_name) {
  for (size_t k = s.find('<', from); k != std::string_view::npos; k = s.find('<', k + 1)) {
    // The length is checked first, which also keeps s[k + 1] inside the text.
    if (k + 2 + lower_name.size() <= s.size() && s[k + 1] == '/' &&
        equals_lower(s.substr(k + 2, lower_name.size()), lower_name))
      return k;
  }
  return std::string_view::npos;
}

// Lines trimmed of blanks and tabs, blank lines at both ends removed.
std::string trim_lines(const std::string& raw) {
  // Inner blank lines stay as empty lines: "a\n\n b \n" becomes "a\n\nb".
  std::string out;
  size_t kept = 0;  // out's length up to its last non-blank line
  // `<=` lets the part behind a last '\n' count as a line, even an empty one. At the end of the
  // text `start` becomes size + 1 and the loop stops.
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
      // Written before it is known whether more text follows. If none does, the resize to `kept`
      // cuts it off again.
      out += '\n';
    }
    start = end + 1;
  }
  out.resize(kept);
  return out;
}

}  // namespace

// `counts` must not be null. It is added to and not reset, so one HtmlCounts can total several
// fields.
std::string html_to_text(std::string_view s, HtmlCounts* counts) {
  std::string out;
  bool new_line = false;  // a block tag asks for a line break before the next text
  const auto text = [&](std::string_view t) {
    // All output goes through here, so however many block tags stand between two texts, they give
    // one break: "<div>a</div><div>b</div>" becomes "a\nb". A break still pending at the end is
    // never written.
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
      // A '<' before a blank or a digit, as in "a < b", starts no tag and falls to the text run at
      // the end of the loop.
      const char next = s[i + 1];
      // Comments are tried before tags, because a '>' inside a comment would end a tag too early.
      if (next == '!' && s.substr(i, 4) == "<!--" && !comments_end) {
        const size_t close = s.find("-->", i + 4);
        if (close != std::string_view::npos) {
          i = close + 3;
          continue;
        }
        // The opener now falls to the text run below and is copied as it stands.
        comments_end = true;
      } else if (next == '/' || next == '!' || is_letter(next)) {
        Tag tag;
        if (!read_tag(s, i, &tag)) {
          // From here on each '<' is text. Searching to the end again for each one would make the
          // time grow with the square of the length. Entities and sounds are still handled.
          tags_end = true;
          text(s.substr(i, 1));
          ++i;
          continue;
        }
        // Moves past the tag whatever it is, so a tag not named below vanishes and its content
        // stays: "<b>x</b>" gives "x".
        i = tag.end;
        if (equals_lower(tag.name, "br")) {
          text("\n");
        } else if (is_block(tag.name)) {
          // No break is asked for at the start or behind an existing one, so a block tag adds no
          // empty line there.
          if (!out.empty() && out.back() != '\n') new_line = true;
        } else if (equals_lower(tag.name, "img") && !tag.closing) {
          ++counts->images;
          // The alternative text is preferred and the file name stands in when it is missing or
          // empty: "[image: map]" or "[image: a.png]".
          text("[image: " + (tag.alt.empty() ? tag.src : tag.alt) + "]");
        } else if (!tag.closing &&
                   (equals_lower(tag.name, "style") || equals_lower(tag.name, "script"))) {
          // The second letter tells the two apart, and find_closing() needs the name in small
          // letters.
          const std::string_view name = lower(tag.name[1]) == 't' ? "style" : "script";
          const size_t close = find_closing(s, i, name);
          // Leaves the main loop; the text gathered before it is still trimmed and returned.
          if (close == std::string_view::npos) break;  // the rest is all style or script
          Tag end_tag;
          if (!read_tag(s, close, &end_tag)) break;
          i = end_tag.end;
        }
        continue;
      }
    } else if (c == '&') {
      std::string decoded;
      // Decoded text goes straight to the output, so "&lt;b&gt;" shows as "<b>" and is not taken
      // for a tag. With length 0 the '&' falls to the text run.
      if (const size_t len = entity_at(s, i, &decoded)) {
        text(decoded);
        i += len;
        continue;
      }
    } else if (c == '[' && !sounds_end && s.substr(i, 7) == "[sound:") {
      const size_t close = s.find(']', i);
      if (close != std::string_view::npos) {
        // Nothing is written, so a pending line break waits for the next real text.
        ++counts->sounds;
        i = close + 1;
        continue;
      }
      sounds_end = true;
    }
    // A run of plain text up to the next byte that may start something.
    size_t k = i + 1;
    while (k < n && s[k] != '<' && s[k] != '&' && s[k] != '[') ++k;
    // The run takes the byte at i even when it is '<', '&' or '[', so each round moves forward.
    // Blanks and line breaks of the source are copied and not merged as a browser would.
    text(s.substr(i, k - i));
    i = k;
  }
  return trim_lines(out);
}

// Escapes so that html_to_text() reads the characters back as text and not as markup; blanks at
// the ends of lines and blank lines at both ends are lost on that way. Working byte by byte keeps
// the '&' of an inserted entity from being escaped again: "a<b" becomes "a&lt;b".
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
        // A bare '\n' would count as a blank where HTML is displayed; html_to_text() turns the tag
        // back into a line break.
        out += "<br>";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace interchange
