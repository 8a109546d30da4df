// Question fields as the exchange formats and drillpad-admin's command lines write them: class
// codes, numbers and texts checked by the rules of question/rules.h, each refusal in the user's
// words with the input shown escaped, and texts on one line with their line breaks, tabs,
// carriage returns and backslashes escaped. Pure functions: no store, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "question/record.h"

namespace interchange {

using question::ClassCode;

// The checks of question/rules.h, each giving an empty string on success, else why the input is
// refused, with the input shown escaped.
std::string parse_class(const std::string& text, ClassCode* out);
std::string parse_number(const std::string& text, int32_t* out);
std::string check_text(const std::string& text);

// Texts on one line: newline, tab, backslash and carriage return as \n, \t, \\ and \r.
std::string escape(const std::string& text);
// The reverse; empty on success, else why (an unknown escape or a backslash at the end).
std::string unescape(const std::string& text, std::string* out);
// Unescapes the texts of an add or rewrite: fields 2 and 3 of CLASS NUMBER QUESTION ANSWER,
// in place. Empty on success, else why.
std::string unescape_texts(std::vector<std::string>* fields);

}  // namespace interchange
