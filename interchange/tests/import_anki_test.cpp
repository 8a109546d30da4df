// The flash-card tool's plain-text export on bytes: its header lines, the columns it drops,
// HTML into plain text, and the rows refused, each with the line it starts on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interchange/anki_text.h"

namespace {

// Columns 1, 2, 3 and 6 are named by the header lines and dropped, which leaves fields 4 and 5 as
// question and answer. The unknown key must be passed over without an error.
TEST(AnkiText, NotesExportWithEveryHeader) {
  const interchange::AnkiText f = interchange::parse_anki_text(
      "\xEF\xBB\xBF#separator:Semicolon\r\n"
      "#html:true\r\n"
      "#guid column:1\n"
      "#notetype column:2\n"
      "#deck column:3\n"
      "#tags column:6\n"
      "#columns:guid;notetype;deck;Front;Back;tags\n"
      "#tags:imported\n"
      "#some future key:value\n"
      "g1;Basic;Bio;\"Cell;<br>unit\";\"Of \"\"life\"\"[sound:x.mp3]\";t1 t2\n"
      "# a comment between notes\n"
      "g2;Basic;Bio;\"two\r\nlines\";a;\n"
      "g3;Basic;Bio;only a question\n");
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.rows.size(), 3u);
  EXPECT_EQ(f.rows[0].line, 10u);
  EXPECT_EQ(f.rows[0].rejected, "");
  EXPECT_FALSE(f.rows[0].has_number);
  // The semicolon inside the quotes is text, and <br> becomes a line break.
  EXPECT_EQ(f.rows[0].question, "Cell;\nunit");
  // Doubled quotes become single ones; the sound tag leaves the text and is counted in
  // media.sounds below.
  EXPECT_EQ(f.rows[0].answer, "Of \"life\"");
  EXPECT_EQ(f.rows[1].line, 12u);
  EXPECT_EQ(f.rows[1].question, "two\nlines");
  EXPECT_EQ(f.rows[2].line, 14u);
  // Four fields less the three dropped columns leave one text.
  EXPECT_EQ(f.rows[2].rejected, "1 text field, expected a question and an answer");
  EXPECT_EQ(f.media.sounds, 1u);
}

TEST(AnkiText, SeparatorsAndHtmlOff) {
  struct Case {
    // Follows "#html:false", so even the empty case has a header line. Separators come as names in
    // either case or as the character itself.
    const char* header;
    const char* row;  // question "q<b>x</b>", answer "a"
  } cases[] = {
      {"", "q<b>x</b>\ta"},  // tab without a #separator line
      {"#separator:tab\n", "q<b>x</b>\ta"},
      {"#separator:comma\n", "q<b>x</b>,a"},
      {"#separator:space\n", "q<b>x</b> a"},
      {"#separator:PIPE\n", "q<b>x</b>|a"},
      {"#separator:colon\n", "q<b>x</b>:a"},
      {"#separator:;\n", "q<b>x</b>;a"},
      {"#separator:~\n", "\"q<b>x</b>\"~a"},
  };
  for (const Case& c : cases) {
    const interchange::AnkiText f =
        interchange::parse_anki_text(std::string("#html:false\n") + c.header + c.row + "\n");
    ASSERT_EQ(f.error, "") << c.header;
    // Stops the test here, as the checks below index rows[0].
    ASSERT_EQ(f.rows.size(), 1u) << c.header;
    EXPECT_EQ(f.rows[0].rejected, "") << c.header;
    EXPECT_EQ(f.rows[0].question, "q<b>x</b>") << c.header;  // taken as it is
    EXPECT_EQ(f.rows[0].answer, "a") << c.header;
  }
}

// Without header lines the file is a bare tab-separated deck: quotes are text, a lone CR ends
// a line. With them, a field may be quoted.
TEST(AnkiText, QuotesAreTheExportsOnlyWithItsHeader) {
  // Were quotes special here, the unclosed one before "open" would swallow the tab after it and
  // leave no answer.
  const interchange::AnkiText bare =
      interchange::parse_anki_text("say \"hi\"\t\"quoted\" answer\r\"open\tx\n");
  ASSERT_EQ(bare.rows.size(), 2u);
  EXPECT_EQ(bare.rows[0].question, "say \"hi\"");
  EXPECT_EQ(bare.rows[0].answer, "\"quoted\" answer");
  EXPECT_EQ(bare.rows[1].line, 2u);
  EXPECT_EQ(bare.rows[1].question, "\"open");
  const interchange::AnkiText headed =
      interchange::parse_anki_text("#separator:tab\n\"two\tparts\"\ta\n");
  ASSERT_EQ(headed.rows.size(), 1u);
  // The quoted tab does not split the field, so the row still has two.
  EXPECT_EQ(headed.rows[0].question, "two\tparts");
}

TEST(AnkiText, BadHeadersRefuseTheFileAndBadRowsOnlyThemselves) {
  // An unknown name, no separator, the quote character itself, a value neither true nor false, a
  // column below 1 and a column that is no number.
  for (const char* header : {"#separator:dash\n", "#separator:\n", "#separator:\"\n", "#html:yes\n",
                             "#tags column:0\n", "#deck column:x\n"}) {
    // The row after the header is a good one, so an empty result shows that the header alone
    // refused the file.
    const interchange::AnkiText f = interchange::parse_anki_text(std::string(header) + "q\ta\n");
    EXPECT_NE(f.error, "") << header;
    EXPECT_TRUE(f.rows.empty()) << header;
  }
  EXPECT_EQ(interchange::parse_anki_text("#html:maybe\nq\ta\n").error,
            "line 1: #html: \"maybe\" is not true or false");

  // One byte over the limit of 998.
  const std::string long_text(999, 'x');
  const interchange::AnkiText f = interchange::parse_anki_text(
      "#separator:tab\nq\xFF\ta\n" + long_text + "\ta\nq\t" + long_text + "\n\"open\ta\n");
  ASSERT_EQ(f.rows.size(), 4u);
  EXPECT_EQ(f.rows[0].rejected, "the row is not valid UTF-8");
  EXPECT_EQ(f.rows[1].rejected, "question text of 999 bytes is longer than 998 bytes");
  EXPECT_EQ(f.rows[2].rejected, "answer text of 999 bytes is longer than 998 bytes");
  EXPECT_EQ(f.rows[3].line, 5u);
  EXPECT_NE(f.rows[3].rejected.find("not closed"), std::string::npos);
}

// Only the first line decides: a byte order mark before it is skipped and the key's case is
// ignored, but an unknown key or a header further down does not count.
TEST(AnkiText, ToldByItsFirstHeaderLine) {
  struct Case {
    const char* bytes;
    bool anki;
  } cases[] = {
      {"#separator:tab\nq\ta\n", true},    {"\xEF\xBB\xBF#html:false\r\nq\ta\n", true},
      {"#Tags Column:3\n", true},          {"#deck:Default\n", true},
      {"#comment: not a header\n", false}, {"BIO\t1\tq\ta\n", false},
      {"q\ta\n#separator:tab\n", false},   {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(interchange::looks_like_anki_text(c.bytes), c.anki) << c.bytes;
}

}  // namespace
