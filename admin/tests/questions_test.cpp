// Runs the built drillpad-admin's question commands, its script runner and its check against
// an in-test model of the questions.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "admin/tests/admin_harness.h"

namespace {

using admin_test::Result;
using admin_test::TempDir;

class QuestionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    base_ = dir_.path() + "/derira";
    ASSERT_EQ(admin({"create"}).status, 0);
  }

  // drillpad-admin --files BASE ARGS, with `input` on standard input.
  Result admin(std::vector<std::string> args, const std::string& input = "") {
    return admin_test::admin(base_, std::move(args), input);
  }

  TempDir dir_;
  std::string base_;
};

TEST_F(QuestionsTest, AddShowRewriteDeleteAndList) {
  EXPECT_EQ(admin({"add", "bio", "next", "first?", "one"}).out, "1\n");
  EXPECT_EQ(admin({"add", "BIO", "next", "second?", "two"}).out, "2\n");
  EXPECT_EQ(admin({"add", "BIO", "10", "tenth?", "ten"}).out, "10\n");
  EXPECT_EQ(admin({"add", "BIO", "7", "seventh?", "seven"}).out, "7\n");
  // Nothing is stored empty.
  for (const auto& [q, a] : {std::pair<const char*, const char*>{"after ten", ""}, {"", "x"}}) {
    const Result empty = admin({"add", "BIO", "next", q, a});
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find(*q ? "the answer is empty" : "the question is empty"),
              std::string::npos)
        << empty.err;
  }
  EXPECT_EQ(admin({"add", "BIO", "next", "after ten", "eleven"}).out, "11\n");
  EXPECT_EQ(admin({"list", "BIO"}).out,
            "1\tfirst?\n2\tsecond?\n7\tseventh?\n10\ttenth?\n11\tafter ten\n");

  EXPECT_EQ(admin({"show", "BIO", "7"}).out, "seventh?\tseven\n");
  EXPECT_EQ(admin({"rewrite", "BIO", "7", "a much longer seventh question", "7"}).status, 0);
  EXPECT_EQ(admin({"show", "BIO", "7"}).out, "a much longer seventh question\t7\n");
  EXPECT_EQ(admin({"delete", "BIO", "2"}).status, 0);
  EXPECT_EQ(admin({"list", "BIO"}).out,
            "1\tfirst?\n7\ta much longer seventh question\n10\ttenth?\n11\tafter ten\n");

  // Missing questions and duplicates are the store's errors, exit 1.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"show", "BIO", "2"},
                                               {"delete", "BIO", "3"},
                                               {"rewrite", "BIO", "12", "q", "a"}}) {
    const Result r = admin(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("error 101"), std::string::npos) << r.err;
  }
  const Result dup = admin({"add", "BIO", "1", "again", "x"});
  EXPECT_EQ(dup.status, 1);
  EXPECT_EQ(dup.err, "drillpad-admin: add: question BIO 1 exists already\n");
  EXPECT_EQ(admin({"show", "BIO", "1"}).out, "first?\tone\n");
}

// Classes sharing a beginning, and the class code normalised as the program does.
TEST_F(QuestionsTest, ClassCodes) {
  ASSERT_EQ(admin({"add", "test10", "next", "in TEST10", "a"}).status, 0);
  ASSERT_EQ(admin({"add", "Test101  ", "next", "in TEST101", "a"}).status, 0);
  ASSERT_EQ(admin({"add", "bio 101", "next", "blank inside", "a"}).status, 0);
  ASSERT_EQ(admin({"add", "k\xC3\xB6ln", "next", "non-ASCII", "a"}).status, 0);
  EXPECT_EQ(admin({"list", "TEST10"}).out, "1\tin TEST10\n");
  EXPECT_EQ(admin({"list", "TEST101"}).out, "1\tin TEST101\n");
  EXPECT_EQ(admin({"list", "BIO 101"}).out, "1\tblank inside\n");
  EXPECT_EQ(admin({"show", "K\xC3\xB6LN", "1"}).out, "non-ASCII\ta\n");
  EXPECT_EQ(admin({"classes"}).out,
            "BIO 101\t1\t1\t1\nK\xC3\xB6LN\t1\t1\t1\nTEST10\t1\t1\t1\nTEST101\t1\t1\t1\n");
}

// list, show and export --class of a class without questions say so and exit 1; a question
// missing from a class that has others stays the store's not-found error.
TEST_F(QuestionsTest, AnEmptyClassIsNamed) {
  ASSERT_EQ(admin({"add", "TEST101", "5", "q", "a"}).status, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", "TEST10"}, {"show", "test10", "5"}}) {
    const Result r = admin(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "drillpad-admin: " + args[0] + ": class \"TEST10\" has no questions\n");
  }
  const Result missing = admin({"show", "TEST101", "6"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("error 101"), std::string::npos) << missing.err;
}

// Every command that takes a class answers one without questions in the same words, exit 1;
// every command given the wrong arguments prints its own usage, exit 2, and help COMMAND and
// COMMAND --help print it with the details, exit 0.
TEST_F(QuestionsTest, EveryCommandAnswersTheSameWay) {
  ASSERT_EQ(admin({"add", "BIO", "1", "q", "a"}).status, 0);
  const std::vector<std::vector<std::string>> empty_class = {
      {"list", "NOPE"},
      {"show", "NOPE", "1"},
      {"delete", "NOPE", "1"},
      {"rewrite", "NOPE", "1", "q", "a"},
      {"schedule", "NOPE"},
      {"due", "NOPE"},
      {"stats", "NOPE"},
      {"review", "NOPE", "1", "pass"},
      {"find", "q", "--class", "NOPE"},
      {"export", "--class", "NOPE"},
      {"optimize", "--class", "NOPE"},
  };
  for (const std::vector<std::string>& args : empty_class) {
    const Result r = admin(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "drillpad-admin: " + args[0] + ": class \"NOPE\" has no questions\n");
  }
  const struct Usage {
    std::vector<std::string> args;
    const char* usage;  // the usage line's arguments
  } usages[] = {
      {{"show", "BIO"}, "show CLASS NUM"},
      {{"find"}, "find TEXT [--class CLASS]"},
      {{"list", "BIO", "extra"}, "list CLASS"},
      {{"due", "BIO", "extra"}, "due CLASS [--at TIME]"},
      {{"review", "BIO", "1"}, "review CLASS NUM pass|fail [--at TIME]"},
      {{"stats", "BIO", "extra"}, "stats [CLASS] [--at TIME]"},
      {{"optimize", "--bogus"}, "optimize [--class CLASS] [--apply]"},
      {{"settings", "retention"}, "settings [retention R | reset]"},
  };
  for (const Usage& u : usages) {
    const Result r = admin(u.args);
    EXPECT_EQ(r.status, 2) << u.usage;
    const std::string line = std::string("usage: drillpad-admin [--files BASE] ") + u.usage + "\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("more: drillpad-admin help " + u.args[0]), std::string::npos) << r.err;
    for (const std::vector<std::string>& help :
         {std::vector<std::string>{"help", u.args[0]}, {u.args[0], "--help"}}) {
      const Result h = admin(help);
      EXPECT_EQ(h.status, 0) << help[0];
      EXPECT_EQ(h.out.rfind(line, 0), 0u) << h.out;
    }
  }
  const Result unknown = admin({"help", "frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown command \"frobnicate\""), std::string::npos);
  // Text that is not UTF-8 is refused by find as by add.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"find", "\xC3("}, {"add", "BIO", "2", "\xC3(", "a"}}) {
    const Result r = admin(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("is not valid UTF-8"), std::string::npos) << r.err;
  }
  // run --help gives the whole line syntax.
  const Result run_help = admin({"run", "--help"});
  for (const char* told : {"OP<TAB>CLASS", "ok NUMBER", "list<TAB>CLASS", "error N: WHAT"})
    EXPECT_NE(run_help.out.find(told), std::string::npos) << told;
}

TEST_F(QuestionsTest, ClassesCountsAndNumberRanges) {
  EXPECT_EQ(admin({"classes"}).out, "");
  for (const char* n : {"7", "3", "2147483647"})
    ASSERT_EQ(admin({"add", "BIO", n, "q", "a"}).status, 0);
  ASSERT_EQ(admin({"add", "A", "1", "q", "a"}).status, 0);
  ASSERT_EQ(admin({"add", "\\xE4", "4", "q", "a"}).status, 0);
  ASSERT_EQ(admin({"delete", "BIO", "3"}).status, 0);
  const Result r = admin({"classes"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "A\t1\t1\t1\nBIO\t2\t7\t2147483647\n\\xE4\t1\t4\t4\n");
}

// Codes older copies stored outside the rule: added by their escapes, exported in them, and a
// copy made by export, create and import exports the same bytes again.
TEST_F(QuestionsTest, EveryStoredCodeSurvivesExportAndImport) {
  const char* const codes[] = {"\\x00",   "\\xE4X",  "\\x62io",     "AB\\x20",
                               "A\\x09B", "bio 101", "ABCDEF\\xC3", "\\x5C\\x7841"};
  for (const char* code : codes) {
    const Result r = admin({"add", code, "1", code[0] == '\\' ? "escaped" : "plain", "a"});
    ASSERT_EQ(r.status, 0) << code << ": " << r.err;
  }
  EXPECT_EQ(admin({"show", "\\x62io", "1"}).out, "escaped\ta\n");
  EXPECT_EQ(admin({"list", "BIO"}).err, "drillpad-admin: list: class \"BIO\" has no questions\n");
  for (const char* format : {"tsv", "csv"}) {
    SCOPED_TRACE(format);
    const Result exported = admin({"export", "--format", format});
    ASSERT_EQ(exported.status, 0);
    const std::string copy = dir_.path() + "/copy-" + format;
    ASSERT_EQ(admin_test::admin(copy, {"create"}).status, 0);
    const Result imported =
        admin_test::admin(copy, {"import", "--format", format, "-"}, exported.out);
    EXPECT_EQ(imported.out, "8 added, 0 rejected\n");
    EXPECT_EQ(admin_test::admin(copy, {"export", "--format", format}).out, exported.out);
    EXPECT_EQ(admin_test::read_file(copy + ".dat").size(),
              admin_test::read_file(base_ + ".dat").size());
  }
}

// add and rewrite read their texts escaped as show prints them.
TEST_F(QuestionsTest, AddAndRewriteTakeWhatShowPrints) {
  const std::string shown = "two\\nlines\\tand a tab \\\\ \\r";
  ASSERT_EQ(admin({"add", "BIO", "1", shown, "a"}).status, 0);
  EXPECT_EQ(admin({"show", "BIO", "1"}).out, shown + "\ta\n");
  EXPECT_EQ(admin({"run"}, "show\tBIO\t1\n").out, shown + "\ta\nok\n");
  ASSERT_EQ(admin({"rewrite", "BIO", "1", "q", shown}).status, 0);
  EXPECT_EQ(admin({"show", "BIO", "1"}).out, "q\t" + shown + "\n");
  const Result bad = admin({"add", "BIO", "2", "a \\q", "a"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("unknown escape \\q"), std::string::npos) << bad.err;
}

TEST_F(QuestionsTest, RefusedInput) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::string long_text(999, 'x');
  const Case cases[] = {
      {{"add", "TOOLONGC", "1", "q", "a"}, "longer than 7 bytes"},
      {{"add", "", "10", "q", "a"}, "the class code is empty"},
      {{"add", "   ", "next", "q", "a"}, "the class code is empty"},
      {{"list", ""}, "the class code is empty"},
      {{"add", "BI\x01", "1", "q", "a"}, "holds a control character"},
      {{"add", "B\xC3", "1", "q", "a"}, "is not valid UTF-8"},
      {{"add", "BIO", "1", "K\xF6ln", "a"}, "text is not valid UTF-8"},
      {{"rewrite", "BIO", "1", "q", "\xE2\x82"}, "text is not valid UTF-8"},
      {{"add", "BIO", "0", "q", "a"}, "not a whole number"},
      {{"add", "BIO", "-3", "q", "a"}, "not a whole number"},
      {{"add", "BIO", "2147483648", "q", "a"}, "not a whole number"},
      {{"add", "BIO", "12x", "q", "a"}, "not a whole number"},
      {{"show", "BIO", "next"}, "not a whole number"},
      {{"add", "BIO", "1", long_text, "a"}, "longer than 998 bytes"},
      {{"rewrite", "BIO", "1", "q", long_text}, "longer than 998 bytes"},
  };
  for (const Case& c : cases) {
    const Result r = admin(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(admin({"list", "BIO"}).out, "");
  // The limits themselves are accepted.
  EXPECT_EQ(
      admin({"add", "SEVENCH", "2147483647", std::string(998, 'q'), std::string(998, 'a')}).status,
      0);
  EXPECT_EQ(admin({"show", "SEVENCH", "2147483647"}).out,
            std::string(998, 'q') + "\t" + std::string(998, 'a') + "\n");
  const Result full = admin({"add", "SEVENCH", "next", "q", "a"});
  EXPECT_EQ(full.status, 2);
  EXPECT_NE(full.err.find("has no successor"), std::string::npos) << full.err;
}

TEST_F(QuestionsTest, RunGoesOnAfterErrors) {
  const std::string script =
      "add\tBIO\tnext\tline one\\nline two\ttab\\there\n"
      "add\tBIO\tnext\tback\\\\slash\tx\n"
      "add\tBIO\t1\tduplicate\tx\n"
      "add\tBIO\tnext\tno answer\t\n"
      "show\tBIO\t1\n"
      "\n"
      "frobnicate\tBIO\n"
      "show\tBIO\n"
      "add\tBIO\tnext\tbad \\q escape\tx\n"
      "add\tTOOLONGCLASS\t1\tq\ta\n"
      "delete\tBIO\t5\n"
      "list\tBIO\n"
      "delete\tBIO\t1\n"
      "list\tBIO\n"
      "list\tNOPE\n"
      "show\tNOPE\t1\n";
  const Result r = admin({"run"}, script);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "ok 1\n"
            "ok 2\n"
            "error 2: question BIO 1 exists already\n"
            "error: the answer is empty\n"
            "line one\\nline two\ttab\\there\nok\n"
            "error: unknown operation \"frobnicate\"\n"
            "error: show takes 2 tab-separated fields after its name\n"
            "error: unknown escape \\q in a text\n"
            "error: class code \"TOOLONGCLASS\" is longer than 7 bytes\n"
            "error 101: no question found\n"
            "1\tline one\\nline two\n2\tback\\\\slash\nok\n"
            "ok\n"
            "2\tback\\\\slash\nok\n"
            "error: class \"NOPE\" has no questions\n"
            "error: class \"NOPE\" has no questions\n");
  // The texts were stored unescaped: a clean script sees them and exits 0.
  const Result clean = admin({"run"}, "show\tBIO\t2\n");
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, "back\\\\slash\tx\nok\n");
}

TEST_F(QuestionsTest, CheckExitStatus) {
  ASSERT_EQ(admin({"add", "BIO", "next", "q", "a"}).status, 0);
  Result r = admin({"check"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("1 record, 1 index entry, 0 free blocks"), std::string::npos) << r.out;

  // A record's number changed behind the store's back.
  {
    std::fstream f(base_ + ".dat", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2335 + 10 + 8);  // the first question's block, its number
    f.put(9);
  }
  r = admin({"check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("idx 1024 damage: index entry class \"BIO\" number 1"), std::string::npos)
      << r.out;

  std::filesystem::remove(base_ + ".idx");
  r = admin({"check"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("idx 0 unreadable"), std::string::npos) << r.out;
}

// 10,000 random adds, rewrites and deletes (and the errors they meet) in one run, against a
// model; then the files are sound.
TEST_F(QuestionsTest, RandomScriptMatchesModelAndLeavesSoundFiles) {
  const char* const classes[] = {"A", "BIO", "TEST10", "TEST101"};
  std::map<std::string, std::map<int, std::pair<std::string, std::string>>> model;
  std::mt19937 rng(20240611);
  const std::string alphabet = "abcdefghij XYZ\n\t\\.?";
  auto text = [&] {
    const size_t n = rng() % 50 == 0 ? 998 : rng() % 120;
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  auto esc = [](const std::string& s) {
    std::string o;
    for (char c : s) {
      if (c == '\n')
        o += "\\n";
      else if (c == '\t')
        o += "\\t";
      else if (c == '\\')
        o += "\\\\";
      else
        o += c;
    }
    return o;
  };
  auto pick_existing = [&](const std::string& cls) {
    const auto& m = model[cls];
    if (m.empty() || rng() % 8 == 0) return static_cast<int>(rng() % 400 + 1);  // maybe missing
    auto it = m.begin();
    std::advance(it, static_cast<long>(rng() % m.size()));
    return it->first;
  };

  std::string script, expected;
  for (int step = 0; step < 10000; ++step) {
    const std::string cls = classes[rng() % 4];
    auto& m = model[cls];
    const unsigned r = rng() % 100;
    if (r < 45 || m.size() < 5) {
      const bool next = rng() % 2 == 0;
      const int number =
          next ? (m.empty() ? 1 : m.rbegin()->first + 1) : static_cast<int>(rng() % 400 + 1);
      const std::string q = text(), a = text();
      script += "add\t" + cls + "\t" + (next ? std::string("next") : std::to_string(number)) +
                "\t" + esc(q) + "\t" + esc(a) + "\n";
      if (q.empty() || a.empty()) {
        expected +=
            std::string("error: the ") + (q.empty() ? "question" : "answer") + " is empty\n";
      } else if (m.count(number)) {
        expected += "error 2: question " + cls + " " + std::to_string(number) + " exists already\n";
      } else {
        m[number] = {q, a};
        expected += "ok " + std::to_string(number) + "\n";
      }
    } else if (r < 70) {
      const int number = pick_existing(cls);
      const std::string q = text(), a = text();
      script +=
          "rewrite\t" + cls + "\t" + std::to_string(number) + "\t" + esc(q) + "\t" + esc(a) + "\n";
      if (q.empty() || a.empty()) {
        expected +=
            std::string("error: the ") + (q.empty() ? "question" : "answer") + " is empty\n";
      } else if (m.count(number)) {
        m[number] = {q, a};
        expected += "ok\n";
      } else {
        expected += "error 101: no question found\n";
      }
    } else if (r < 95) {
      const int number = pick_existing(cls);
      script += "delete\t" + cls + "\t" + std::to_string(number) + "\n";
      expected += m.erase(number) ? "ok\n" : "error 101: no question found\n";
    } else if (r < 99) {
      const int number = pick_existing(cls);
      script += "show\t" + cls + "\t" + std::to_string(number) + "\n";
      if (m.count(number)) {
        expected += esc(m[number].first) + "\t" + esc(m[number].second) + "\nok\n";
      } else {
        expected += "error 101: no question found\n";
      }
    } else {
      script += "list\t" + cls + "\n";
      for (const auto& [n, qa] : m) expected += std::to_string(n) + "\t" + esc(qa.first) + "\n";
      expected += "ok\n";
    }
  }
  for (const char* cls : classes) {
    script += std::string("list\t") + cls + "\n";
    for (const auto& [n, qa] : model[cls])
      expected += std::to_string(n) + "\t" + esc(qa.first) + "\n";
    expected += "ok\n";
  }

  const Result r = admin({"run"}, script);
  EXPECT_EQ(r.status, 1);  // the script meets duplicates and missing questions on purpose
  // Compare line by line, so that a mismatch shows where the run and the model part.
  std::istringstream got(r.out), want(expected);
  std::string g, w;
  for (int line = 1; std::getline(want, w); ++line) {
    ASSERT_TRUE(static_cast<bool>(std::getline(got, g))) << "output ends before line " << line;
    ASSERT_EQ(g, w) << "line " << line;
  }
  EXPECT_FALSE(static_cast<bool>(std::getline(got, g))) << "extra output: " << g;

  const Result check = admin({"check"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("0 damaged, 0 benign"), std::string::npos) << check.out;
}

}  // namespace
