#include "question/rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace question {
namespace {

std::string code_text(const ClassCode& code) {
  return std::string(code.data(), code.size());
}

// drillpad: the class from its argument (or the prompt) is cut and normalised, never refused.
TEST(ProgramClass, ArgumentIsCutToSevenCharactersAndNormalised) {
  struct Case {
    const char* argument;
    const char* expected;
  };
  const Case cases[] = {
      {"bio101", "BIO101"},
      {"Bio   ", "BIO"},
      {"TEST101", "TEST101"},
      {"toolongclass", "TOOLONG"},  // cut, never beyond the buffer
      {"   ", ""},
      {"", ""},                    // all blanks: the empty class
      {nullptr, ""},               // no argument: the empty class
      {"a-z{}`", "A-Z{}`"},        // only a to z change
      {"\xe4\xf6x", "\xe4\xf6X"},  // bytes above 0x7F untouched
      {"ab cd", "AB CD"},          // inner blanks stay
      {" ab", " AB"},              // so do leading ones
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument != nullptr ? c.argument : "(null)");
    char buffer[kClassCodeSize];
    std::memset(buffer, 'x', sizeof buffer);
    copy_class_argument(buffer, c.argument);
    normalise_class(buffer);
    EXPECT_STREQ(c.expected, buffer);
    for (size_t i = std::strlen(buffer); i < kClassCodeSize; ++i) EXPECT_EQ('\0', buffer[i]) << i;
  }
}

TEST(ProgramClass, NormalisingABufferWithoutNulKeepsSevenBytes) {
  char buffer[kClassCodeSize] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  normalise_class(buffer);
  EXPECT_STREQ("ABCDEFG", buffer);
}

TEST(ProgramClass, NormalisingClearsWhatTheBlanksLeaveBehind) {
  char buffer[kClassCodeSize] = {'a', ' ', ' ', '\0', 'z', 'z', 'z', 'z'};
  normalise_class(buffer);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("A\0\0\0\0\0\0\0", 8));
}

// One rule for every caller: UTF-8 without control characters, 1 to 7 bytes, trailing blanks
// cut, a-z upper-cased; \xHH names a byte the rule would refuse or change.
TEST(ClassRule, AcceptsPrintableUtf8AndRefusesTheRest) {
  struct Case {
    std::string text;
    Refusal expected;
    const char* code;  // the 8 bytes when accepted
  };
  const Case cases[] = {
      {"bio", Refusal::kNone, "BIO\0\0\0\0\0"},
      {"Test101  ", Refusal::kNone, "TEST101\0"},  // trailing blanks do not count
      {" a b", Refusal::kNone, " A B\0\0\0\0"},    // leading and inner blanks stay
      {"bio 101", Refusal::kNone, "BIO 101\0"},
      {"~{}\\", Refusal::kNone, "~{}\\\0\0\0\0"},
      {"b\xC3\xA9", Refusal::kNone, "B\xC3\xA9\0\0\0\0\0"},  // only a-z change
      {"\xE2\x82\xAC\xE2\x82\xAC", Refusal::kNone, "\xE2\x82\xAC\xE2\x82\xAC\0\0"},
      {"\\xE4b", Refusal::kNone,
       "\xE4"
       "B\0\0\0\0\0\0"},                                 // an escape names any byte
      {"\\x61\\x20", Refusal::kNone, "a \0\0\0\0\0\0"},  // taken as it is
      {"\\x5Cx41", Refusal::kNone, "\\X41\0\0\0\0"},
      {"a\\x4", Refusal::kNone, "A\\X4\0\0\0\0"},     // not an escape: two hex digits needed
      {"\\x00", Refusal::kNone, "\0\0\0\0\0\0\0\0"},  // the empty class of older files
      {"", Refusal::kClassEmpty, nullptr},
      {"   ", Refusal::kClassEmpty, nullptr},
      {"TOOLONGC", Refusal::kClassTooLong, nullptr},
      {"abcdef\xC3\xA9", Refusal::kClassTooLong, nullptr},  // bytes count, not characters
      {"\\xE4\\xE4\\xE4\\xE4\\xE4\\xE4\\xE4\\xE4", Refusal::kClassTooLong, nullptr},
      {"B\xC3", Refusal::kClassNotUtf8, nullptr},
      {"B\xE4", Refusal::kClassNotUtf8, nullptr},
      {"\xC0\xAF", Refusal::kClassNotUtf8, nullptr},
      {"BI\x01", Refusal::kClassHoldsControl, nullptr},
      {"\t", Refusal::kClassHoldsControl, nullptr},
      {"B\x7F", Refusal::kClassHoldsControl, nullptr},
      {"B\xC2\x85", Refusal::kClassHoldsControl, nullptr},  // U+0085, a C1 control
      {std::string("A\0B", 3), Refusal::kClassHoldsControl, nullptr},
      {"A\\x00", Refusal::kClassHoldsControl, nullptr},  // a NUL would end the code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (auto parse : {parse_class, parse_table_class}) {
      ClassCode code;
      code.fill('x');
      EXPECT_EQ(parse(c.text, &code), c.expected);
      EXPECT_EQ(code_text(code), c.code != nullptr ? std::string(c.code, 8) : std::string(8, 'x'));
    }
  }
}

// What admin accepts, the program stores the same way: both normalise alike.
TEST(ClassRule, GivesTheCodeTheProgramMakesOfTheSameText) {
  for (const char* text : {"bio", "Test101  ", " a b", "a-z{}`", "MiXeD7", "b\xC3\xA9"}) {
    SCOPED_TRACE(text);
    ClassCode admin{};
    ASSERT_EQ(parse_class(text, &admin), Refusal::kNone);
    char program[kClassCodeSize];
    copy_class_argument(program, text);
    normalise_class(program);
    EXPECT_EQ(code_text(admin), std::string(program, sizeof program));
  }
}

// Any code a file may hold, whoever stored it, has a text form that reads back to its bytes.
TEST(ClassRule, EveryStoredCodeRoundTripsThroughItsText) {
  struct Case {
    std::string code;  // up to 7 bytes as stored
    const char* text;
  };
  const Case cases[] = {
      {"BIO", "BIO"},
      {"BIO 101", "BIO 101"},
      {"K\xC3\x96LN", "K\xC3\x96LN"},
      {"", "\\x00"},
      {"bio", "\\x62\\x69\\x6F"},  // lower case as an older copy stored it
      {"AB  ", "AB\\x20\\x20"},    // trailing blanks
      {" A B", " A B"},
      {"ABCDEF\xC3", "ABCDEF\\xC3"},  // cut inside a character by an older copy
      {"\xE4\xF6X", "\\xE4\\xF6X"},   // Latin-1
      {"A\tB\x7F", "A\\x09B\\x7F"},
      // A backslash is always an escape, so the form needs no escaping of its own on a line.
      {"\\x41", "\\x5C\\x7841"},
      {"\\X41", "\\x5CX41"},
      {"A\\", "A\\x5C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ClassCode stored{};
    std::memcpy(stored.data(), c.code.data(), c.code.size());
    EXPECT_EQ(class_code_text(stored), c.text);
    ClassCode back;
    back.fill('x');
    ASSERT_EQ(parse_class(class_code_text(stored), &back), Refusal::kNone);
    EXPECT_EQ(back, stored);
  }
}

// The program's cut never splits a character: it steps back to the character's first byte.
TEST(ProgramClass, ACutLongCodeKeepsWholeCharacters) {
  struct Case {
    const char* argument;
    const char* expected;
  };
  const Case cases[] = {
      {"abcdef\xC3\xA9", "ABCDEF"},              // a 2-byte character across the cut
      {"abcd\xE2\x82\xAC", "ABCD\xE2\x82\xAC"},  // fits exactly
      {"abcdef\xE2\x82\xAC", "ABCDEF"},          // 3 bytes, one in
      {"abcde\xE2\x82\xAC", "ABCDE"},            // 3 bytes, two in
      {"abcd\xE2\x82\xAC"
       "x",
       "ABCD\xE2\x82\xAC"},
      {"abcd\xF0\x9F\x98\x80", "ABCD"},  // 4 bytes, three in
      {"abc\xF0\x9F\x98\x80z", "ABC\xF0\x9F\x98\x80"},
      {"abcdefg\xC3\xA9", "ABCDEFG"},
      {"\x80\x80\x80\x80\x80\x80\x80\x80", "\x80\x80\x80\x80\x80\x80\x80"},  // no character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    char buffer[kClassCodeSize];
    copy_class_argument(buffer, c.argument);
    normalise_class(buffer);
    EXPECT_STREQ(c.expected, buffer);
    ClassCode code{};
    std::memcpy(code.data(), buffer, sizeof buffer);
    if (valid_utf8(c.argument)) {
      EXPECT_TRUE(valid_utf8(class_code_text(code)));
    }
  }
}

TEST(QuestionNumber, IsAWholeNumberFromOne) {
  struct Case {
    const char* text;
    int32_t expected;  // 0: refused
  };
  const Case cases[] = {
      {"1", 1},          {"42", 42},  {"2147483647", 2147483647},
      {"007", 7},        {"0", 0},    {"-3", 0},
      {"2147483648", 0}, {"12x", 0},  {"", 0},
      {" 1", 0},         {"1 ", 0},   {"+1", 0},
      {"next", 0},       {"0x10", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t n = -1;
    EXPECT_EQ(parse_number(c.text, &n),
              c.expected != 0 ? Refusal::kNone : Refusal::kNumberNotPositive);
    EXPECT_EQ(n, c.expected != 0 ? c.expected : -1);
  }
}

TEST(QuestionText, IsAtMost998BytesWithoutNul) {
  struct Case {
    const char* name;
    std::string text;
    Refusal expected;
  };
  const Case cases[] = {
      {"empty", "", Refusal::kNone},
      {"the limit", std::string(998, 'x'), Refusal::kNone},
      {"line breaks and tabs", "a\nb\tc\r", Refusal::kNone},
      {"one byte over", std::string(999, 'x'), Refusal::kTextTooLong},
      {"a NUL byte", std::string("a\0b", 3), Refusal::kTextHoldsNul},
      {"too long and a NUL", std::string(999, '\0'), Refusal::kTextTooLong},
      {"UTF-8", "K\xC3\xB6ln \xE2\x82\xAC", Refusal::kNone},
      {"Latin-1", "K\xF6ln", Refusal::kTextNotUtf8},
      {"a character cut short", "ab\xE2\x82", Refusal::kTextNotUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_text(c.text), c.expected);
  }
}

}  // namespace
}  // namespace question
