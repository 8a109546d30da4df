// The drillpad program in a real terminal under tmux: keys typed, the screen read back, and the
// question files it leaves looked at. Every step waits for the screen state that the next one
// needs, never for a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/program_screen.h"
#include "tests/support/process.h"
#include "tests/support/program_copy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using test_support::Terminal;
using test_support::Tmux;

using program_screen::answer_area;
using program_screen::contains;
using program_screen::number_shown;
using program_screen::question_area;

// A copy of the program in <dir>/bin, started from <dir>/work, so that the question files must
// be found beside the program, not in the current directory.
class Drillpad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    fs::create_directories(bin());
    fs::create_directories(work());
    program_ = test_support::copy_program(DRILLPAD_PATH, bin());
  }

  std::string bin() const { return dir_.file("bin"); }
  std::string work() const { return dir_.file("work"); }

  // Starts the program's copy with `args` in its own session, from the work folder.
  [[nodiscard]] ::testing::AssertionResult start(const std::string& s,
                                                 std::vector<std::string> args = {}, int rows = 25,
                                                 int cols = 80) {
    args.insert(args.begin(), program_);
    return start_as(s, args, rows, cols);
  }
  // The same with the whole argv given: argv[0] says how the program is reached.
  [[nodiscard]] ::testing::AssertionResult start_as(const std::string& s,
                                                    const std::vector<std::string>& argv,
                                                    int rows = 25, int cols = 80,
                                                    std::vector<std::string> env = {}) {
    Terminal terminal;
    terminal.rows = rows;
    terminal.cols = cols;
    terminal.cwd = work();
    terminal.env = std::move(env);
    return tmux_.start(s, argv, terminal);
  }
  // Past the about box into the main screen of the class given on the command line.
  [[nodiscard]] ::testing::AssertionResult open_class(const std::string& s,
                                                      const std::string& class_shown) {
    if (auto about = tmux_.wait_for_text(s, "DRILLPAD version"); !about) return about;
    keys(s, "Enter");
    return tmux_.wait_for_text(s, "Class: " + class_shown);
  }

  void keys(const std::string& s, const std::string& names) { tmux_.keys(s, names); }
  void type(const std::string& s, const std::string& text) { tmux_.type(s, text); }
  [[nodiscard]] ::testing::AssertionResult shows(const std::string& s, const std::string& text) {
    return tmux_.wait_for_text(s, text);
  }
  [[nodiscard]] ::testing::AssertionResult shows(
      const std::string& s, const std::string& what,
      const std::function<bool(const std::string&)>& ready) {
    return tmux_.wait_for(s, what, ready);
  }

  // Ins, question, Tab, answer, End stores a new question. The screen does not change when the
  // store has it, so a second End shows the class's last question read back from the files,
  // its answer hidden: once that shows, another copy of the program can find the question.
  [[nodiscard]] ::testing::AssertionResult add(const std::string& s, int number,
                                               const std::string& question,
                                               const std::string& answer) {
    keys(s, "IC");
    if (auto r = shows(s, "the new number " + std::to_string(number),
                       [&](const std::string& sc) { return contains(sc, number_shown(number)); });
        !r) {
      return r;
    }
    type(s, question);
    keys(s, "Tab");
    type(s, answer);
    if (auto r = shows(s, "\"" + question + "\" and \"" + answer + "\" typed",
                       [&](const std::string& sc) {
                         return contains(question_area(sc), question) &&
                                contains(answer_area(sc), answer);
                       });
        !r) {
      return r;
    }
    keys(s, "End End");
    return shows(
        s, "question " + std::to_string(number) + " read back", [&](const std::string& sc) {
          return contains(sc, number_shown(number)) && contains(question_area(sc), question) &&
                 !contains(answer_area(sc), answer);
        });
  }

  // drillpad-admin on the copy's files: its standard output, empty when it failed.
  std::string admin(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{DRILLPAD_ADMIN_PATH, "--files", bin() + "/derira"};
    argv.insert(argv.end(), args.begin(), args.end());
    const test_support::RunResult r = test_support::run_program(argv);
    return r.status == 0 ? r.out : std::string();
  }

  test_support::TempDir dir_{"drillpad-e2e"};
  Tmux tmux_;  // after dir_: its server goes before the folder its programs work in
  std::string program_;
};

class DrillpadSession : public Drillpad, public ::testing::WithParamInterface<int> {};

TEST_P(DrillpadSession, AddBrowseDrillScoreDeleteAndFindTheRestAgain) {
  const int rows = GetParam();
  const std::string s = "main";
  ASSERT_TRUE(start(s, {}, rows));
  ASSERT_TRUE(shows(s, "DRILLPAD version"));
  keys(s, "Enter");
  ASSERT_TRUE(shows(s, "Enter Class"));
  ASSERT_TRUE(shows(s, "TEST101"));
  keys(s, "Enter");
  ASSERT_TRUE(shows(s, "Class: TEST101"));
  EXPECT_TRUE(fs::exists(bin() + "/derira.dat"));
  EXPECT_TRUE(fs::exists(bin() + "/derira.idx"));
  EXPECT_FALSE(fs::exists(work() + "/derira.dat"));

  ASSERT_TRUE(add(s, 1, "first question", "answer one"));
  ASSERT_TRUE(add(s, 2, "second question", "answer two"));
  ASSERT_TRUE(add(s, 3, "third question", "answer three"));

  // Browsing shows each question with its number and an empty answer area.
  struct Step {
    const char* key;
    const char* question;
    int number;
  };
  const Step steps[] = {{"Home", "first question", 1},
                        {"NPage", "second question", 2},
                        {"PPage", "first question", 1},
                        {"End", "third question", 3}};
  for (const Step& step : steps) {
    keys(s, step.key);
    EXPECT_TRUE(shows(s, std::string(step.key) + ": \"" + step.question + "\" without its answer",
                      [&](const std::string& sc) {
                        return contains(question_area(sc), step.question) &&
                               contains(sc, number_shown(step.number)) &&
                               !contains(answer_area(sc), "answer");
                      }));
  }

  // The drill on question 3: the answer appears only after the response.
  keys(s, "a");
  type(s, "my guess");
  std::string screen =
      tmux_.wait_for_screen(s, [](const std::string& sc) { return contains(sc, "my guess"); });
  ASSERT_TRUE(contains(screen, "my guess")) << screen;
  EXPECT_FALSE(contains(answer_area(screen), "answer three")) << screen;
  keys(s, "End");
  ASSERT_TRUE(shows(s, "the answer after the response", [](const std::string& sc) {
    return contains(answer_area(sc), "answer three") && contains(sc, "End: were you right?");
  }));
  // The texts are only looked at now: typing changes neither (it only sounds a tone).
  keys(s, "Up");
  type(s, "zz");
  keys(s, "End");
  screen = tmux_.wait_for_screen(
      s, [](const std::string& sc) { return contains(sc, "Correct Answer?"); });
  ASSERT_TRUE(contains(screen, "Correct Answer?")) << screen;
  EXPECT_FALSE(contains(question_area(screen) + answer_area(screen), "zz")) << screen;
  keys(s, "Enter");
  EXPECT_TRUE(shows(s, "the drill over, response and answer gone", [](const std::string& sc) {
    return !contains(sc, "Correct Answer?") && !contains(sc, "my guess") &&
           !contains(answer_area(sc), "answer three");
  }));

  keys(s, "s");
  ASSERT_TRUE(shows(s, "1/1 = 100.00%"));
  keys(s, "Enter");
  ASSERT_TRUE(shows(s, "Keep the Scores?"));
  keys(s, "Enter");

  // Delete question 1.
  keys(s, "Home");
  ASSERT_TRUE(shows(s, "question 1", [](const std::string& sc) {
    return contains(question_area(sc), "first question") && !contains(sc, "Keep the Scores?");
  }));
  keys(s, "DC");
  ASSERT_TRUE(shows(s, "Delete This Question?"));
  keys(s, "Enter");
  EXPECT_TRUE(shows(s, "question 1 gone", [](const std::string& sc) {
    return contains(sc, number_shown(0)) && !contains(sc, "first question");
  }));

  keys(s, "Escape");
  EXPECT_EQ(tmux_.wait_for_exit(s), 0);

  // Again, with the class as the argument: no prompt, and the two questions left.
  const std::string again = "again";
  ASSERT_TRUE(start(again, {"test101"}, rows));
  ASSERT_TRUE(open_class(again, "TEST101"));
  EXPECT_FALSE(contains(tmux_.screen(again), "Enter Class"));
  keys(again, "Home");
  EXPECT_TRUE(shows(again, "question 2 first", [](const std::string& sc) {
    return contains(question_area(sc), "second question") && contains(sc, number_shown(2));
  }));
  keys(again, "NPage");
  EXPECT_TRUE(shows(again, "question 3 next", [](const std::string& sc) {
    return contains(question_area(sc), "third question") && contains(sc, number_shown(3));
  }));
  keys(again, "Escape");
  EXPECT_EQ(tmux_.wait_for_exit(again), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, DrillpadSession, ::testing::Values(25, 24),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return "80x" + std::to_string(param.param);
                         });

TEST_F(Drillpad, TwoCopiesShareTheFilesAndAClashOfNumbersIsReported) {
  for (const char* s : {"one", "two"}) {
    ASSERT_TRUE(start(s, {"bio"}));
    ASSERT_TRUE(open_class(s, "BIO"));
  }
  ASSERT_TRUE(add("one", 1, "from copy one", "one"));

  // The second copy sees the first one's question.
  keys("two", "Home");
  ASSERT_TRUE(shows("two", "the first copy's question", [](const std::string& sc) {
    return contains(question_area(sc), "from copy one") && contains(sc, number_shown(1));
  }));

  // Both start adding number 2; the first stores it, the second then clashes.
  keys("two", "IC");
  ASSERT_TRUE(shows("two", "the new number 2",
                    [](const std::string& sc) { return contains(sc, number_shown(2)); }));
  ASSERT_TRUE(add("one", 2, "also from one", "x"));
  type("two", "from copy two");
  keys("two", "End");
  ASSERT_TRUE(shows("two", "Add question error (2)"));
  keys("two", "Enter");

  // The stored number 2 is the first copy's.
  keys("two", "End");
  EXPECT_TRUE(shows("two", "the first copy's question 2", [](const std::string& sc) {
    return contains(question_area(sc), "also from one") && contains(sc, number_shown(2)) &&
           !contains(sc, "Add question error");
  }));
  for (const char* s : {"one", "two"}) {
    keys(s, "Escape");
    EXPECT_EQ(tmux_.wait_for_exit(s), 0) << s;
  }
}

// What the screen shows is what is stored, while drillpad-admin changes the questions under it:
// a save or a delete of a question changed or deleted since asks first, Esc from an edit shows
// the stored question again, and a screen without a question says what Ins does.
TEST_F(Drillpad, ChangesOfAnotherCopyAreNeverOverwrittenUnasked) {
  const std::string s = "main";
  ASSERT_TRUE(start(s, {"bio"}));
  ASSERT_TRUE(open_class(s, "BIO"));
  ASSERT_TRUE(shows(s, "This class has no questions yet: Ins adds one."));
  ASSERT_TRUE(add(s, 1, "q one", "a one"));
  ASSERT_TRUE(add(s, 2, "q two", "a two"));
  ASSERT_TRUE(add(s, 3, "q three", "a three"));
  const auto showing = [&](const std::string& text, int number) {
    return shows(s, "question " + std::to_string(number) + ": " + text, [&](const std::string& sc) {
      return contains(question_area(sc), text) && contains(sc, number_shown(number));
    });
  };
  keys(s, "Home");
  ASSERT_TRUE(showing("q one", 1));
  keys(s, "NPage");
  ASSERT_TRUE(showing("q two", 2));

  // Another copy rewrites question 2; this one's save asks, and Ok saves over it.
  ASSERT_EQ(admin({"rewrite", "BIO", "2", "theirs", "their answer"}), "");
  keys(s, "F2");
  type(s, "mine ");
  keys(s, "End");
  ASSERT_TRUE(shows(s, "Changed by another copy meanwhile. Save yours over it?"));
  keys(s, "Enter");
  EXPECT_TRUE(test_support::wait_until([&] {
    return contains(admin({"show", "BIO", "2"}), "mine q two\ta two");
  })) << admin({"show", "BIO", "2"});

  // Another copy deletes it; this one's save asks again, and Cancel drops the edit and shows
  // the next question.
  ASSERT_EQ(admin({"delete", "BIO", "2"}), "");
  keys(s, "F2");
  type(s, "lost ");
  keys(s, "End");
  ASSERT_TRUE(shows(s, "Deleted by another copy meanwhile. Add yours again?"));
  keys(s, "Escape");
  ASSERT_TRUE(showing("q three", 3));
  EXPECT_FALSE(contains(tmux_.screen(s), "lost"));
  EXPECT_EQ(admin({"list", "BIO"}), "1\tq one\n3\tq three\n");

  // A delete of a question changed meanwhile asks too.
  ASSERT_EQ(admin({"rewrite", "BIO", "3", "their three", "x"}), "");
  keys(s, "DC");
  ASSERT_TRUE(shows(s, "Delete This Question?"));
  keys(s, "Enter");
  ASSERT_TRUE(shows(s, "Changed by another copy meanwhile. Delete it anyway?"));
  keys(s, "Enter");
  ASSERT_TRUE(shows(s, "Question 3 is deleted. Ins adds a question"));
  EXPECT_EQ(admin({"list", "BIO"}), "1\tq one\n");

  // Esc from an add or a modify: the stored question again, never the dropped text.
  keys(s, "Home");
  ASSERT_TRUE(showing("q one", 1));
  keys(s, "IC");
  ASSERT_TRUE(shows(s, "the new number 2",
                    [](const std::string& sc) { return contains(sc, number_shown(2)); }));
  type(s, "dropped");
  keys(s, "Escape");
  ASSERT_TRUE(showing("q one", 1));
  keys(s, "F2");
  type(s, "dropped too");
  keys(s, "Escape");
  ASSERT_TRUE(shows(s, "question 1 as stored", [](const std::string& sc) {
    return contains(question_area(sc), "q one") && !contains(sc, "dropped");
  }));
  // What the screen shows can be drilled.
  keys(s, "a");
  type(s, "guess");
  keys(s, "End");
  ASSERT_TRUE(shows(s, "the stored answer", [](const std::string& sc) {
    return contains(answer_area(sc), "a one") && !contains(sc, "No question on the screen");
  }));
  keys(s, "End");
  ASSERT_TRUE(shows(s, "Correct Answer?"));
  keys(s, "Enter");
  ASSERT_TRUE(shows(s, "the drill done",
                    [](const std::string& sc) { return !contains(sc, "Correct Answer?"); }));
  keys(s, "Escape");
  EXPECT_EQ(tmux_.wait_for_exit(s), 0);
  EXPECT_EQ(admin({"list", "BIO"}), "1\tq one\n");
}

TEST_F(Drillpad, ATerminalTooSmallIsRefusedBeforeAnyFileIsMade) {
  ASSERT_TRUE(start("small", {}, 24, 79));
  EXPECT_TRUE(shows("small", "at least 80 columns and 24 rows"));
  EXPECT_EQ(tmux_.wait_for_exit("small"), 2);
  EXPECT_FALSE(fs::exists(bin() + "/derira.dat"));
}

// The question files live beside the program's real file however it is started: through a
// symbolic link in another folder, named by an absolute or a relative path or found through
// PATH, from a third folder.
TEST_F(Drillpad, FilesLiveBesideTheRealProgramThroughALink) {
  const std::string links = dir_.file("links");
  fs::create_directories(links);
  fs::create_symlink(program_, links + "/drillpad");
  struct Case {
    const char* session;
    const char* how;
    std::string argv0;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"absolute", "the link's absolute path", links + "/drillpad", {}},
      {"relative", "the link's path from the working folder", "../links/drillpad", {}},
      {"path",
       "the link's name found through PATH",
       "drillpad",
       {"PATH=" + links + ":/usr/bin:/bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    for (const std::string& folder : {bin(), links, work()}) {
      fs::remove(folder + "/derira.dat");
      fs::remove(folder + "/derira.idx");
    }
    ASSERT_TRUE(start_as(c.session, {c.argv0}, 25, 80, c.env));
    ASSERT_TRUE(shows(c.session, "DRILLPAD version"));
    keys(c.session, "Enter");
    ASSERT_TRUE(shows(c.session, "Enter Class"));
    keys(c.session, "Escape");  // keeps the class shown, as Enter does
    ASSERT_TRUE(shows(c.session, "Class: TEST101"));
    keys(c.session, "Escape");
    EXPECT_EQ(tmux_.wait_for_exit(c.session), 0);

    for (const char* file : {"/derira.dat", "/derira.idx"}) {
      EXPECT_TRUE(fs::exists(bin() + file)) << file << " is not beside the real program";
      EXPECT_FALSE(fs::exists(links + file)) << file << " is beside the link";
      EXPECT_FALSE(fs::exists(work() + file)) << file << " is in the working folder";
    }
  }
}

}  // namespace
