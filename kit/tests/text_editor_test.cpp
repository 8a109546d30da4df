#include "kit/text_editor.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "kit/utf8.h"

namespace kit {
namespace {

// Records what the editor asks of its area and answers from a script.
class FakeHost : public EditorHost {
 public:
  struct FormAnswer {
    int exit_code;
    const char* search;   // typed into the search field; null leaves it as it was
    const char* replace;  // typed into the replace field; null leaves it as it was
  };

  void tone() override { ++tones; }
  void show_message(std::string_view text) override { messages.emplace_back(text); }
  KeyCode read_key() override {
    ++keys_read;
    if (keys.empty()) return kKeyEsc;
    const KeyCode key = keys.front();
    keys.pop_front();
    return key;
  }
  void redraw() override { ++redraws; }
  int run_search_form(std::string& search, std::string* replace) override {
    form_search_seen.push_back(search);
    form_had_replace.push_back(replace != nullptr);
    if (forms.empty()) return 0;
    const FormAnswer answer = forms.front();
    forms.pop_front();
    if (answer.search != nullptr) search = answer.search;
    if (answer.replace != nullptr && replace != nullptr) *replace = answer.replace;
    return answer.exit_code;
  }

  int tones = 0;
  int redraws = 0;
  int keys_read = 0;
  std::vector<std::string> messages;
  std::deque<KeyCode> keys;
  std::deque<FormAnswer> forms;
  std::vector<std::string> form_search_seen;
  std::vector<bool> form_had_replace;
};

// The question area: 4 rows of 80 columns, wrapping before column 79, tabs every 8.
class TextEditorTest : public ::testing::Test {
 protected:
  TextEditorTest() {
    editor.set_limit(998);
    editor.set_line_width(79);
    editor.set_tab_width(8);
    editor.set_view(4, 80);
  }

  void load(const std::string& text) { editor.load(text.c_str(), text.size() + 1); }

  // Types bytes as the terminal sends them: ASCII as one key, each byte of a UTF-8 character as
  // a key of its own with scan code 0, a line break as Enter.
  void type(std::string_view bytes) {
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      press(byte == '\n' ? kKeyEnter : static_cast<KeyCode>(byte));
    }
  }
  void press(KeyCode key, int times = 1) {
    for (int i = 0; i < times; ++i) editor.handle_key(key, host);
  }

  // The visible rows as UTF-8 text, trailing blanks cut.
  std::vector<std::string> screen() const {
    std::vector<std::string> out;
    for (const auto& row : editor.visible_rows()) {
      std::string line;
      for (const auto& cell : row) {
        if (cell.glyph != 0) line += encode_utf8(cell.glyph);
      }
      line.erase(line.find_last_not_of(' ') + 1);
      out.push_back(line);
    }
    return out;
  }
  std::string stored(size_t size = 1000) const {
    std::vector<char> buffer(size, '\x7E');
    editor.store(buffer.data(), buffer.size());
    return std::string(buffer.data());
  }
  std::pair<int, int> cursor() const {
    return {editor.cursor_view_row(), editor.cursor_view_col()};
  }

  TextEditor editor;
  FakeHost host;
};

// ---- Typing and wrapping ---------------------------------------------------------------------

TEST_F(TextEditorTest, WrapsByCharacterBeforeTheLineWidth) {
  const std::string a79(79, 'a');
  const std::string a78(78, 'a');
  struct Case {
    const char* name;
    std::string typed;
    std::vector<std::string> rows;
    std::pair<int, int> cursor;
  };
  const Case cases[] = {
      {"short line", "abc", {"abc", "", "", ""}, {0, 3}},
      {"full row keeps the cursor in the spare column", a79, {a79, "", "", ""}, {0, 79}},
      {"one more character wraps", a79 + "bc", {a79, "bc", "", ""}, {1, 2}},
      {"wide character that would cross the width wraps whole",
       a78 + "\xE6\x97\xA5",
       {a78, "\xE6\x97\xA5", "", ""},
       {1, 2}},
      {"Enter starts a line", "ab\ncd", {"ab", "cd", "", ""}, {1, 2}},
  };
  for (const Case& c : cases) {
    load("");
    type(c.typed);
    EXPECT_EQ(screen(), c.rows) << c.name;
    EXPECT_EQ(cursor(), c.cursor) << c.name;
    EXPECT_EQ(stored().find('\n') != std::string::npos, c.typed.find('\n') != std::string::npos)
        << c.name << ": a wrapped row must not become a line break";
  }
}

TEST_F(TextEditorTest, TabsReachTheNextStop) {
  load("a\tb\n\t\tc");
  EXPECT_EQ(screen()[0], "a       b");
  EXPECT_EQ(screen()[1], "                c");
  press(kKeyRight, 2);
  EXPECT_EQ(cursor(), std::make_pair(0, 8));
}

TEST_F(TextEditorTest, FullTextRefusesWithToneAndKeepsText) {
  struct Case {
    const char* name;
    size_t prefill;
    std::string typed;
    int tones;
    size_t size_after;
  };
  const Case cases[] = {
      {"character into 998 bytes", 998, "y", 1, 998},
      {"Enter into 998 bytes", 998, "\n", 1, 998},
      {"two-byte character into 997 bytes is refused whole", 997, "\xC3\xA9", 1, 997},
      {"one byte still fits at 997", 997, "y", 0, 998},
      {"three-byte character into 996 bytes", 996, "\xE6\x97\xA5", 1, 996},
  };
  for (const Case& c : cases) {
    load(std::string(c.prefill, 'x'));
    press(kKeyCtrlEnd);
    host.tones = 0;
    type(c.typed);
    EXPECT_EQ(host.tones, c.tones) << c.name;
    EXPECT_EQ(editor.size_bytes(), c.size_after) << c.name;
    EXPECT_EQ(stored().substr(0, c.prefill), std::string(c.prefill, 'x')) << c.name;
  }
}

TEST_F(TextEditorTest, EnterBackspaceAndDelJoinLines) {
  load("abcd");
  press(kKeyRight, 2);
  press(kKeyEnter);
  EXPECT_EQ(editor.text(), "ab\ncd");
  EXPECT_EQ(cursor(), std::make_pair(1, 0));

  press(kKeyBackspace);  // at the start of a line: joins it to the line above
  EXPECT_EQ(editor.text(), "abcd");
  EXPECT_EQ(cursor(), std::make_pair(0, 2));

  press(kKeyEnter);
  press(kKeyUp);
  press(kKeyRight, 2);  // up keeps column 0, then to the end of "ab"
  press(kKeyDel);       // at the end of a line: joins the next line
  EXPECT_EQ(editor.text(), "abcd");

  press(kKeyDel);
  press(kKeyBackspace);
  EXPECT_EQ(editor.text(), "ad");

  press(kKeyCtrlHome);
  press(kKeyBackspace);  // nothing before the start
  press(kKeyCtrlEnd);
  press(kKeyDel);  // nothing after the end
  EXPECT_EQ(editor.text(), "ad");
  EXPECT_EQ(host.tones, 0);
}

// ---- Cursor movement --------------------------------------------------------------------------

TEST_F(TextEditorTest, MoveCursorKeepsColumnAndNeverLeavesTheText) {
  load("first long line\nab\nthird long line");
  editor.move_cursor(0, 10);
  EXPECT_EQ(cursor(), std::make_pair(0, 10));
  editor.move_cursor(-1, 0);  // on the first line: stays
  EXPECT_EQ(cursor(), std::make_pair(0, 10));
  editor.move_cursor(1, 0);  // the short line is only two long
  EXPECT_EQ(cursor(), std::make_pair(1, 2));
  editor.move_cursor(1, 0);
  EXPECT_EQ(cursor(), std::make_pair(2, 2));
  editor.move_cursor(1, 0);  // on the last line: stays
  EXPECT_EQ(cursor(), std::make_pair(2, 2));
  editor.move_cursor(-50, 0);
  EXPECT_EQ(cursor(), std::make_pair(0, 2));
  editor.move_cursor(0, -5);  // characters left stop at the start of the text
  EXPECT_EQ(cursor(), std::make_pair(0, 0));
  editor.move_cursor(0, 16);  // ... and cross line ends on the way right
  EXPECT_EQ(cursor(), std::make_pair(1, 0));
}

TEST_F(TextEditorTest, MoveCursorThroughWrappedRows) {
  load(std::string(79, 'a') + "bcd\nxy");
  editor.move_cursor(0, 5);
  editor.move_cursor(1, 0);  // the wrapped row of the same line, as far as it is long
  EXPECT_EQ(cursor(), std::make_pair(1, 3));
  editor.move_cursor(1, 0);
  EXPECT_EQ(cursor(), std::make_pair(2, 2));
  type("!");
  EXPECT_EQ(editor.text(), std::string(79, 'a') + "bcd\nxy!");
}

TEST_F(TextEditorTest, ScrollsToKeepTheCursorVisible) {
  load("l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9");
  editor.move_cursor(6, 0);
  EXPECT_EQ(cursor(), std::make_pair(3, 0));
  EXPECT_EQ(screen(), (std::vector<std::string>{"l3", "l4", "l5", "l6"}));
  editor.move_cursor(-5, 0);
  EXPECT_EQ(cursor(), std::make_pair(0, 0));
  EXPECT_EQ(screen()[0], "l1");
  press(kKeyCtrlEnd);
  EXPECT_EQ(screen(), (std::vector<std::string>{"l6", "l7", "l8", "l9"}));
  EXPECT_EQ(cursor(), std::make_pair(3, 2));
  press(kKeyCtrlPgUp);
  EXPECT_EQ(screen()[0], "l0");
}

TEST_F(TextEditorTest, PageKeysMoveOneAreaHeight) {
  load("l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nla\nlb");
  editor.move_cursor(0, 1);
  press(kKeyPgDn);
  EXPECT_EQ(screen()[0], "l4");
  EXPECT_EQ(cursor(), std::make_pair(0, 1));
  press(kKeyPgDn, 2);  // the last page: cursor on the last line, view not past the text
  EXPECT_EQ(screen(), (std::vector<std::string>{"l8", "l9", "la", "lb"}));
  EXPECT_EQ(cursor(), std::make_pair(3, 1));
  press(kKeyPgUp);
  EXPECT_EQ(screen()[0], "l4");
  EXPECT_EQ(cursor(), std::make_pair(3, 1));
  press(kKeyPgUp, 3);
  EXPECT_EQ(screen()[0], "l0");
  EXPECT_EQ(cursor(), std::make_pair(0, 1));
}

TEST_F(TextEditorTest, HomeAndTextEnds) {
  load("one\ntwo three");
  press(kKeyCtrlEnd);
  EXPECT_EQ(host.messages, (std::vector<std::string>{"Searching for end of text.", ""}));
  EXPECT_EQ(cursor(), std::make_pair(1, 9));
  press(kKeyHome);
  EXPECT_EQ(cursor(), std::make_pair(1, 0));
  press(kKeyCtrlPgDn);
  press(kKeyCtrlHome);
  EXPECT_EQ(cursor(), std::make_pair(0, 0));
}

TEST_F(TextEditorTest, KeysLeftToTheArea) {
  for (KeyCode key : {kKeyEsc, kKeyTab, kKeyShiftTab, kKeyEnd, kKeyF1}) {
    EXPECT_FALSE(editor.handle_key(key, host)) << std::hex << key;
  }
  EXPECT_EQ(editor.text(), "");
}

// ---- Marked blocks and the clipboard ----------------------------------------------------------

TEST_F(TextEditorTest, RunningBlockCutCopyAndPaste) {
  load("hello world\nnext");
  press(kKeyAltM);
  press(kKeyRight, 5);
  const auto rows = editor.visible_rows();
  for (int col = 0; col < 7; ++col)
    EXPECT_EQ(rows[0][static_cast<size_t>(col)].marked, col < 5) << col;

  press(kKeyPadMinus);
  EXPECT_EQ(editor.text(), " world\nnext");
  EXPECT_FALSE(editor.marking());
  press(kKeyCtrlEnd);
  press(kKeyIns);
  EXPECT_EQ(editor.text(), " world\nnexthello");

  // Copy across a line break leaves the text alone; the paste brings the break with it.
  press(kKeyCtrlHome);
  press(kKeyRight, 3);
  press(kKeyAltM);
  press(kKeyDown);
  press(kKeyPadPlus);
  EXPECT_EQ(editor.text(), " world\nnexthello");
  press(kKeyCtrlHome);
  press(kKeyIns);
  EXPECT_EQ(editor.text(), "rld\nnex world\nnexthello");
}

TEST_F(TextEditorTest, MarkPressedAgainDropsIt) {
  load("abc");
  press(kKeyAltM);
  press(kKeyRight);
  press(kKeyAltM);
  EXPECT_FALSE(editor.marking());
  press(kKeyPadMinus);  // no block: nothing cut, nothing in the clipboard
  press(kKeyIns);
  EXPECT_EQ(editor.text(), "abc");
  EXPECT_EQ(host.tones, 0);
  const auto rows = editor.visible_rows();
  for (const auto& cell : rows[0]) EXPECT_FALSE(cell.marked);
}

TEST_F(TextEditorTest, DelRemovesTheMarkedBlockOnly) {
  load("abcdef");
  press(kKeyRight);
  press(kKeyAltM);
  press(kKeyRight, 3);
  press(kKeyDel);
  EXPECT_EQ(editor.text(), "aef");
  EXPECT_EQ(cursor(), std::make_pair(0, 1));
  press(kKeyIns);  // Del does not fill the clipboard
  EXPECT_EQ(editor.text(), "aef");
}

TEST_F(TextEditorTest, RectangleCutAndPaste) {
  load("abcd\nefgh\nijkl");
  press(kKeyRight);
  press(kKeyAltC);
  press(kKeyDown, 2);
  press(kKeyRight, 2);
  const auto rows = editor.visible_rows();
  for (size_t r = 0; r < 3; ++r) {
    for (size_t col = 0; col < 5; ++col)
      EXPECT_EQ(rows[r][col].marked, col == 1 || col == 2) << r << "," << col;
  }

  press(kKeyPadMinus);
  EXPECT_EQ(editor.text(), "ad\neh\nil");
  EXPECT_EQ(cursor(), std::make_pair(0, 1));

  press(kKeyCtrlHome);
  press(kKeyIns);
  EXPECT_EQ(editor.text(), "bcad\nfgeh\njkil");

  // Below the last line and beyond short lines the rectangle keeps its column.
  load("abcdef\nx");
  press(kKeyRight, 4);
  press(kKeyIns);
  EXPECT_EQ(editor.text(), "abcdbcef\nx   fg\n    jk");
}

TEST_F(TextEditorTest, PasteThatDoesNotFitSoundsAToneAndInsertsNothing) {
  const std::string text = std::string(985, 'x') + "\n0123456789";  // 996 bytes
  struct Case {
    const char* name;
    KeyCode mark;
  };
  for (const Case& c : {Case{"running", kKeyAltM}, Case{"rectangle", kKeyAltC}}) {
    load(text);
    host.tones = 0;
    press(kKeyCtrlEnd);
    press(c.mark);
    press(kKeyLeft, 3);
    press(kKeyPadPlus);  // 3 bytes copied: 999 would not fit
    press(kKeyIns);
    EXPECT_EQ(host.tones, 1) << c.name;
    EXPECT_EQ(editor.text(), text) << c.name;
  }
  load("ab");
  host.tones = 0;
  press(kKeyAltM);
  press(kKeyRight, 2);
  press(kKeyPadMinus);
  press(kKeyIns);
  press(kKeyIns);  // two pieces of two bytes fit exactly into a limit of four
  editor.set_limit(4);
  press(kKeyIns);
  EXPECT_EQ(editor.text(), "abab");
  EXPECT_EQ(host.tones, 1);
}

// ---- Search and replace -----------------------------------------------------------------------

TEST_F(TextEditorTest, SearchMovesToTheFirstOccurrenceFromTheCursor) {
  load("one two\nthree two two");
  host.forms = {{1, "two", nullptr}};
  press(kKeyAltS);
  EXPECT_EQ(cursor(), std::make_pair(0, 4));
  EXPECT_EQ(host.form_had_replace, std::vector<bool>{false});
  EXPECT_EQ(host.messages.front(), "Searching...");
  EXPECT_EQ(host.messages.back(), "");

  // Enter at once in the form: the previous text is searched again, on from this occurrence.
  host.forms = {{1, nullptr, nullptr}, {1, nullptr, nullptr}};
  press(kKeyAltS);
  EXPECT_EQ(host.form_search_seen.back(), "two");
  EXPECT_EQ(cursor(), std::make_pair(1, 6));
  press(kKeyAltS);
  EXPECT_EQ(cursor(), std::make_pair(1, 10));

  // A search is case-sensitive.
  press(kKeyCtrlHome);
  host.forms = {{1, "TWO", nullptr}};
  press(kKeyAltS);
  EXPECT_EQ(host.messages.back(), "Pattern not found.");
  EXPECT_EQ(cursor(), std::make_pair(0, 0));
}

TEST_F(TextEditorTest, SearchThatFindsNothingOrIsCancelledChangesNothing) {
  load("abc abc");
  press(kKeyRight, 3);  // "c ab" starts just before the cursor
  struct Case {
    const char* name;
    FakeHost::FormAnswer answer;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"only before the cursor", {1, "c ab", nullptr}, {"Searching...", "Pattern not found."}},
      {"empty search text", {1, "", nullptr}, {"Searching...", "Pattern not found."}},
      {"Esc in the form", {0, "c", nullptr}, {}},
  };
  for (const Case& c : cases) {
    for (KeyCode key : {kKeyAltS, kKeyAltR}) {
      host.messages.clear();
      host.forms = {c.answer};
      press(key);
      EXPECT_EQ(host.messages, c.messages) << c.name;
      EXPECT_EQ(editor.text(), "abc abc") << c.name;
      EXPECT_EQ(cursor(), std::make_pair(0, 3)) << c.name;
      EXPECT_EQ(host.keys_read, 0) << c.name;
      if (!c.messages.empty()) {
        press(kKeyRight);  // the next key clears the standing message
        EXPECT_EQ(host.messages.back(), "") << c.name;
        press(kKeyLeft);
      }
    }
  }
}

TEST_F(TextEditorTest, SearchNeverStopsInsideACharacter) {
  load("\xC3\xA9 \xA9");  // "é", a blank, then a lone code-page-437 byte 0xA9
  host.forms = {{1, "\xA9", nullptr}};
  press(kKeyAltS);
  EXPECT_EQ(cursor(), std::make_pair(0, 2));
}

TEST_F(TextEditorTest, ReplaceGlobalReplacesEveryFollowingOccurrence) {
  load("a x a\nx a a");
  press(kKeyRight, 1);  // the first "a" is before the cursor and stays
  host.forms = {{1, "a", "bb"}};
  host.keys = {'g'};
  press(kKeyAltR);
  EXPECT_EQ(editor.text(), "a x bb\nx bb bb");
  EXPECT_EQ(host.keys_read, 1);
  EXPECT_EQ(host.form_had_replace, std::vector<bool>{true});
  EXPECT_EQ(host.messages, (std::vector<std::string>{
                               "Searching...", "Replace? Yes, No, Global : ", "Replacing...", ""}));
  EXPECT_EQ(cursor(), std::make_pair(0, 1));  // back where it stood
}

TEST_F(TextEditorTest, ReplaceAnswersPerOccurrence) {
  struct Case {
    const char* name;
    std::deque<KeyCode> answers;
    std::string text;
    std::pair<int, int> cursor;
  };
  const Case cases[] = {
      {"yes, no, other key replaces", {'y', 'N', kKeyEnter}, "AA a AA", {0, 0}},
      {"no to all", {'n', 'n', 'n'}, "a a a", {0, 0}},
      {"Esc at the second stays there", {'y', kKeyEsc}, "AA a a", {0, 3}},
      {"Esc at once", {kKeyEsc}, "a a a", {0, 0}},
  };
  for (const Case& c : cases) {
    load("a a a");
    host.forms = {{1, "a", "AA"}};
    host.keys = c.answers;
    host.keys_read = 0;
    press(kKeyAltR);
    EXPECT_EQ(editor.text(), c.text) << c.name;
    EXPECT_EQ(cursor(), c.cursor) << c.name;
    EXPECT_EQ(host.messages.back(), "") << c.name;
    EXPECT_TRUE(host.keys.empty()) << c.name;
  }
  // The texts are kept for the next search-and-replace.
  host.forms = {{1, nullptr, nullptr}};
  host.keys = {'g'};
  press(kKeyAltR);
  EXPECT_EQ(editor.text(), "AA AA AA");
}

TEST_F(TextEditorTest, ReplacementThatWouldOverflowStopsWithATone) {
  load(std::string(994, '-') + "abab");
  host.forms = {{1, "a", "xyz"}};
  host.keys = {'g'};
  press(kKeyAltR);  // 998 bytes: the first replacement would need 1000
  EXPECT_EQ(host.tones, 1);
  EXPECT_EQ(editor.size_bytes(), 998u);
  load("a a");
  editor.set_limit(5);
  host.forms = {{1, "a", "xyz"}};
  host.keys = {'g'};
  press(kKeyAltR);  // the first fits, the second not
  EXPECT_EQ(editor.text(), "xyz a");
  EXPECT_EQ(host.tones, 2);
}

// ---- UTF-8 and code-page-437 bytes --------------------------------------------------------------

TEST_F(TextEditorTest, TypedUtf8IsGatheredAndEditedAsWholeCharacters) {
  type("\xC3\xA9");  // "é" as two byte keys
  EXPECT_EQ(editor.text(), "\xC3\xA9");
  EXPECT_EQ(editor.visible_rows()[0][0].glyph, char32_t{0xE9});
  EXPECT_EQ(cursor(), std::make_pair(0, 1));

  type(
      "\xE6\x97\xA5\xE6\x9C\xAC"
      "a");  // "日本a"
  const auto rows = editor.visible_rows();
  EXPECT_EQ(rows[0][1].glyph, char32_t{0x65E5});
  EXPECT_EQ(rows[0][2].glyph, char32_t{0});
  EXPECT_EQ(rows[0][3].glyph, char32_t{0x672C});
  EXPECT_EQ(rows[0][4].glyph, char32_t{0});
  EXPECT_EQ(rows[0][5].glyph, char32_t{'a'});
  EXPECT_EQ(cursor(), std::make_pair(0, 6));

  press(kKeyLeft, 2);
  EXPECT_EQ(cursor(), std::make_pair(0, 3));
  press(kKeyBackspace);  // removes all three bytes of "日"
  EXPECT_EQ(editor.text(),
            "\xC3\xA9\xE6\x9C\xAC"
            "a");
  press(kKeyDel);
  EXPECT_EQ(editor.text(),
            "\xC3\xA9"
            "a");
  press(kKeyBackspace);
  EXPECT_EQ(editor.text(), "a");
}

TEST_F(TextEditorTest, CombiningMarkTravelsWithItsLetter) {
  load("e\xCC\x81x");  // "e" with a combining acute accent, then "x"
  press(kKeyRight);
  EXPECT_EQ(cursor(), std::make_pair(0, 1));
  type("!");
  EXPECT_EQ(editor.text(), "e\xCC\x81!x");
  press(kKeyLeft);
  press(kKeyBackspace);
  EXPECT_EQ(editor.text(), "!x");
}

TEST_F(TextEditorTest, BytesThatAreNotUtf8AreShownAsCp437AndKeptUnchanged) {
  // "été", box pieces, a smiley and a lone lead byte; no two neighbours form UTF-8.
  const std::string cp437 = "\x82t\xE9\n\xDA\xC4\xC4\xDA\x01\xC3";
  load(cp437);
  EXPECT_EQ(screen()[0], "\xC3\xA9t\xCE\x98");  // é t Θ
  EXPECT_EQ(screen()[1],
            "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x8C\xE2\x98\xBA\xE2\x94\x9C");  // ┌──┌☺├
  EXPECT_EQ(stored(), cp437);
  press(kKeyDown);
  press(kKeyRight);
  press(kKeyDel);  // one byte, one character
  EXPECT_EQ(stored(), "\x82t\xE9\n\xDA\xC4\xDA\x01\xC3");

  // A typed lead byte that no continuation follows is kept as it was typed.
  load("");
  press(0x00C3);
  type("x");
  press(0x00A9);
  EXPECT_EQ(editor.text(), "\xC3x\xA9");
  EXPECT_EQ(cursor(), std::make_pair(0, 3));
}

// ---- Load and store -----------------------------------------------------------------------------

TEST_F(TextEditorTest, StoreWritesNoTrailingLineBreakAndKeepsWithinTheBuffer) {
  struct Case {
    const char* name;
    std::string text;
    size_t buffer_size;
    std::string expected;
  };
  const Case cases[] = {
      {"trailing breaks dropped", "ab\ncd\n\n", 1000, "ab\ncd"},
      {"inner breaks kept", "ab\n\ncd", 1000, "ab\n\ncd"},
      {"cut to the buffer", "abcdef", 5, "abcd"},
      {"never inside a character", "abc\xE6\x97\xA5", 6, "abc"},
      {"one byte: only the NUL", "abc", 1, ""},
  };
  for (const Case& c : cases) {
    load(c.text);
    std::vector<char> buffer(c.buffer_size + 4, '#');
    editor.store(buffer.data(), c.buffer_size);
    EXPECT_EQ(std::string(buffer.data()), c.expected) << c.name;
    EXPECT_EQ(std::string(buffer.data() + c.buffer_size, 4), "####")
        << c.name << ": wrote past the buffer";
  }
  char untouched = '#';
  editor.store(&untouched, 0);
  EXPECT_EQ(untouched, '#');
}

TEST_F(TextEditorTest, LoadStaysWithinItsBufferAndTheLimit) {
  const std::string no_nul(12, 'z');
  editor.load(no_nul.data(), 10);  // no NUL within the buffer: exactly its bytes
  EXPECT_EQ(editor.text(), std::string(10, 'z'));

  const std::string big(1200, 'q');
  editor.load(big.data(), big.size());
  EXPECT_EQ(editor.size_bytes(), 998u);

  const std::string wide = std::string(997, 'q') + "\xC3\xA9";  // the limit falls inside "é"
  editor.load(wide.data(), wide.size());
  EXPECT_EQ(editor.text(), std::string(997, 'q'));

  editor.load(nullptr, 50);
  EXPECT_EQ(editor.text(), "");
  EXPECT_EQ(cursor(), std::make_pair(0, 0));
}

TEST_F(TextEditorTest, LoadPutsTheCursorAtTheStartAndKeepsTheClipboard) {
  load("abc\ndef\nghi\njkl\nmno");
  press(kKeyCtrlEnd);
  press(kKeyAltM);
  press(kKeyLeft);
  press(kKeyPadPlus);
  press(kKeyAltM);
  load("xyz");
  EXPECT_FALSE(editor.marking());
  EXPECT_EQ(cursor(), std::make_pair(0, 0));
  EXPECT_EQ(screen()[0], "xyz");
  press(kKeyIns);
  EXPECT_EQ(editor.text(), "oxyz");
}

// ---- Invariants under any key sequence ---------------------------------------------------------

// A fixed pseudo-random script of editing keys and raw bytes: after every key the text keeps
// within its limit, the cursor within the view, and the drawing within its size.
TEST_F(TextEditorTest, AnyKeySequenceKeepsTheInvariants) {
  const KeyCode keys[] = {kKeyEnter,    kKeyBackspace, kKeyDel,  kKeyLeft, kKeyRight,
                          kKeyUp,       kKeyDown,      kKeyHome, kKeyPgUp, kKeyPgDn,
                          kKeyCtrlEnd,  kKeyCtrlHome,  kKeyAltM, kKeyAltC, kKeyPadPlus,
                          kKeyPadMinus, kKeyIns,       0x0009};
  editor.set_view(3, 12);
  editor.set_line_width(11);
  editor.set_tab_width(4);
  editor.set_limit(120);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int i = 0; i < 3000; ++i) {
    const uint32_t r = next();
    if (r % 3 == 0) {
      press(keys[next() % std::size(keys)]);
    } else if (r % 3 == 1) {
      press(static_cast<KeyCode>(0x80 + next() % 0x80));  // any high byte: UTF-8 or not
    } else {
      press(static_cast<KeyCode>(0x20 + next() % 0x5F));
    }
    ASSERT_LE(editor.size_bytes(), 120u) << i;
    ASSERT_GE(editor.cursor_view_row(), 0);
    ASSERT_LT(editor.cursor_view_row(), 3);
    ASSERT_GE(editor.cursor_view_col(), 0);
    ASSERT_LT(editor.cursor_view_col(), 12);
    const auto rows = editor.visible_rows();
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) ASSERT_EQ(row.size(), 12u);
  }
  // Whatever bytes were typed, store and load give them back unchanged.
  std::string all = editor.text();
  while (!all.empty() && all.back() == '\n') all.pop_back();
  const std::string once = stored();
  EXPECT_EQ(once, all);
  load(once);
  EXPECT_EQ(stored(), once);
}

}  // namespace
}  // namespace kit
