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

// drillpad-admin: a class code the program could not have stored is refused.
TEST(AdminClass, AcceptsWhatTheProgramKeepsAndRefusesTheRest) {
  struct Case {
    std::string text;
    Refusal expected;
    const char* code;  // the 8 bytes when accepted
  };
  const Case cases[] = {
      {"bio", Refusal::kNone, "BIO\0\0\0\0\0"},
      {"Test101  ", Refusal::kNone, "TEST101\0"},   // trailing blanks do not count
      {"   ", Refusal::kNone, "\0\0\0\0\0\0\0\0"},  // the empty class
      {"", Refusal::kNone, "\0\0\0\0\0\0\0\0"},
      {" a b", Refusal::kNone, " A B\0\0\0\0"},  // leading and inner blanks stay
      {"~{}", Refusal::kNone, "~{}\0\0\0\0\0"},
      {"TOOLONGC", Refusal::kClassTooLong, nullptr},
      {"toolong\x01", Refusal::kClassTooLong, nullptr},  // the length is looked at first
      {"BI\x01", Refusal::kClassNotPrintable, nullptr},
      {"B\xC3\xA9", Refusal::kClassNotPrintable, nullptr},
      {"B\x7F", Refusal::kClassNotPrintable, nullptr},
      {std::string("A\0B", 3), Refusal::kClassNotPrintable, nullptr},
      {"\t", Refusal::kClassNotPrintable, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ClassCode code;
    code.fill('x');
    EXPECT_EQ(parse_class(c.text, &code), c.expected);
    EXPECT_EQ(code_text(code), c.code != nullptr ? std::string(c.code, 8) : std::string(8, 'x'));
  }
}

// What admin accepts, the program stores the same way: both normalise alike.
TEST(AdminClass, GivesTheCodeTheProgramMakesOfTheSameText) {
  for (const char* text : {"bio", "Test101  ", "   ", "", " a b", "a-z{}`", "MiXeD7"}) {
    SCOPED_TRACE(text);
    ClassCode admin{};
    ASSERT_EQ(parse_class(text, &admin), Refusal::kNone);
    char program[kClassCodeSize];
    copy_class_argument(program, text);
    normalise_class(program);
    EXPECT_EQ(code_text(admin), std::string(program, sizeof program));
  }
}

// drillpad-admin's import and export: 1 to 7 printable characters, none of them a blank.
TEST(TableClass, TakesOnlyCodesWithoutBlanks) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"test101 ", true}, {"A", true},   {"a-z{}", true},     {"", false},   {" ", false},
      {"A B", false},     {" A", false}, {"EIGHTCHR", false}, {"\t", false}, {"B\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ClassCode code{};
    const Refusal r = parse_table_class(c.text, &code);
    EXPECT_EQ(r, c.accepted ? Refusal::kNone : Refusal::kClassNotForTables);
    if (c.accepted) {
      ClassCode admin{};
      ASSERT_EQ(parse_class(c.text, &admin), Refusal::kNone);
      EXPECT_EQ(code, admin);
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_text(c.text), c.expected);
  }
}

}  // namespace
}  // namespace question
