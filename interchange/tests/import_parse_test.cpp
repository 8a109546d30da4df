// The import parser on bytes: CSV records, TSV lines, UTF-8, and every reason a row is refused,
// each with the line it starts on.

#include "interchange/import_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interchange/csv.h"

namespace {

using interchange::ImportRow;
using interchange::TableFormat;

std::string cls_of(const ImportRow& r) {
  return std::string(r.cls.data());
}

TEST(Csv, QuotingAsInRfc4180) {
  const std::vector<interchange::CsvRecord> recs = interchange::split_csv(
      "a,\"b,c\",\"say \"\"hi\"\"\"\r\n"
      "\"two\nlines\",\"\",x\n"
      "\n"
      "last,\"crlf\r\ninside\",\"lone\rcr\"");
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].fields, (std::vector<std::string>{"a", "b,c", "say \"hi\""}));
  EXPECT_EQ(recs[0].line, 1u);
  EXPECT_EQ(recs[1].fields, (std::vector<std::string>{"two\nlines", "", "x"}));
  EXPECT_EQ(recs[1].line, 2u);
  // The empty line 4 gives no record; a record after a quoted line break counts both lines.
  // Line breaks inside quotes are kept as LF, whether written CRLF or a lone CR.
  EXPECT_EQ(recs[2].fields, (std::vector<std::string>{"last", "crlf\ninside", "lone\ncr"}));
  EXPECT_EQ(recs[2].line, 5u);
  for (const auto& r : recs) EXPECT_EQ(r.error, "");
}

TEST(Csv, BrokenQuotingIsReportedAndTheNextRecordStillFound) {
  const std::vector<interchange::CsvRecord> recs =
      interchange::split_csv("A,\"x\"y,z\nB,un\"quoted,q\nC,1,ok,ok\nD,\"never closed\nE,2,q,a\n");
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].error, "text follows a closing quote inside a field");
  EXPECT_EQ(recs[0].fields.size(), 3u);
  EXPECT_EQ(recs[1].error, "a quote inside a field that does not start with one");
  EXPECT_EQ(recs[2].error, "");
  EXPECT_EQ(recs[2].line, 3u);
  // An open quote runs to the end of the input, so the rest is one bad record.
  EXPECT_EQ(recs[3].line, 4u);
  EXPECT_EQ(recs[3].error, "a quoted field is not closed before the end of the input");
}

TEST(Csv, OtherSeparatorsAndCommentLines) {
  const interchange::CsvDialect semicolon{';', true};
  const std::vector<interchange::CsvRecord> recs = interchange::split_csv(
      "#a comment;\"with\nquote\na;\"b;c\",d\n  #not a comment;x\n", semicolon);
  ASSERT_EQ(recs.size(), 3u);
  // The quote on the comment line does not open a field: the next line is a record.
  EXPECT_EQ(recs[0].line, 2u);
  EXPECT_EQ(recs[0].fields, (std::vector<std::string>{"quote"}));
  EXPECT_EQ(recs[1].fields, (std::vector<std::string>{"a", "b;c,d"}));
  EXPECT_EQ(recs[2].fields, (std::vector<std::string>{"  #not a comment", "x"}));
  // Without comment lines a '#' is text.
  EXPECT_EQ(interchange::split_csv("#x,y\n")[0].fields, (std::vector<std::string>{"#x", "y"}));
}

TEST(Csv, FieldsQuotedOnlyWhenNeeded) {
  EXPECT_EQ(interchange::csv_field("plain text"), "plain text");
  EXPECT_EQ(interchange::csv_field(""), "");
  EXPECT_EQ(interchange::csv_field("a,b"), "\"a,b\"");
  EXPECT_EQ(interchange::csv_field("say \"x\""), "\"say \"\"x\"\"\"");
  EXPECT_EQ(interchange::csv_field("one\ntwo"), "\"one\ntwo\"");
  EXPECT_EQ(interchange::csv_field("cr\r"), "\"cr\r\"");
}

TEST(Utf8, WellFormedOnly) {
  struct Case {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // o-umlaut, euro sign, an emoji
      {"\xF4\x8F\xBF\xBF", true},                           // U+10FFFF
      {"\xC3", false},                                      // cut short
      {"\xE2\x82", false},
      {"\x80", false},              // a continuation byte first
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xF0\x80\x80\xAF", false},  // overlong, four bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"ab\xC3(", false},  // bad continuation
  };
  for (const Case& c : cases) EXPECT_EQ(interchange::valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(NotText, NulBytesOrMostlyNotUtf8) {
  const std::string latin1_row = "BIO\t1\tK\xF6ln\tCologne\n";  // one stray byte per row
  struct Case {
    std::string bytes;
    const char* refusal;  // "" for a text
  } cases[] = {
      {"", ""},
      {"A\t1\tq\ta\n", ""},
      {latin1_row + latin1_row, ""},
      {std::string("A\t1\tq\0\ta\n", 10), "it holds a NUL byte (at byte 5)"},
      {"\xFF\xFE" + std::string("A\0,\0", 4), "NUL byte (at byte 3)"},  // UTF-16
      {"ab\x80\x81\x82\xC3(\xFE", "5 of its first 8 bytes are not UTF-8"},
      // Only the first 64 KiB are weighed.
      {std::string(65536, 'a') + std::string(100000, '\xFF'), ""},
  };
  for (const Case& c : cases) {
    const std::string why = interchange::not_text_reason(c.bytes);
    if (c.refusal[0] == '\0')
      EXPECT_EQ(why, "") << c.bytes.substr(0, 40);
    else
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
  }
}

TEST(ImportParse, TsvRowsWithEscapesBomCrlfAndBlankLines) {
  const std::vector<ImportRow> rows = interchange::parse_import(
      "\xEF\xBB\xBF"
      "bio\t1\tline one\\nline two\ttab\\there \\\\ back\r\n"
      "\n"
      "BIO  \t2\t\xC3\xA9t\xC3\xA9\tx\rBIO\t3\tlone CR ends\tthe line\r\n"
      "BIO\t4\t\"quotes\"\t\"are\" \"text\"\n",
      TableFormat::kTsv, false);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].rejected, "");
  EXPECT_EQ(rows[0].line, 1u);
  EXPECT_EQ(cls_of(rows[0]), "BIO");
  EXPECT_TRUE(rows[0].has_number);
  EXPECT_EQ(rows[0].number, 1);
  EXPECT_EQ(rows[0].question, "line one\nline two");
  EXPECT_EQ(rows[0].answer, "tab\there \\ back");
  EXPECT_EQ(rows[1].rejected, "");
  EXPECT_EQ(rows[1].line, 3u);
  EXPECT_EQ(cls_of(rows[1]), "BIO");  // trailing blanks cut, as the program does
  EXPECT_EQ(rows[1].question, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(rows[1].answer, "x");
  EXPECT_EQ(rows[2].line, 4u);
  EXPECT_EQ(rows[2].answer, "the line");
  EXPECT_EQ(rows[3].question, "\"quotes\"");
  EXPECT_EQ(rows[3].answer, "\"are\" \"text\"");
}

// With a fixed class: a first row naming the columns is a header; rows of question, answer and
// tags need no number; empty texts are skipped with the reason, never stored.
TEST(ImportParse, PlainDecksWithHeadersTagsAndEmptyTexts) {
  struct Case {
    const char* input;
    std::vector<const char*> rows;  // per row: "Q|A" when taken, else its reason
  } cases[] = {
      {"front\tback\ttags\nq1\ta1\tt1 t2\n", {"a header naming the columns, skipped", "q1|a1"}},
      {"Question\tAnswer\nq\ta\n", {"a header naming the columns, skipped", "q|a"}},
      {" FRONT \t Back\n", {"a header naming the columns, skipped"}},
      // Only the first row can be a header.
      {"q\ta\nfront\tback\n", {"q|a", "front|back"}},
      {"7\tq\ta\nq\ta\ttags\n", {"q|a", "q|a"}},
      {"\t\t\n\tanswer\nquestion\t\n",
       {"the question is empty", "the question is empty", "the answer is empty"}},
  };
  for (const Case& c : cases) {
    const std::vector<ImportRow> rows = interchange::parse_import(c.input, TableFormat::kTsv, true);
    ASSERT_EQ(rows.size(), c.rows.size()) << c.input;
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::string got =
          rows[i].rejected.empty() ? rows[i].question + "|" + rows[i].answer : rows[i].rejected;
      EXPECT_EQ(got, c.rows[i]) << c.input << " row " << i;
      if (!rows[i].rejected.empty()) {
        EXPECT_NE(rows[i].skipped, interchange::Skip::kNone) << c.input << " row " << i;
      }
    }
  }
}

// A TSV class field is the class code's text form as every command prints it, \xHH escapes
// bare; files of older copies doubled the backslash, and read the same.
TEST(ImportParse, TsvClassFieldTakesTheOneFormAndTheOlderDoubledOne) {
  const struct Case {
    const char* field;
    std::string code;  // the bytes stored
  } cases[] = {
      {"\\x00", std::string(8, '\0')},
      {"\\\\x00", std::string(8, '\0')},
      {"A\\x5CB", std::string("A\\B\0\0\0\0\0", 8)},
      {"A\\\\x5CB", std::string("A\\B\0\0\0\0\0", 8)},
      {"K\xC3\x96LN", std::string("K\xC3\x96LN\0\0\0", 8)},
      {"\\x62io", std::string("bIO\0\0\0\0\0", 8)},
  };
  for (const Case& c : cases) {
    const std::vector<ImportRow> rows =
        interchange::parse_import(std::string(c.field) + "\t1\tq\ta\n", TableFormat::kTsv, false);
    ASSERT_EQ(rows.size(), 1u) << c.field;
    EXPECT_EQ(rows[0].rejected, "") << c.field;
    EXPECT_EQ(std::string(rows[0].cls.data(), 8), c.code) << c.field;
  }
}

TEST(ImportParse, FixedClassRowsWithAndWithoutNumbers) {
  const std::vector<ImportRow> rows =
      interchange::parse_import("q,a\n7,q7,a7\n1,2,3,4\nlonely\n", TableFormat::kCsv, true);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].rejected, "");
  EXPECT_FALSE(rows[0].has_number);
  EXPECT_EQ(rows[0].question, "q");
  EXPECT_EQ(rows[1].rejected, "");
  EXPECT_TRUE(rows[1].has_number);
  EXPECT_EQ(rows[1].number, 7);
  EXPECT_EQ(rows[2].rejected,
            "4 fields, expected 2 (question, answer) or 3 (number, question, answer)");
  EXPECT_EQ(rows[3].rejected,
            "1 field, expected 2 (question, answer) or 3 (number, question, answer)");
}

// Every reason a row is refused, in both formats, with the line the row starts on. The good
// rows between them show that a refused row does not stop the reading.
TEST(ImportParse, EveryRejectReasonWithItsLine) {
  const std::string long_text(999, 'x');
  struct Case {
    TableFormat format;
    std::string row;  // one row, without its line end
    const char* reason;
  };
  const std::vector<Case> cases = {
      {TableFormat::kTsv, "BIO\t1\tq\xFF\ta", "the row is not valid UTF-8"},
      {TableFormat::kCsv, "BIO,1,q\xC3,a", "the row is not valid UTF-8"},
      {TableFormat::kTsv, "BIO\t1\tq", "3 fields, expected 4"},
      {TableFormat::kCsv, "BIO,1,q,a,extra", "5 fields, expected 4"},
      {TableFormat::kTsv, "\t1\tq\ta", "the class code is empty"},
      {TableFormat::kTsv, "   \t1\tq\ta", "the class code is empty"},
      {TableFormat::kCsv, "TOOLONGC,1,q,a", "class code \"TOOLONGC\" is longer than 7 bytes"},
      {TableFormat::kCsv, "TWO WORD,1,q,a", "class code \"TWO WORD\" is longer than 7 bytes"},
      {TableFormat::kCsv, "B\x01,1,q,a", "class code \"B\\x01\" holds a control character"},
      {TableFormat::kTsv, "A\\\\x00\t1\tq\ta", "class code \"A\\x00\" holds a control character"},
      {TableFormat::kTsv, "BIO\t0\tq\ta", "question number \"0\" is not a whole number"},
      {TableFormat::kTsv, "BIO\t-4\tq\ta", "question number \"-4\""},
      {TableFormat::kCsv, "BIO,2147483648,q,a", "question number \"2147483648\""},
      {TableFormat::kCsv, "BIO, 3,q,a", "question number \" 3\""},
      {TableFormat::kCsv, "BIO,,q,a", "question number \"\""},
      {TableFormat::kTsv, "BIO\t1\t" + long_text + "\ta",
       "question text of 999 bytes is longer than 998 bytes"},
      {TableFormat::kCsv, "BIO,1,q," + long_text,
       "answer text of 999 bytes is longer than 998 bytes"},
      {TableFormat::kTsv, "BIO\t1\tq\\0\ta", "unknown escape \\0 in a text"},
      {TableFormat::kTsv, "BIO\t1\tq\ta\\", "text ends with a lone backslash"},
      {TableFormat::kCsv, "BIO,1,\"q\"x,a", "text follows a closing quote"},
  };
  for (const TableFormat format : {TableFormat::kTsv, TableFormat::kCsv}) {
    std::string input;
    std::vector<const Case*> in_input;
    const std::string good = format == TableFormat::kTsv ? "OK\t5\tq\ta" : "OK,5,q,a";
    for (const Case& c : cases) {
      if (c.format != format) continue;
      input += good + "\n" + c.row + "\n";
      in_input.push_back(&c);
    }
    const std::vector<ImportRow> rows = interchange::parse_import(input, format, false);
    ASSERT_EQ(rows.size(), 2 * in_input.size());
    for (size_t i = 0; i < in_input.size(); ++i) {
      const ImportRow& ok = rows[2 * i];
      const ImportRow& bad = rows[2 * i + 1];
      EXPECT_EQ(ok.rejected, "") << "line " << ok.line;
      EXPECT_EQ(bad.line, 2 * i + 2);
      EXPECT_NE(bad.rejected.find(in_input[i]->reason), std::string::npos)
          << "line " << bad.line << ": got \"" << bad.rejected << "\", want \""
          << in_input[i]->reason << "\"";
    }
  }
  // The limits themselves pass.
  const std::vector<ImportRow> limits = interchange::parse_import(
      "SEVENCH\t2147483647\t" + std::string(998, 'q') + "\t" + std::string(998, 'a') + "\n",
      TableFormat::kTsv, false);
  ASSERT_EQ(limits.size(), 1u);
  EXPECT_EQ(limits[0].rejected, "");
  EXPECT_EQ(limits[0].number, 2147483647);
}

TEST(ImportParse, LineNumbersCountLineBreaksInsideQuotes) {
  const std::vector<ImportRow> rows = interchange::parse_import(
      "A,1,\"three\nline\nquestion\",a\r\n\r\nA,0,q,a\r\n", TableFormat::kCsv, false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].question, "three\nline\nquestion");
  EXPECT_EQ(rows[1].line, 5u);
  EXPECT_NE(rows[1].rejected.find("number"), std::string::npos);
}

TEST(ImportParse, ClassOption) {
  interchange::ClassCode c{};
  EXPECT_EQ(interchange::parse_import_class("test101 ", &c), "");
  EXPECT_EQ(std::string(c.data()), "TEST101");
  for (const char* bad : {"", " ", "EIGHTCHR", "\t", "B\xC3"})
    EXPECT_NE(interchange::parse_import_class(bad, &c), "") << bad;
  // Blanks inside and non-ASCII letters are a class code like any other.
  EXPECT_EQ(interchange::parse_import_class("bio 101", &c), "");
  EXPECT_EQ(std::string(c.data()), "BIO 101");
  EXPECT_EQ(interchange::parse_import_class(" b\xC3\xA9", &c), "");
  EXPECT_EQ(std::string(c.data()), " B\xC3\xA9");
}

}  // namespace
