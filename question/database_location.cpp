/*
 * Tells database locations from file-set paths, masks the passwords in them for display, and
 * parses the server wait. Recognition and masking share uri_prefix, and the URI form is tested
 * before key=value; text that is neither comes back unchanged. The masking functions copy their
 * input piece by piece without validating it, and no state is kept between calls.
 */
#include "question/database_location.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace question {
namespace {

constexpr std::string_view kUriPrefixes[] = {"postgresql://", "postgres://"};

// The connection keys a key=value string may start with: those that say where the server is
// and who connects, the ones a person writes first.
constexpr std::string_view kLeadingKeys[] = {
    "host", "hostaddr", "port", "dbname", "user", "service", "passfile", "password", "sslmode",
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Returns the matched table entry, so an empty view means "not a URI". The match is case-sensitive
// and starts at the first byte; a shorter location is simply unequal, since substr clamps the
// length.
std::string_view uri_prefix(std::string_view location) {
  for (std::string_view prefix : kUriPrefixes) {
    if (location.substr(0, prefix.size()) == prefix) return prefix;
  }
  return {};
}

// A URI's parameters after '?': each `password=...` value masked.
std::string masked_uri_parameters(std::string_view params) {
  std::string out;
  std::size_t start = 0;
  // The `<=` gives an empty last item its turn: for "a=1&" the final pass starts at the size, adds
  // nothing and ends the loop.
  while (start <= params.size()) {
    std::size_t end = params.find('&', start);
    if (end == std::string_view::npos) end = params.size();
    std::string_view item = params.substr(start, end - start);
    if (item.substr(0, 9) == "password=") {
      out += "password=***";
    } else {
      out += item;
    }
    if (end < params.size()) out += '&';
    start = end + 1;
  }
  return out;
}

std::string masked_uri(std::string_view location, std::string_view prefix) {
  std::string out(prefix);
  std::string_view rest = location.substr(prefix.size());
  // The client library reads the user part up to the first '@' before any '/'.
  const std::size_t slash = rest.find_first_of("/?");
  const std::size_t at = rest.substr(0, slash).find('@');
  if (at != std::string_view::npos) {
    const std::string_view user = rest.substr(0, at);
    const std::size_t colon = user.find(':');
    if (colon != std::string_view::npos) {
      out += user.substr(0, colon);
      out += ":***";
    } else {
      out += user;
    }
    rest = rest.substr(at);
  }
  const std::size_t question = rest.find('?');
  if (question == std::string_view::npos) return out += rest;
  out += rest.substr(0, question + 1);
  return out += masked_uri_parameters(rest.substr(question + 1));
}

// A key=value string copied, with the value of `password` replaced. Values are unquoted (up to
// a blank, a backslash escaping the next byte) or in single quotes (\' and \\ escaped).
std::string masked_key_values(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  // Every pass consumes at least one byte: a blank, a key, or a bare '=' after an empty key.
  while (i < s.size()) {
    if (is_space(s[i])) {
      out += s[i++];
      continue;
    }
    const std::size_t key_start = i;
    while (i < s.size() && s[i] != '=' && !is_space(s[i])) ++i;
    const std::string_view key = s.substr(key_start, i - key_start);
    out += key;
    while (i < s.size() && is_space(s[i])) out += s[i++];
    if (i >= s.size() || s[i] != '=') continue;  // malformed: the library will say so
    out += s[i++];
    while (i < s.size() && is_space(s[i])) out += s[i++];
    const std::size_t value_start = i;
    // Stepping two bytes over a backslash keeps an escaped quote from ending the value, so 'a\'b'
    // is one value. An unclosed quote runs to the end of the string, and the `i + 1` test keeps
    // `i` from passing it.
    if (i < s.size() && s[i] == '\'') {
      ++i;
      while (i < s.size() && s[i] != '\'') i += (s[i] == '\\' && i + 1 < s.size()) ? 2 : 1;
      if (i < s.size()) ++i;
    } else {
      while (i < s.size() && !is_space(s[i])) i += (s[i] == '\\' && i + 1 < s.size()) ? 2 : 1;
    }
    // The value includes its quotes, so "***" replaces those too.
    if (key == "password") {
      out += "***";
    } else {
      out += s.substr(value_start, i - value_start);
    }
  }
  return out;
}

}  // namespace

bool is_database_location(const std::string& location_text) {
  const std::string_view location = location_text;
  if (!uri_prefix(location).empty()) return true;
  std::size_t i = 0;
  while (i < location.size() && is_space(location[i])) ++i;
  const std::size_t start = i;
  while (i < location.size() && location[i] != '=' && !is_space(location[i])) ++i;
  const std::string_view key = location.substr(start, i - start);
  while (i < location.size() && is_space(location[i])) ++i;
  // Without an '=' after the first word the location is a path, such as "data/host". Blanks before
  // the '=' are allowed, so "dbname = x" is a database, while "data=1" is not, as its key is not
  // in the list.
  if (i >= location.size() || location[i] != '=') return false;
  return std::find(std::begin(kLeadingKeys), std::end(kLeadingKeys), key) != std::end(kLeadingKeys);
}

std::string masked_location(std::string_view location) {
  const std::string_view prefix = uri_prefix(location);
  if (!prefix.empty()) return masked_uri(location, prefix);
  if (is_database_location(std::string(location))) return masked_key_values(location);
  return std::string(location);
}

std::chrono::seconds database_timeout(const char* value, std::string* problem) {
  // Cleared first, so a reused string cannot carry an old problem into a good result.
  problem->clear();
  if (value == nullptr || *value == '\0') return kDefaultDatabaseTimeout;
  const std::string_view text(value);
  int seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The end test refuses trailing text: "10s" parses as 10 but stops at the 's'. A number too
  // large for int sets `ec`, and 0 or 3601 fails the range.
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > 3600) {
    *problem = std::string(kDatabaseTimeoutVariable) + "=" + std::string(text) +
               " is not a whole number of seconds from 1 to 3600; waiting " +
               std::to_string(kDefaultDatabaseTimeout.count()) + " s";
    return kDefaultDatabaseTimeout;
  }
  return std::chrono::seconds(seconds);
}

}  // namespace question
