// The question bank's contract, as one table of cases run over every bank of bank_contract.h.
// Each case seeds questions, then runs steps by the bank or by a second copy, each step with
// the result it must give.
#include "question/tests/bank_contract.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "question/bank.h"
#include "question/rules.h"
#include "tests/support/temp_dir.h"

namespace question {
namespace {

using testing::BankFactory;
using testing::BankPair;

enum class By { kBank, kOther };
enum class Do {
  kFirst,
  kLast,
  kNext,      // after `number`
  kPrevious,  // before `number`
  kGet,
  kAdd,
  kRewrite,
  kRemove,
  kNextFree,
  kClasses,  // `text`: "CODE:COUNT:FIRST:LAST ..." of every class
  kScan,     // `text`: "CODE/NUMBER ..." visited; `number`: stop after that many (0: all)
};
// The version a rewrite or remove names: none, or the one this copy last read or wrote.
enum class Since { kNone, kLastRead };

struct Seed {
  const char* cls;
  int32_t number;
  const char* text;
};

struct Step {
  By by;
  Do what;
  const char* cls;  // null: every class (kScan)
  int32_t number;
  const char* text;  // the question text to write, or the one expected (null: not looked at)
  store::Error result;
  int32_t found = 0;  // the number found (walks and get), or the next free one
  Since since = Since::kNone;
};

struct Case {
  const char* name;
  std::vector<Seed> seed;
  std::vector<Step> steps;
  bool numbers_below_one = false;  // runs only on banks that keep numbers below 1
};

constexpr By B = By::kBank;
constexpr By O = By::kOther;
constexpr store::Error kOk = store::kOk;
constexpr store::Error kNone = store::kNotFound;

const std::vector<Seed> kThree = {{"BIO", 1, "one"},
                                  {"BIO", 2, "two"},
                                  {"BIO", 5, "five"},
                                  {"CHEM", 1, "c one"},
                                  {"ART", 3, "a three"}};

const Case kCases[] = {
    {"WalksAClassInNumberOrder",
     kThree,
     {{B, Do::kFirst, "BIO", 0, "one", kOk, 1},
      {B, Do::kNext, "BIO", 1, "two", kOk, 2},
      {B, Do::kNext, "BIO", 2, "five", kOk, 5},
      {B, Do::kNext, "BIO", 5, nullptr, kNone},
      {B, Do::kPrevious, "BIO", 5, "two", kOk, 2},
      {B, Do::kPrevious, "BIO", 2, "one", kOk, 1},
      {B, Do::kPrevious, "BIO", 1, nullptr, kNone},
      {B, Do::kLast, "BIO", 0, "five", kOk, 5},
      {B, Do::kFirst, "CHEM", 0, "c one", kOk, 1},
      {B, Do::kNext, "CHEM", 1, nullptr, kNone}}},
    {"StepsFromNumbersThatAreNotThere",
     kThree,
     {{B, Do::kNext, "BIO", 3, "five", kOk, 5},
      {B, Do::kPrevious, "BIO", 3, "two", kOk, 2},
      {B, Do::kNext, "BIO", 0, "one", kOk, 1},
      {B, Do::kPrevious, "BIO", 9, "five", kOk, 5},
      {B, Do::kNext, "BIO", 9, nullptr, kNone},
      {B, Do::kFirst, "CHEM", 0, "c one", kOk, 1},
      {B, Do::kNext, "BIO", 2, "five", kOk, 5}}},
    {"NumbersBelowOneComeAfterTheHighest",
     {{"OLD", -1, "minus one"}, {"OLD", 2147483647, "max"}, {"OLD", 1, "one"}},
     {{B, Do::kFirst, "OLD", 0, "one", kOk, 1},
      {B, Do::kNext, "OLD", 1, "max", kOk, 2147483647},
      {B, Do::kNext, "OLD", 2147483647, "minus one", kOk, -1},
      {B, Do::kLast, "OLD", 0, "minus one", kOk, -1},
      {B, Do::kNextFree, "OLD", 0, nullptr, kOk, 0}},
     true},
    {"AnEmptyClassHasNothingAndStartsAtOne",
     kThree,
     {{B, Do::kFirst, "NONE", 0, nullptr, kNone},
      {B, Do::kLast, "NONE", 0, nullptr, kNone},
      {B, Do::kNext, "NONE", 0, nullptr, kNone},
      {B, Do::kGet, "NONE", 1, nullptr, kNone},
      {B, Do::kNextFree, "NONE", 0, nullptr, kOk, 1},
      {B, Do::kNextFree, "BIO", 0, nullptr, kOk, 6}}},
    {"NoNumberFollowsTheHighest",
     {{"TOP", 2147483647, "max"}},
     {{B, Do::kNextFree, "TOP", 0, nullptr, kOk, 0}}},
    {"GetsByNumberAndRefusesATakenOne",
     kThree,
     {{B, Do::kGet, "BIO", 2, "two", kOk, 2},
      {B, Do::kGet, "BIO", 3, nullptr, kNone},
      {B, Do::kAdd, "BIO", 2, "again", store::kDuplicateKey},
      {B, Do::kGet, "BIO", 2, "two", kOk, 2},
      {B, Do::kAdd, "BIO", 3, "three", kOk},
      {O, Do::kGet, "BIO", 3, "three", kOk, 3}}},
    {"RewritesAndRemovesWhatIsStoredNow",
     kThree,
     {{B, Do::kRewrite, "BIO", 2, "two again", kOk},
      {O, Do::kGet, "BIO", 2, "two again", kOk, 2},
      {B, Do::kRemove, "BIO", 1, nullptr, kOk},
      {B, Do::kFirst, "BIO", 0, "two again", kOk, 2},
      {B, Do::kRemove, "BIO", 1, nullptr, kNone},
      {B, Do::kRewrite, "BIO", 4, "four", kNone},
      {B, Do::kClasses, nullptr, 0, "ART:1:3:3 BIO:2:2:5 CHEM:1:1:1", kOk}}},
    {"AVersionReadSinceChangesAtOnce",
     kThree,
     {{B, Do::kGet, "BIO", 2, "two", kOk, 2},
      {B, Do::kRewrite, "BIO", 2, "mine", kOk, 0, Since::kLastRead},
      {B, Do::kRewrite, "BIO", 2, "mine again", kOk, 0, Since::kLastRead},
      {O, Do::kGet, "BIO", 2, "mine again", kOk, 2},
      {B, Do::kFirst, "BIO", 0, "one", kOk, 1},
      {B, Do::kRemove, "BIO", 1, nullptr, kOk, 0, Since::kLastRead},
      {O, Do::kGet, "BIO", 1, nullptr, kNone}}},
    {"AnotherCopysChangeSinceIsReported",
     kThree,
     {{B, Do::kGet, "BIO", 2, "two", kOk, 2},
      {O, Do::kRewrite, "BIO", 2, "theirs", kOk},
      {B, Do::kRewrite, "BIO", 2, "mine", kChangedSince, 0, Since::kLastRead},
      {B, Do::kRemove, "BIO", 2, nullptr, kChangedSince, 0, Since::kLastRead},
      {O, Do::kGet, "BIO", 2, "theirs", kOk, 2},
      {B, Do::kFirst, "BIO", 0, "one", kOk, 1},
      {O, Do::kRemove, "BIO", 1, nullptr, kOk},
      {B, Do::kRewrite, "BIO", 1, "mine", kDeletedSince, 0, Since::kLastRead},
      {B, Do::kLast, "BIO", 0, "five", kOk, 5},
      {O, Do::kRemove, "BIO", 5, nullptr, kOk},
      {B, Do::kRemove, "BIO", 5, nullptr, kDeletedSince, 0, Since::kLastRead},
      {B, Do::kGet, "BIO", 2, "theirs", kOk, 2},
      {B, Do::kRewrite, "BIO", 2, "mine at last", kOk, 0, Since::kLastRead},
      {O, Do::kGet, "BIO", 2, "mine at last", kOk, 2}}},
    {"WalksOnOverAnotherCopysChanges",
     kThree,
     {{B, Do::kFirst, "BIO", 0, "one", kOk, 1},
      {O, Do::kRemove, "BIO", 2, nullptr, kOk},
      {O, Do::kAdd, "BIO", 3, "three", kOk},
      {B, Do::kNext, "BIO", 1, "three", kOk, 3},
      {O, Do::kRemove, "BIO", 3, nullptr, kOk},
      {B, Do::kNext, "BIO", 3, "five", kOk, 5},
      {B, Do::kPrevious, "BIO", 5, "one", kOk, 1}}},
    {"ListsClassesAndScansInKeyOrder",
     kThree,
     {{B, Do::kClasses, nullptr, 0, "ART:1:3:3 BIO:3:1:5 CHEM:1:1:1", kOk},
      {B, Do::kScan, "BIO", 0, "BIO/1 BIO/2 BIO/5", kOk},
      {B, Do::kScan, nullptr, 0, "ART/3 BIO/1 BIO/2 BIO/5 CHEM/1", kOk},
      {B, Do::kScan, nullptr, 2, "ART/3 BIO/1", kOk},
      {B, Do::kScan, "NONE", 0, "", kOk},
      {B, Do::kFirst, "BIO", 0, "one", kOk, 1},
      {B, Do::kNext, "BIO", 1, "two", kOk, 2}}},
};

ClassCode code(const char* text) {
  return class_code_of(text);
}

Question question_of(const char* cls, int32_t number, const char* text) {
  return {code(cls), number, text, std::string("answer to ") + text};
}

class BankContract : public ::testing::TestWithParam<BankFactory> {};

TEST_P(BankContract, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.numbers_below_one && !GetParam().numbers_below_one) continue;
    test_support::TempDir dir("drillpad-bank");
    BankPair pair;
    const bool made = GetParam().make(dir.path(), &pair);
    if (IsSkipped()) return;
    ASSERT_TRUE(made);
    for (const Seed& s : c.seed) {
      ASSERT_EQ(store::kOk, pair.bank->add(question_of(s.cls, s.number, s.text), nullptr));
    }
    // The version each copy last read or wrote of each question.
    std::map<std::pair<By, std::pair<std::string, int32_t>>, Version> seen;
    int index = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      Bank& bank = s.by == By::kBank ? *pair.bank : *pair.other;
      const std::string cls = s.cls != nullptr ? s.cls : "";
      const auto key = std::make_pair(s.by, std::make_pair(cls, s.number));
      const Version* since = s.since == Since::kLastRead ? &seen[key] : nullptr;
      StoredQuestion got;
      store::Error e = store::kOk;
      bool read = true;
      switch (s.what) {
        case Do::kFirst:
          e = bank.first(code(s.cls), &got);
          break;
        case Do::kLast:
          e = bank.last(code(s.cls), &got);
          break;
        case Do::kNext:
          e = bank.next(code(s.cls), s.number, &got);
          break;
        case Do::kPrevious:
          e = bank.previous(code(s.cls), s.number, &got);
          break;
        case Do::kGet:
          e = bank.get(code(s.cls), s.number, &got);
          break;
        case Do::kAdd:
        case Do::kRewrite: {
          read = false;
          const Question q = question_of(s.cls, s.number, s.text);
          Version v;
          e = s.what == Do::kAdd ? bank.add(q, &v) : bank.rewrite(q, since, &v);
          if (e == store::kOk) seen[key] = v;
          break;
        }
        case Do::kRemove:
          read = false;
          e = bank.remove(code(s.cls), s.number, since);
          break;
        case Do::kNextFree: {
          read = false;
          int32_t n = -7;
          e = bank.next_free_number(code(s.cls), &n);
          EXPECT_EQ(s.found, n);
          break;
        }
        case Do::kClasses: {
          read = false;
          std::vector<ClassSummary> all;
          e = bank.classes(&all);
          std::string text;
          for (const ClassSummary& k : all) {
            text += (text.empty() ? "" : " ") + class_text(k.code) + ":" + std::to_string(k.count) +
                    ":" + std::to_string(k.first) + ":" + std::to_string(k.last);
          }
          EXPECT_EQ(s.text, text);
          break;
        }
        case Do::kScan: {
          read = false;
          const ClassCode only = code(cls.c_str());
          std::string text;
          int visits = 0;
          e = bank.scan(s.cls != nullptr ? &only : nullptr, [&](const Question& q) {
            text += (text.empty() ? "" : " ") + class_text(q.class_code) + "/" +
                    std::to_string(q.number);
            EXPECT_EQ("answer to " + q.question, q.answer);
            return ++visits != s.number;
          });
          EXPECT_EQ(s.text, text);
          break;
        }
      }
      ASSERT_EQ(s.result, e);
      if (!read || e != store::kOk) continue;
      EXPECT_EQ(s.found, got.question.number);
      EXPECT_EQ(code(s.cls), got.question.class_code);
      if (s.text != nullptr) {
        EXPECT_EQ(s.text, got.question.question);
      }
      EXPECT_EQ("answer to " + got.question.question, got.question.answer);
      EXPECT_FALSE(got.version.bytes.empty());
      seen[std::make_pair(s.by, std::make_pair(cls, got.question.number))] = got.version;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Banks, BankContract, ::testing::ValuesIn(testing::bank_factories()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace question
