// text_contains: case folded across the scripts it knows, bytes that are not UTF-8 compared as
// they are, and an empty needle that matches nothing.

#include "question/text_find.h"

#include <gtest/gtest.h>

#include <string>

namespace question {
namespace {

TEST(TextFind, FoldsCaseAndComparesOtherBytesAsTheyAre) {
  const struct Case {
    std::string text, needle;
    bool found;
  } cases[] = {
      {"The Mitochondrion", "mitochondrion", true},
      {"mitochondrion", "MITO", true},
      {"cell", "cells", false},
      {"anything", "", false},
      {"", "", false},
      {"ÉCOLE Ærø ÞORN", "école ærø þorn", true},  // Latin-1 Supplement
      {"×", "÷", false},                           // signs, not a pair
      {"ÿ", "Ÿ", true},                            // small form in Latin-1
      {"ŁÓDŹ ĞĘŚ ĽŇ", "łódź ğęś ľň", true},        // Latin Extended-A, both parities
      {"ı", "I", false},                           // dotless i has no pair here
      {"ΑΘΗΝΑ Ώρα", "αθηνα ώρα", true},            // Greek, with tonos
      {"ΟΔΟΣ", "οδος", true},                      // final sigma folds to sigma
      {"οδός", "ΟΔΌΣ", true},
      {"МОСКВА ЁЛКА Її", "москва ёлка її", true},  // Cyrillic
      {"Zoë", "ZOË", true},
      {"caf\xE9 au lait", "CAF\xE9", true},  // a Latin-1 byte equals itself
      {"caf\xE9", "caf\xC9", false},         // but is not folded
      {"caf\xC3", "caf\xC3\xA9", false},     // a cut sequence is its byte
      {"\xC3\xA9", "\xC3", false},           // a lone lead byte is no prefix
      {"\xC0\xAF", "/", false},              // an overlong form is no character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_contains(c.text, c.needle), c.found)
        << '"' << c.text << "\" / \"" << c.needle << '"';
  }
}

}  // namespace
}  // namespace question
