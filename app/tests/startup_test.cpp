// Start-up and shutdown: the command line, the terminal size rule, the message texts, and whole
// runs of the program on an in-memory screen, on a file set in a temporary directory. The rules
// for the file set's place and open mode and the class code are tested in question/tests.
#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/reviews.h"
#include "app/tests/program_fixture.h"
#include "question/file_set.h"
#include "question/location.h"
#include "screens/dialogs.h"

namespace app {
namespace {

using testing::TempDir;

// An empty text means the size is accepted. Rows come first in the call, while the message names
// columns first. The limit is inclusive: 24 by 80 passes, and one row or one column less is enough
// to be refused, as 25 rows by 79 columns shows.
TEST(TerminalSize, RefusesLessThan80By24) {
  EXPECT_EQ("", terminal_size_problem(24, 80));
  EXPECT_EQ("", terminal_size_problem(50, 200));
  EXPECT_NE("", terminal_size_problem(23, 80));
  EXPECT_EQ(terminal_size_problem(25, 79),
            "drillpad: this terminal has 79 columns and 25 rows;\n"
            "drillpad needs at least 80 columns and 24 rows.");
}

// The class found so far is kept even when the action is not a run: "bio chem" gives kBadValue
// with "bio", and "BIO --help" gives kHelp with "BIO". A bad option wins over a later --help, so
// "-x --help" reports "-x".
TEST(CommandLine, OptionsClassAndBadOptions) {
  using Action = CommandLine::Action;
  struct Case {
    std::vector<const char*> args;  // after argument 0
    Action action;
    const char* class_argument;  // null: none
    // Holds the argument as the user typed it, and stays empty for the other actions, kBadValue
    // included.
    const char* bad_option;
  };
  // Option names are case-sensitive, so "--HELP" is unknown. "--new" takes the next argument as
  // its value: in "--new 5 BIO" the class is BIO, not 5, and the row is still refused because
  // --due is absent. After "--" a dash no longer marks an option, so in "-- bio -x" the "-x"
  // counts as a second class.
  const Case cases[] = {
      {{}, Action::kRun, nullptr, ""},
      {{"bio101"}, Action::kRun, "bio101", ""},
      {{"bio", "chem"}, Action::kBadValue, "bio", ""},
      {{"--", "bio", "-x"}, Action::kBadValue, "bio", ""},
      {{"--new", "5", "BIO"}, Action::kBadValue, "BIO", ""},
      {{"--shuffle", "--new", "5"}, Action::kBadValue, nullptr, ""},
      {{"--new", "5", "--due", "BIO"}, Action::kRun, "BIO", ""},
      {{"--help"}, Action::kHelp, nullptr, ""},
      {{"-h"}, Action::kHelp, nullptr, ""},
      {{"BIO", "--help"}, Action::kHelp, "BIO", ""},
      {{"--version"}, Action::kVersion, nullptr, ""},
      {{"--HELP"}, Action::kBadOption, nullptr, "--HELP"},
      {{"-x", "--help"}, Action::kBadOption, nullptr, "-x"},
      {{"-"}, Action::kBadOption, nullptr, "-"},
      {{"--files", "x"}, Action::kBadOption, nullptr, "--files"},
      {{"--", "-ABC"}, Action::kRun, "-ABC", ""},  // "--" ends the options
      {{"--", "--help"}, Action::kRun, "--help", ""},
      {{"BIO", "--", "--version"}, Action::kBadValue, "BIO", ""},  // a second class
  };
  for (const Case& c : cases) {
    // Argument 0 is the program's name, which the parser has to step over. The vector has no null
    // pointer at its end, so the count passed with it is the bound.
    std::vector<const char*> argv{"drillpad"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The joined arguments label a failure, since the rows share the same expectations below.
    std::string name;
    for (const char* a : c.args) name += std::string(a) + " ";
    SCOPED_TRACE(name);
    const CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(c.action, line.action);
    // EXPECT_STREQ takes null pointers: two nulls are equal, and null differs from an empty
    // string. That keeps "no class given" apart from a class of no characters.
    EXPECT_STREQ(c.class_argument, line.class_argument);
    EXPECT_EQ(c.bad_option, line.bad_option);
  }
}

// What answer_command_line writes on standard output and standard error, and its status.
struct Answered {
  // Empty when the command line asks for no answer, so that start-up goes on; otherwise the status
  // to exit with.
  std::optional<int> status;
  std::string out, err;
};
// Runs answer_command_line on real FILE streams backed by temporary files, then reads both back
// into strings. The arguments are taken by value, so putting the program's name in front leaves
// the caller's list alone.
Answered answer(std::vector<const char*> args, const question::FileSetPlace& place) {
  args.insert(args.begin(), "drillpad");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Answered a;
  a.status = answer_command_line(static_cast<int>(args.size()), args.data(), place, out, err);
  // The pairs hold pointers, so although `file` and `text` are copies, the text read lands in the
  // fields of `a`.
  for (auto [file, text] : {std::pair{out, &a.out}, std::pair{err, &a.err}}) {
    // The stream stands at the end of what was just written; reading needs it moved to the start,
    // and C also requires a repositioning between writing and reading on one stream.
    std::rewind(file);
    char chunk[4096];
    // The chunk carries no terminating zero, so the count from fread sets how much is appended. A
    // text of 5000 bytes comes as 4096, then 904, and the next read gives 0 and ends the loop.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text->append(chunk, n);
    // Closing a stream from tmpfile also deletes its file.
    std::fclose(file);
  }
  return a;
}

// A newline at the end adds no empty line: "a\nb\n" gives two lines, and an empty text gives none.
// The height limits checked with this therefore count just the lines a reader sees.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The file set is placed in a new, empty directory, so a file made by either option would show up
// in the two is_empty checks.
TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputAndTouchNoFile) {
  TempDir dir;
  const question::FileSetPlace place =
      question::choose_file_set(nullptr, nullptr, dir.path() + "/derira");
  const Answered help = answer({"--help"}, place);
  EXPECT_EQ(0, help.status);
  EXPECT_EQ("", help.err);
  // Searching backwards from position 0 can match at the start alone, so this tests that the help
  // begins with the usage line.
  EXPECT_EQ(0, help.out.rfind("usage: drillpad [CLASS]", 0)) << help.out;
  // One screen of text.
  const std::vector<std::string> lines = lines_of(help.out);
  EXPECT_LE(lines.size(), 24u) << help.out;
  for (const std::string& line : lines) {
    // A line with the directory in it is as long as the path makes it, so the 80-column limit is
    // applied to the fixed text.
    if (line.find(dir.path()) == std::string::npos) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
  // Short fragments are looked for instead of whole lines, so the help may be laid out anew
  // without breaking this test as long as the keys and commands are still named.
  for (const char* part :
       {"Home, End", "PgDn, PgUp", "Ins", "F2", "Del", "Esc", "drill", "DRILLPAD_FILES=BASE",
        "drillpad-admin run", "add CLASS NUM|next", "not there yet"}) {
    EXPECT_NE(std::string::npos, help.out.find(part)) << part;
  }
  EXPECT_NE(std::string::npos,
            help.out.find("Question files: " + dir.path() + "/derira.dat and .idx\n"))
      << help.out;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "help made a file";

  const Answered version = answer({"--version"}, place);
  EXPECT_EQ(0, version.status);
  EXPECT_EQ(std::string("drillpad ") + DRILLPAD_VERSION + "\n", version.out);
  // The line above ties the output to the build's constant, and this one pins its value: a new
  // version number fails here until the literal is changed as well.
  EXPECT_EQ("drillpad 0.91\n", version.out);
  EXPECT_EQ("", version.err);
  // The about box tells the same version.
  EXPECT_NE(std::string::npos,
            std::string(screens::about_text).find(std::string("version ") + DRILLPAD_VERSION));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CommandLine, HelpTellsWhereTheFilesAreAndWhatState) {
  // The last argument is the base path used when nothing overrides it. The second one replaces it,
  // as with "/srv/bio" below, and "/srv/" is refused because it ends in a slash and so leaves no
  // file name to add .dat and .idx to.
  const question::FileSetPlace beside =
      question::choose_file_set(nullptr, nullptr, "/opt/d/derira");
  const question::FileSetPlace named =
      question::choose_file_set(nullptr, "/srv/bio", "/opt/d/derira");
  const question::FileSetPlace refused =
      question::choose_file_set(nullptr, "/srv/", "/opt/d/derira");
  struct Case {
    // A reference, so the places must outlive the table; they are locals declared before it.
    const question::FileSetPlace& place;
    // Handed to help_text directly, so a row can describe a writable or read-only set without
    // preparing files on disk.
    FilesState state;
    const char* shown;
  } cases[] = {
      {beside, FilesState::kWritable,
       "Question files: /opt/d/derira.dat and .idx\n  beside the program.\n"},
      {beside, FilesState::kWritable,
       "The menu bar on top holds Answer, Score\nand Find: Left and Right move along it, Enter "
       "chooses; A, S and F choose too."},
      {beside, FilesState::kReadOnly, "  beside the program; read-only for you"},
      {named, FilesState::kMissing,
       "Question files: /srv/bio.dat and .idx\n  named by DRILLPAD_FILES; not there yet"},
      {named, FilesState::kWritable, "Without DRILLPAD_FILES: beside the program"},
      {refused, FilesState::kMissing,
       "Question files: none usable, DRILLPAD_FILES: \"/srv/\" names a directory"},
  };
  for (const Case& c : cases) {
    // The expected fragments contain their line breaks, so the search also checks where the help
    // wraps.
    const std::string text = help_text(c.place, c.state);
    EXPECT_NE(std::string::npos, text.find(c.shown)) << text;
    EXPECT_LE(lines_of(text).size(), 24u);
  }
}

TEST(CommandLine, BadOptionsAndRefusedFilesGiveUsageOnStandardErrorAndStatusTwo) {
  const question::FileSetPlace place = question::choose_file_set(nullptr, nullptr, "/tmp/derira");
  for (const char* option : {"--HELP", "-x", "--files", "-"}) {
    SCOPED_TRACE(option);
    const Answered a = answer({option}, place);
    EXPECT_EQ(kUsageStatus, a.status);
    EXPECT_EQ("", a.out);
    EXPECT_NE(std::string::npos, a.err.find(std::string("unknown option \"") + option + "\""));
    EXPECT_NE(std::string::npos, a.err.find("usage: drillpad [CLASS]")) << a.err;
  }
  // No status means nothing was answered and the program should start. The last of these three has
  // a class beginning with a dash, which "--" lets through.
  EXPECT_EQ(std::nullopt, answer({}, place).status);
  EXPECT_EQ(std::nullopt, answer({"BIO"}, place).status);
  EXPECT_EQ(std::nullopt, answer({"--", "-BIO"}, place).status);
  // The first text runs on into "usage: ", which proves that the usage follows directly after the
  // message. The second stops after the message's opening words.
  const struct {
    std::vector<const char*> args;
    const char* says;
  } misuses[] = {
      {{"BIO", "CHEM"}, "drillpad: one class at a time, not \"BIO\" and \"CHEM\"\nusage: "},
      {{"--new", "5", "BIO"}, "drillpad: --new goes with --due"},
  };
  for (const auto& m : misuses) {
    const Answered a = answer(m.args, place);
    EXPECT_EQ(kUsageStatus, a.status) << m.says;
    EXPECT_EQ("", a.out);
    EXPECT_NE(std::string::npos, a.err.find(m.says)) << a.err;
  }

  // A DRILLPAD_FILES the store would cut: refused before anything starts; help still answers.
  const std::string too_long = "/tmp/" + std::string(250, 'x');
  // The base is 255 characters long, 5 for "/tmp/" and 250 for the name, before an extension is
  // added.
  const question::FileSetPlace cut =
      question::choose_file_set(nullptr, too_long.c_str(), "/x/derira");
  const Answered a = answer({"BIO"}, cut);
  EXPECT_EQ(kUsageStatus, a.status);
  EXPECT_NE(std::string::npos, a.err.find("drillpad: DRILLPAD_FILES: ")) << a.err;
  EXPECT_NE(std::string::npos, a.err.find("be cut")) << a.err;
  EXPECT_EQ(0, answer({"--help"}, cut).status);
}

// A line is broken at the last blank that keeps it within 72 characters, and that blank is
// dropped: 70 a's, a blank and 10 b's become lines of 70 and 10. With no blank to use, the cut
// falls at 72, so 80 p's become 72 and 8. Tabs turn into blanks and existing newlines stay.
TEST(BoxText, BreaksLongLinesAtBlanksAndDoublesTheMarkupSign) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"short", "short"},
      {"a\tb@c", "a b@@c"},
      {"two\nlines", "two\nlines"},
      {std::string(70, 'a') + " " + std::string(10, 'b'),
       std::string(70, 'a') + "\n" + std::string(10, 'b')},
      {std::string(80, 'p'), std::string(72, 'p') + "\n" + std::string(8, 'p')},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, box_text(c.text)) << c.text;
  const std::string long_text =
      "Cannot create the question files in /usr/local/share/drillpad/with/a/long/path: "
      "Permission denied; error 17: the data file could not be created.";
  for (const std::string& line : lines_of(box_text(long_text)))
    EXPECT_LE(line.size(), kBoxTextCols);
}

// The read-only message names the files, so the program-wide path has to be set first. The reset
// at the end keeps that path from reaching a later test in the same process.
TEST(QuestionErrorText, SaysWhatTheNumberMeans) {
  reset_program_state();
  set_question_file_path("/srv/questions");
  EXPECT_EQ("First question error (101): no question found", question_error_text("First", 101));
  EXPECT_EQ("Add question error (2): the key already exists for another record",
            question_error_text("Add", 2));
  EXPECT_EQ(
      "Add question error (54): the question files are read-only: this user may read "
      "/srv/questions.dat and .idx but not change them",
      question_error_text("Add", store::kReadOnly));
  reset_program_state();
}

// A file set this user may read but not write: browsing and drills work, changes are refused
// with words. Opened read-only as start-up opens it when access() says the files are not
// writable (which as root it never says).
class ReadOnlyTest : public testing::ProgramTest {
 protected:
  // The fixture's constructor has already created the set and opened it for writing. The inner
  // block makes the second copy close its files and shut down its store before the program's bank
  // reopens them.
  void SetUp() override {
    {
      testing::OtherCopy other(base());
      ASSERT_EQ(0, other.add("BIO", 1, "q one", "a one"));
      ASSERT_EQ(0, other.add("BIO", 2, "q two", "a two"));
    }
    question::FileSetBank& files = program_files();
    ASSERT_EQ(0, files.close_files());
    // The function passed in takes the place of the access check and reports EACCES for whatever
    // path it is given. This forces read-only mode even for root and leaves the file permissions
    // unchanged.
    ASSERT_EQ(0, files.open([](const std::string&) { return EACCES; }));
    ASSERT_EQ(question::OpenMode::kReadOnly, files.mode());
  }
};

TEST_F(ReadOnlyTest, BrowsingAndDrillWorkAndChangesAreRefusedWithWords) {
  build();
  cmd_last();
  EXPECT_TRUE(question_shows("q two"));
  cmd_prev();
  EXPECT_TRUE(question_shows("q one"));
  cmd_next();
  cmd_first();
  EXPECT_TRUE(question_shows("q one"));
  EXPECT_EQ(0, screen.bells());

  type("guess");
  // The first End finishes the response, the second leaves the comparison, and Enter confirms the
  // answer as correct. The keys are queued beforehand because cmd_answer reads them until the
  // drill is over.
  keys({kit::kKeyEnd, kit::kKeyEnd, kit::kKeyEnter});
  cmd_answer();
  EXPECT_EQ(1, correct_count);

  // Refused at once, before anything is typed, and the status line says why beforehand.
  const std::string refused = "the question files are read-only";
  // One Enter, which closes the box, is the whole script for each refused command. If a command
  // opened its form for typing, it would ask for more keys and expect_script_used would report the
  // extra reads.
  expect_box("Add question error (54): " + refused);
  cmd_add();
  expect_box("Update question error (54): " + refused);
  cmd_modify();
  expect_box("Delete question error (54): " + refused);
  cmd_delete();
  expect_script_used();
  EXPECT_TRUE(question_shows("q one"));
  // Read through a separate store, so this checks the files themselves and not just what the
  // screen still shows.
  EXPECT_EQ("1,2", testing::OtherCopy(base()).numbers("BIO"));
  update_status_note();
  // row() reads what has been painted on the in-memory screen, so the form is repainted after the
  // note is updated and before the row is examined.
  screens::repaint_main_form();
  EXPECT_NE(std::string::npos, row(testing::kStatusRow).find("read-only")) << row(1);
}

// Whole runs of the program: display operations that leave the test's kit in place.
class RunTest : public ::testing::Test {
 protected:
  // Unlike ProgramTest, this opens no files and builds no main screen, because run_program does
  // both and is what these tests exercise.
  RunTest() : screen(25, 80), kit_(screen) {
    reset_program_state();
    screens::main_screen = {};
  }
  // The body runs before the members are destroyed, so the main screen is cleared while the kit
  // still exists and the program state is reset before the directory is removed.
  ~RunTest() override {
    screens::main_screen = {};
    reset_program_state();
  }

  static void no_display() {}
  // Runs with `args` on the file set `files`, by default the one in the test's directory.
  int run(std::initializer_list<const char*> args, const std::string& files = {}) {
    std::vector<const char*> argv(args);
    return run_program(static_cast<int>(argv.size()), argv.data(),
                       DisplayOps{no_display, no_display}, files.empty() ? file_set() : files);
  }
  std::string program() const { return dir.path() + "/drillpad"; }
  std::string file_set() const { return dir.path() + "/derira"; }
  // Rows are joined with newlines, so a text that wraps onto a second row is not found as one
  // piece; expected texts have to fit within a row.
  std::string screen_text() const {
    std::string out;
    for (int r = 0; r < screen.rows(); ++r) out += screen.row_text(r) + "\n";
    return out;
  }
  // Queues a check but no key, so several in a row look at the same screen and the key that moves
  // on is added separately. The text is captured by copy because the check runs later, inside
  // run().
  void expect_shown(const std::string& text) {
    screen.add_check(
        [this, text] { EXPECT_NE(std::string::npos, screen_text().find(text)) << screen_text(); });
  }
  bool exists(const char* name) const { return std::filesystem::exists(dir.path() + "/" + name); }

  TempDir dir;
  // Declared after `dir` and before `kit_`: the kit is built on this terminal, and members are
  // destroyed in reverse order, so the kit goes first and the directory last.
  kit::MemoryTerminal screen;
  kit::Kit kit_;
};

TEST_F(RunTest, FirstRunCreatesTheFilesAndOffersTest101) {
  expect_shown("DRILLPAD version");  // the about text comes first
  screen.add_key(kit::kKeyEnter);
  expect_shown("Enter Class");
  expect_shown("TEST101");
  // Runs while the class prompt is up, which shows that the files are created before the user is
  // asked for a class.
  screen.add_check([this] { EXPECT_TRUE(exists("derira.dat") && exists("derira.idx")); });
  screen.add_key(kit::kKeyEnter);
  expect_shown("Class: TEST101");
  screen.add_key(kit::kKeyHome);  // an empty class
  expect_shown("First question error (101)");
  screen.add_key(kit::kKeyEnter);
  screen.add_key(kit::kKeyEsc);
  // The string program() returns lives until the end of the full expression, so its pointer stays
  // valid for the whole run.
  EXPECT_EQ(0, run({program().c_str()}));
  EXPECT_EQ(0u, screen.pending_events());
  EXPECT_EQ(0, screen.extra_reads());
  EXPECT_FALSE(program_files().is_open());  // closed at shutdown
  EXPECT_FALSE(program_files().is_set_up());
}

TEST_F(RunTest, ClassFromTheArgumentOrTheTypedPromptSkipsOrUsesThePrompt) {
  struct Case {
    std::vector<const char*> extra;  // arguments after argument 0
    const char* typed;               // typed into the prompt, null: no prompt expected
    const char* class_code;
  };
  // Class codes are put in capitals, lose trailing blanks and are cut to 7 characters, so
  // "introduction" becomes "INTRODU". run_program uses the first class and passes over a second
  // one; refusing two classes is left to answer_command_line. A prompt answered with blanks gives
  // an empty code, and the program still runs.
  const Case cases[] = {
      {{"bio101"}, nullptr, "BIO101"},
      {{"Bio  ", "ignored"}, nullptr, "BIO"},
      {{"introduction"}, nullptr, "INTRODU"},
      {{}, "bio", "BIO"},
      {{}, "  ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.class_code);
    // The rows share one process, so the state left by the previous run, its class code included,
    // is cleared first. The files stay, so later rows open the set the first one created.
    reset_program_state();
    screen.add_key(kit::kKeyEnter);  // about
    if (c.typed != nullptr) {
      for (kit::KeyCode key : kit::keys_for_text(c.typed)) screen.add_key(key);
      screen.add_key(kit::kKeyEnter);
    }
    // The blank after the code marks its end: without it, "Class: BIO" would also match a screen
    // showing BIO101.
    expect_shown(std::string("Class: ") + c.class_code + " ");
    screen.add_key(kit::kKeyEsc);
    // Kept in a named string because argv holds its pointer over several statements, where a
    // temporary would already be gone.
    const std::string path = program();
    std::vector<const char*> argv{path.c_str()};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(0, run_program(static_cast<int>(argv.size()), argv.data(),
                             DisplayOps{no_display, no_display}, file_set()));
    EXPECT_EQ(0u, screen.pending_events());
    EXPECT_EQ(0, screen.extra_reads());
    EXPECT_STREQ(c.class_code, program_buffers.class_code);
  }
}

// Three failures run one after another, with the program state reset between them so that one does
// not cause the next. Each script supplies an Enter for the about box and another for the message,
// after which the run has to return 1 without asking for more keys.
TEST_F(RunTest, StartUpFailuresShowTheirMessageAndEndWithStatusOne) {
  // A store that is already initialised refuses a second initialisation.
  ASSERT_EQ(0, program_files().set_up());
  screen.add_key(kit::kKeyEnter);  // about, shown before the store is touched
  expect_shown("Initialize environment error (125)");
  screen.add_key(kit::kKeyEnter);
  EXPECT_EQ(1, run({program().c_str()}));
  EXPECT_EQ(0u, screen.pending_events());

  // A directory that does not exist: the open fails, and so does the creation, which names the
  // directory, the system's reason and the way to keep the files elsewhere.
  reset_program_state();
  screen.add_key(kit::kKeyEnter);
  // This check and the two after it look at the same box, since no key comes between them. The
  // message is checked in pieces because the box breaks it over several lines.
  expect_shown("Cannot create the question files in " + dir.path() + "/missing:");
  expect_shown("No such file or directory; error 17: the data file could not be created.");
  expect_shown("DRILLPAD_FILES=BASE");
  screen.add_key(kit::kKeyEnter);
  const std::string missing = dir.path() + "/missing/derira";
  EXPECT_EQ(1, run({program().c_str()}, missing));
  EXPECT_EQ(0u, screen.pending_events());
  EXPECT_EQ(0, screen.extra_reads());

  // Files that are there but are no file set: the open's failure is shown, not the creation's.
  reset_program_state();
  // Each temporary stream is flushed and closed at the end of its statement, so both files are
  // complete before the run. Their few bytes make a read come up short, which is the error 36
  // expected below.
  std::ofstream(file_set() + ".dat") << "not a question file";
  std::ofstream(file_set() + ".idx") << "nor this";
  screen.add_key(kit::kKeyEnter);
  expect_shown("Cannot open the question files " + file_set() + ".dat and");
  expect_shown("error 36: a read returned fewer bytes than asked");
  screen.add_check(
      [this] { EXPECT_EQ(std::string::npos, screen_text().find("create")) << screen_text(); });
  screen.add_key(kit::kKeyEnter);
  EXPECT_EQ(1, run({program().c_str()}));
  EXPECT_EQ(0u, screen.pending_events());
  EXPECT_EQ(0, screen.extra_reads());
}

// As a user who may not write them, the program opens the files read-only and runs. Skipped as
// root, who may write any file.
TEST_F(RunTest, FilesThisUserMayNotWriteOpenReadOnly) {
  {
    // The set has to exist before the run: a missing one would be created by the program itself,
    // and with write permission.
    store::Store s;
    question::QuestionFileDef q(file_set());
    ASSERT_EQ(0, question::init_store(s));
    ASSERT_EQ(0, s.isam_create_files(q.def()));
    ASSERT_EQ(0, s.isam_close_files(q.def()));
  }
  // Mode 0444 lets everyone read and takes write permission from the owner too. The directory
  // stays writable, and that is what decides whether the files can be removed at the end.
  ASSERT_EQ(0, ::chmod((file_set() + ".dat").c_str(), 0444));
  ASSERT_EQ(0, ::chmod((file_set() + ".idx").c_str(), 0444));
  // Asks what this user can do instead of comparing user ids, so the test is also skipped for a
  // user other than root who has the same power.
  if (::access((file_set() + ".dat").c_str(), W_OK) == 0) {
    GTEST_SKIP() << "this user may write a file without write permission";
  }
  screen.add_key(kit::kKeyEnter);  // about
  expect_shown("Class: BIO ");
  screen.add_keys({kit::kKeyIns});
  for (kit::KeyCode key : kit::keys_for_text("new")) screen.add_key(key);
  screen.add_key(kit::kKeyEnd);
  expect_shown("Add question error (54): the question files are read-only");
  screen.add_key(kit::kKeyEnter);
  screen.add_key(kit::kKeyEsc);
  // The status is 0 because a read-only set is not a start-up failure; only the add is refused.
  // The class argument "bio" skips the prompt, so the script has no key for it.
  EXPECT_EQ(0, run({program().c_str(), "bio"}));
  EXPECT_EQ(0u, screen.pending_events());
  EXPECT_EQ(0, screen.extra_reads());
}

}  // namespace
}  // namespace app
