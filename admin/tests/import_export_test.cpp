// drillpad-admin import and export, run as built: round trips in both formats, refused rows as
// the user sees them, dry runs, numbering after a class's last question, an import beside
// another process adding to the same file set, and the progress line on a terminal only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admin/tests/admin_harness.h"

namespace {

using admin_test::Result;

class ImportExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    base_ = make_set("derira");
  }
  std::string make_set(const std::string& name) {
    const std::string base = dir_.path() + "/" + name;
    EXPECT_EQ(run(base, {"create"}).status, 0);
    return base;
  }
  Result run(const std::string& base, std::vector<std::string> args,
             const std::string& input = "") {
    return admin_test::admin(base, std::move(args), input);
  }
  Result run(std::vector<std::string> args, const std::string& input = "") {
    return run(base_, std::move(args), input);
  }
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.path() + "/" + name;
    admin_test::write_file(path, bytes);
    return path;
  }

  admin_test::TempDir dir_;
  std::string base_;
};

// Texts that stress both formats: line breaks, tabs, quotes, commas, backslashes, carriage
// returns, blanks at the ends, non-ASCII, the longest text and the shortest (an empty one is
// never stored).
const std::vector<std::string>& tricky_texts() {
  static const std::vector<std::string> texts = {
      "multi\nline\nquestion",
      "tab\there\tand there",
      "say \"hi\", then go",
      "\"",
      "back\\slash \\n not a newline",
      "windows\r\nline, and a lone \r too",
      "  blanks at both ends  ",
      "K\xC3\xB6ln \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80",
      std::string(499, '\0').replace(0, 499, 499, 'x'),
      [] {
        std::string s;
        for (int i = 0; i < 499; ++i) s += "\xC3\xA9";  // 998 bytes
        return s;
      }(),
      ".",
  };
  return texts;
}

std::string tsv_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '\n')
      o += "\\n";
    else if (c == '\t')
      o += "\\t";
    else if (c == '\\')
      o += "\\\\";
    else if (c == '\r')
      o += "\\r";
    else
      o += c;
  }
  return o;
}

std::string cr_as_lf(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r')
      o += s[i];
    else if (i + 1 >= s.size() || s[i + 1] != '\n')
      o += '\n';
  }
  return o;
}

// A CSV export of the tricky texts as it reads after an import: their CRs turned into LFs.
std::string csv_as_imported(std::string exported) {
  for (const std::string& t : tricky_texts()) {
    if (t.find('\r') == std::string::npos) continue;
    for (size_t at; (at = exported.find(t)) != std::string::npos;)
      exported.replace(at, t.size(), cr_as_lf(t));
  }
  return exported;
}

TEST_F(ImportExportTest, RoundTripsInBothFormats) {
  // The questions go in through run, not import, so the round trip does not only test itself.
  const std::vector<std::string>& texts = tricky_texts();
  std::string script;
  int number = 1;
  for (const char* cls : {"BIO", "TEST10", "TEST101", "Z"}) {
    for (size_t i = 0; i < texts.size(); ++i) {
      script += std::string("add\t") + cls + "\t" + std::to_string(number * 3) + "\t" +
                tsv_escape(texts[i]) + "\t" + tsv_escape(texts[(i + 3) % texts.size()]) + "\n";
      ++number;
    }
  }
  ASSERT_EQ(run({"run"}, script).status, 0);
  const Result tsv = run({"export"});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  const Result csv = run({"export", "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_NE(csv.out.find("\r\n"), std::string::npos);

  struct Case {
    const char* format;
    const std::string* exported;
    const char* file;
  } cases[] = {{"tsv", &tsv.out, "all.tsv"}, {"csv", &csv.out, "all.csv"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string copy = make_set(std::string("copy-") + c.format);
    const Result imported = run(copy, {"import", file(c.file, *c.exported)});
    EXPECT_EQ(imported.status, 0) << imported.out;
    EXPECT_EQ(imported.out, std::to_string(4 * texts.size()) + " added, 0 rejected\n");
    // CSV has no way to write a carriage return apart from a line break: a text's CRLF and
    // lone CR come back as LF. TSV keeps them.
    const bool as_csv = std::string(c.format) == "csv";
    const auto arrived = [as_csv](const std::string& text) {
      return as_csv ? cr_as_lf(text) : text;
    };
    EXPECT_EQ(run(copy, {"export", "--format", c.format}).out,
              as_csv ? csv_as_imported(*c.exported) : *c.exported);
    // And the texts arrived as they were written, not only as the export shows them.
    for (size_t i = 0; i < texts.size(); ++i) {
      const Result shown = run(copy, {"show", "BIO", std::to_string(3 * (i + 1))});
      EXPECT_EQ(shown.out, tsv_escape(arrived(texts[i])) + "\t" +
                               tsv_escape(arrived(texts[(i + 3) % texts.size()])) + "\n")
          << "question " << i;
    }
    EXPECT_EQ(run(copy, {"check"}).status, 0);
  }

  // One class, without the class column: imports back with --class and keeps the numbers.
  const Result one = run({"export", "--class", "test10", "--format", "csv"});
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(one.out.substr(0, 3), std::to_string(3 * (texts.size() + 1)) + ",");
  const std::string other = make_set("other");
  EXPECT_EQ(run(other, {"import", "--class", "TEST10", "-", "--format", "csv"}, one.out).status, 0);
  EXPECT_EQ(run(other, {"export", "--class", "TEST10", "--format", "csv"}).out,
            csv_as_imported(one.out));
  EXPECT_EQ(run(other, {"export", "--class", "BIO"}).out, "");
}

TEST_F(ImportExportTest, AnEmptySetExportsNothingAndAnEmptyClassIsAnError) {
  const Result all = run({"export"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, "");
  ASSERT_EQ(run({"add", "TEST101", "1", "q", "a"}).status, 0);
  // A class sharing a beginning with a stored one is still empty.
  for (const char* cls : {"NONE", "TEST10"}) {
    const Result r = run({"export", "--class", cls, "--format", "csv"});
    EXPECT_EQ(r.status, 1) << cls;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(std::string("class \"") + cls + "\" has no questions"), std::string::npos)
        << r.err;
  }
}

TEST_F(ImportExportTest, RejectedRowsAreReportedAndTheRestAdded) {
  ASSERT_EQ(run({"add", "BIO", "2", "stored before", "a"}).status, 0);
  const std::string input =
      "BIO,1,first,a\n"
      "BIO,2,already stored,a\n"
      "BIO,3,\"spans\ntwo lines\",a\n"
      "BIO,1,again in this file,a\n"
      "BIO,x,bad number,a\n"
      "toolongcl,1,q,a\n"
      "BIO,4,q\n"
      "CHEM,1,\xC3(,a\n"
      "CHEM,2,\"open\n";
  const std::string path = file("rows.csv", input);
  const std::string expected_report =
      "line 2: question BIO 2 exists already\n"
      "line 5: question BIO 1 exists already\n"
      "line 6: question number \"x\" is not a whole number from 1 to 2147483647\n"
      "line 7: class code \"toolongcl\" is longer than 7 bytes\n"
      "line 8: 3 fields, expected 4 (class, number, question, answer)\n"
      "line 9: the row is not valid UTF-8\n"
      "line 10: a quoted field is not closed before the end of the input\n";

  // The dry run finds the same rows, the duplicate within the file included, and writes nothing.
  const std::string dat_before = admin_test::read_file(base_ + ".dat");
  const std::string idx_before = admin_test::read_file(base_ + ".idx");
  const Result dry = run({"import", path, "--dry-run"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.out, expected_report + "2 to add, 7 rejected (dry run: nothing written)\n");
  EXPECT_EQ(admin_test::read_file(base_ + ".dat"), dat_before);
  EXPECT_EQ(admin_test::read_file(base_ + ".idx"), idx_before);

  const Result r = run({"import", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, expected_report + "2 added, 7 rejected\n");
  EXPECT_EQ(run({"export"}).out,
            "BIO\t1\tfirst\ta\nBIO\t2\tstored before\ta\nBIO\t3\tspans\\ntwo lines\ta\n");
}

// A file that is not text is refused whole, before a row is read: today's program binary
// once gave four junk questions.
TEST_F(ImportExportTest, FilesThatAreNotTextAddNothing) {
  const std::string nul_row = file("nul.tsv", std::string("A\t1\tgood\ta\nA\t2\tq\0\ta\n", 21));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", DRILLPAD_ADMIN_PATH, "--format", "tsv"},
        {"import", DRILLPAD_ADMIN_PATH, "--class", "BIN", "--format", "csv"},
        {"import", nul_row}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("is not a text file: it holds a NUL byte"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing imported"), std::string::npos) << r.err;
  }
  EXPECT_EQ(run({"export"}).out, "");
}

// The flash-card export imports as it is, told by its header lines; importing it again adds
// nothing, and --update takes changed answers.
TEST_F(ImportExportTest, FlashCardExportImportsOnceAndUpdates) {
  const std::string header = "#separator:tab\n#html:true\n#tags column:3\n";
  const std::string notes =
      file("deck.txt", header +
                           "What is <i>DNA</i>?\tThe code<br>[sound:d.mp3]\tbio\n"
                           "Cell?\t\"<div>Unit</div><img src=\"\"c.png\"\">\"\t\n");
  const Result first = run({"import", notes, "--class", "BIO"});
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(first.out, "1 sound reference dropped\n1 image kept as text\n2 added, 0 rejected\n");
  const std::string stored = "1\tWhat is DNA?\tThe code\n2\tCell?\tUnit\\n[image: c.png]\n";
  EXPECT_EQ(run({"export", "--class", "BIO"}).out, stored);

  const Result again = run({"import", notes, "--class", "BIO"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out,
            "1 sound reference dropped\n1 image kept as text\n0 added, 2 already present, 0 "
            "rejected\n");
  EXPECT_EQ(run({"export", "--class", "BIO"}).out, stored);

  // The same notes under another name and extension, with one answer changed.
  const std::string changed =
      file("deck.export",
           header +
               "What is <i>DNA</i>?\tThe genetic code\t\nCell?\t<p>Unit</p><img src=c.png>\t\n"
               "New?\tYes\t\n");
  const Result dry = run({"import", changed, "--class", "BIO", "--update", "--dry-run"});
  EXPECT_EQ(dry.out,
            "1 image kept as text\n1 to add, 1 to update, 1 already present, 0 rejected (dry run: "
            "nothing written)\n");
  const Result updated = run({"import", changed, "--class", "BIO", "--update"});
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(updated.out,
            "1 image kept as text\n1 added, 1 updated, 1 already present, 0 rejected\n");
  EXPECT_EQ(run({"export", "--class", "BIO"}).out,
            "1\tWhat is DNA?\tThe genetic code\n2\tCell?\tUnit\\n[image: c.png]\n3\tNew?\tYes\n");

  // Without its header the export needs --format anki; either way it needs a class.
  const std::string bare = file("bare.csv", "Q<br>1\tA\n");
  EXPECT_EQ(run({"import", bare, "--class", "PLAIN", "--format", "anki"}).status, 0);
  EXPECT_EQ(run({"export", "--class", "PLAIN"}).out, "1\tQ<br>1\tA\n");  // html:false by default
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      {{"import", notes}, "is a flash-card export, whose notes carry no class: give --class"},
      {{"import", bare, "--format", "anki"}, "--format anki needs --class CLASS"},
      {{"import", file("bad.txt", "#separator:dash\nq\ta\n"), "--class", "BIO"},
       "line 1: #separator: \"dash\" is not tab"},
  };
  for (const Case& c : refused) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// The deck files found on the web: question, answer and tags without numbers, a header row,
// quotes inside the texts, and rows of tabs only, which store nothing.
TEST_F(ImportExportTest, PlainDecksWithHeadersAndQuotes) {
  const std::string deck = file("deck.tsv",
                                "Front\tBack\tTags\n"
                                "Say \"bonjour\"\tsay \"hello\"\tfr\n"
                                "chat\tcat\n"
                                "\t\t\n"
                                "chien\t\"dog\n");
  for (const bool dry : {true, false}) {
    std::vector<std::string> args = {"import", deck, "--class", "FR"};
    if (dry) args.push_back("--dry-run");
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("line 1: a header naming the columns, skipped\n"
                                 "line 4: the question is empty\n") +
                         (dry ? "3 to add, 1 skipped (1 empty), 0 rejected (dry run: nothing "
                                "written)\n"
                              : "3 added, 1 skipped (1 empty), 0 rejected\n"));
  }
  EXPECT_EQ(run({"export", "--class", "FR"}).out,
            "1\tSay \"bonjour\"\tsay \"hello\"\n2\tchat\tcat\n3\tchien\t\"dog\n");
}

// One's own numbered export imports again as present, not as errors.
TEST_F(ImportExportTest, OwnNumberedExportImportsAgainAsPresent) {
  ASSERT_EQ(run({"run"}, "add\tBIO\t4\tq4\ta4\nadd\tBIO\t9\tq9\ta9\n").status, 0);
  const std::string all = file("all.tsv", run({"export"}).out);
  const std::string bio = file("bio.tsv", run({"export", "--class", "BIO"}).out);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", all}, {"import", bio, "--class", "BIO"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "0 added, 2 already present, 0 rejected\n");
  }
  // The same number with another question is still refused; --update takes a changed answer.
  const Result clash = run({"import", "--class", "BIO", "-"}, "4\tanother\ta\n9\tq9\tnew\n");
  EXPECT_EQ(clash.status, 1);
  EXPECT_EQ(clash.out,
            "line 1: question BIO 4 exists already\n0 added, 1 already present, 1 rejected\n");
  const Result update = run({"import", "--class", "BIO", "--update", "-"}, "9\tq9\tnew\n");
  EXPECT_EQ(update.out, "0 added, 1 updated, 0 rejected\n");
  EXPECT_EQ(run({"show", "BIO", "9"}).out, "q9\tnew\n");
}

// A row without a number whose question is present is skipped in every format, also when it
// comes twice in one file; a numbered row is not matched by its text.
TEST_F(ImportExportTest, RowsWithoutNumbersAlreadyPresentAreSkipped) {
  ASSERT_EQ(run({"add", "BIO", "1", "kept", "old"}).status, 0);
  const Result tsv =
      run({"import", "--class", "BIO", "-"}, "kept\tnew\nfresh\ta\nfresh\tb\n9\tkept\tc\n");
  EXPECT_EQ(tsv.status, 0) << tsv.out;
  EXPECT_EQ(tsv.out, "2 added, 2 already present, 0 rejected\n");
  const Result csv =
      run({"import", "--class", "BIO", "--format", "csv", "--update", "-"}, "kept,new\n");
  EXPECT_EQ(csv.out, "0 added, 1 updated, 0 rejected\n");
  EXPECT_EQ(run({"export", "--class", "BIO"}).out, "1\tkept\tnew\n2\tfresh\ta\n9\tkept\tc\n");
}

TEST_F(ImportExportTest, RowsWithoutNumbersFollowTheClasssLastQuestion) {
  ASSERT_EQ(run({"add", "BIO", "10", "ten", "a"}).status, 0);
  const std::string input = "eleven\ta\n20\ttwenty\ta\ntwenty-one\ta\n5\tfive\ta\n";
  // The dry run numbers as the import will, counting the rows it has passed.
  const Result dry = run({"import", "--class", "bio", "--dry-run", "-"}, input);
  EXPECT_EQ(dry.status, 0) << dry.out;
  EXPECT_EQ(dry.out, "4 to add, 0 rejected (dry run: nothing written)\n");
  EXPECT_EQ(run({"export"}).out, "BIO\t10\tten\ta\n");
  const Result r = run({"import", "--class", "bio", "-"}, input);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(run({"export", "--class", "BIO"}).out,
            "5\tfive\ta\n10\tten\ta\n11\televen\ta\n20\ttwenty\ta\n21\ttwenty-one\ta\n");
}

// A long import in one open: its rows, numbered and not, all arrive in order and the files
// check sound.
TEST_F(ImportExportTest, LongImportInOneOpen) {
  std::string input, expected;
  for (int i = 1; i <= 2500; ++i) {
    const std::string q = "question " + std::to_string(i);
    input += (i % 2 ? std::to_string(i) + "\t" : std::string()) + q + "\ta\n";
    expected += std::to_string(i) + "\t" + q + "\ta\n";
  }
  const Result r = run({"import", "--class", "LONG", "-"}, input);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "2500 added, 0 rejected\n");
  EXPECT_EQ(run({"export", "--class", "LONG"}).out, expected);
  EXPECT_EQ(run({"check"}).status, 0);
}

TEST_F(ImportExportTest, InputsAndFormats) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    const char* message;  // in standard error, or the summary in standard output
  };
  const std::string tsv = file("q.TSV", "A\t1\tq\ta\n");
  const std::string txt = file("q.txt", "A\t2\tq\ta\n");
  const std::string csv = file("q.csv", "A,3,q,a\n");
  const std::string odd = file("q.dat", "A,4,q,a\n");
  const Case cases[] = {
      {{"import", tsv}, "", 0, "1 added"},
      {{"import", txt}, "", 0, "1 added"},
      {{"import", csv}, "", 0, "1 added"},
      {{"import", odd}, "", 2, "cannot tell the format"},
      {{"import", odd, "--format", "csv"}, "", 0, "1 added"},
      {{"import", "-"}, "A\t5\tq\ta\n", 0, "1 added"},
      {{"import", dir_.path() + "/missing.tsv"}, "", 2, "cannot read"},
      {{"import", tsv, "--format", "xml"}, "", 2, "--format is tsv, csv, anki or apkg"},
      {{"export", "--format", "xml"}, "", 2, "--format is tsv, csv, anki or apkg"},
      {{"export", "--format", "apkg"}, "", 2, "--format apkg needs one output FILE"},
      {{"import", tsv, "--class"}, "", 2, "--class needs a value"},
      {{"import", tsv, "--class", "TWO WORD"}, "", 2, "is longer than 7 bytes"},
      {{"import"}, "", 2, "give one input FILE"},
      {{"import", tsv, "--frobnicate"}, "", 2, "unknown option"},
      {{"export", "extra"}, "", 2, "unexpected argument"},
      {{"dump", "--all"}, "", 2, "unexpected argument"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
  }
  EXPECT_EQ(run({"export", "--format", "csv"}).out,
            "A,1,q,a\r\nA,2,q,a\r\nA,3,q,a\r\nA,4,q,a\r\nA,5,q,a\r\n");
  // An import into a file set that is not there is the store's open error.
  const Result none = run(dir_.path() + "/nothing", {"import", tsv});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("error 12"), std::string::npos) << none.err;
}

TEST_F(ImportExportTest, HelpForEveryCommandAndVersion) {
  for (const char* cmd : {"create", "info", "add", "rewrite", "delete", "show", "list", "run",
                          "check", "import", "export", "dump"}) {
    const Result r = run({cmd, "--help"});
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_EQ(r.out.rfind(std::string("usage: drillpad-admin [--files BASE] ") + cmd, 0), 0u)
        << r.out;
  }
  const std::string import_help = run({"import", "x.tsv", "--help"}).out;
  for (const char* told : {"--dry-run", "--update", "--format tsv|csv|anki", "already present"})
    EXPECT_NE(import_help.find(told), std::string::npos) << told;
  // A question text "--help" is a text.
  EXPECT_EQ(run({"add", "BIO", "1", "--help", "a"}).out, "1\n");
  const Result v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("drillpad-admin ", 0), 0u);
  EXPECT_NE(run({"--help"}).out.find("import"), std::string::npos);
}

// An import and another process's adds on the same file set at the same time: both finish
// with every question, and the files are sound.
TEST_F(ImportExportTest, ImportWhileAnotherProcessAdds) {
  constexpr int kRows = 1500;
  std::string rows, script;
  for (int i = 1; i <= kRows; ++i) {
    rows += "IMP\t" + std::to_string(i) + "\timported question " + std::to_string(i) + "\tanswer\n";
    script += "add\tADD\tnext\tadded question " + std::to_string(i) + "\tanswer\n";
  }
  // And a class both add to, the import the even numbers, the other process the odd ones, so
  // that both change the same index leaves.
  for (int i = 1; i <= kRows / 2; ++i) rows += "SHARED\t" + std::to_string(2 * i) + "\teven\ta\n";
  for (int i = 1; i <= kRows / 2; ++i)
    script += "add\tSHARED\t" + std::to_string(2 * i - 1) + "\todd\ta\n";
  const std::string import_in = file("import.tsv", rows);
  test_support::RunOptions script_in;
  script_in.input = script;
  test_support::Child importer = admin_test::start_admin({"--files", base_, "import", import_in});
  test_support::Child adder = admin_test::start_admin({"--files", base_, "run"}, script_in);
  const Result imported = importer.finish();
  const Result added = adder.finish();
  EXPECT_EQ(imported.status, 0) << imported.out << imported.err;
  EXPECT_EQ(imported.out, std::to_string(kRows + kRows / 2) + " added, 0 rejected\n");
  EXPECT_EQ(added.status, 0) << added.err;

  const Result check = run({"check"});
  EXPECT_EQ(check.status, 0) << check.out;
  const Result all = run({"export"});
  size_t lines = 0;
  for (char c : all.out) lines += c == '\n';
  EXPECT_EQ(lines, 3u * kRows);
  const Result shared = run({"export", "--class", "SHARED"});
  std::string want;
  for (int i = 1; i <= kRows; ++i)
    want += std::to_string(i) + "\t" + (i % 2 ? "odd" : "even") + "\ta\n";
  EXPECT_EQ(shared.out, want);
}

// The progress line is drawn on a terminal and never into a redirected standard error.
TEST_F(ImportExportTest, ProgressLineOnlyOnATerminal) {
  std::string rows;
  for (int i = 1; i <= 600; ++i) rows += "P\t" + std::to_string(i) + "\tq\ta\n";
  const std::string path = file("p.tsv", rows);

  const Result redirected = run({"import", path});
  ASSERT_EQ(redirected.status, 0);
  EXPECT_EQ(redirected.err, "");

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const std::string copy = make_set("pty");
  test_support::RunOptions on_terminal;
  on_terminal.stderr_fd = slave;
  const Result r = admin_test::start_admin({"--files", copy, "import", path}, on_terminal).finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "600 added, 0 rejected\n");
  std::string seen;
  char buf[4096];
  const int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
    seen.append(buf, static_cast<size_t>(n));
  ::close(slave);
  ::close(master);
  EXPECT_NE(seen.find("\rimport: 250 of 600 rows"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\rimport: 500 of 600 rows"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\r\033[K"), std::string::npos);  // cleared at the end
}

}  // namespace
