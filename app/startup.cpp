#include "app/startup.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "app/class_questions.h"
#include "app/command_table.h"
#include "app/commands.h"
#include "app/drill.h"
#include "app/program.h"
#include "app/reviews.h"
#include "app/walk.h"
#include "kit/kit.h"
#include "question/bank_open.h"
#include "question/database_location.h"
#include "question/file_set_bank.h"
#include "question/location.h"
#ifdef DRILLPAD_HAVE_LIBPQ
#include "question/pg_bank.h"
#endif
#include "question/rules.h"
#include "screens/dialogs.h"
#include "screens/main_screen.h"
#include "store/errors.h"
#include "store/signal_guard.h"

namespace app {
namespace {

// Matches the limit of 7 bytes that the help text gives for a class code.
constexpr int kClassPromptWidth = 7;
constexpr const char* kDefaultClass = "TEST101";

// Shows the start-up failure, closes the display and gives the exit status. The store is left
// as it is: the process ends right after, which closes its descriptors.
int startup_failure(const std::string& text, const DisplayOps& display) {
  // The box needs the display, so it comes before the close. The 1 is handed on by run_program as
  // its own exit status.
  screens::message_box(box_text(text).c_str());
  display.close();
  return 1;
}

// `text` with its first letter made upper case and a full stop at its end.
std::string sentence(std::string text) {
  // Only the ASCII letters a to z are changed: "cannot open" becomes "Cannot open.", while a text
  // that starts with a digit or a UTF-8 letter just gets its full stop. The test for empty comes
  // first because text[0] is read next.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
    text[0] = static_cast<char>(text[0] - 0x20);
  }
  return text + ".";
}

// A seed for a shuffle without --seed: from the clock and the process, short enough to read
// off the status line and type again.
uint64_t clock_seed() {
  constexpr uint64_t kSeedRange = 1000000;
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  // The process number is mixed in before the remainder is taken, so it can change the seed of two
  // copies that read the same tick. With ticks 5000003 and process 4 the XOR gives 5000007 and the
  // seed is 7; the result lies between 0 and 999999.
  return (static_cast<uint64_t>(ticks) ^ static_cast<uint64_t>(::getpid())) % kSeedRange;
}

// Sets the program's walk for the command line's order and fills the status line's note.
// Returns the message to show when --due finds nothing to walk, else empty.
// What --due says when nothing is due now: when the next question is, if any is to come.
std::string nothing_due_text(const question::ClassCode& code,
                             const std::optional<study::DueItem>& next) {
  std::string text = "No question of " + question::class_text(code) + " is due now";
  if (!next) return text + ", and none waits for a later review.";
  const time_t due = static_cast<time_t>(next->due);
  struct tm local {};
  char when[64] = "";
  if (localtime_r(&due, &local) != nullptr)
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  return text + "; question " + std::to_string(next->key.number) + " is next, due " + when + ".";
}

std::string choose_walk(const CommandLine& line, const std::string& file_set) {
  const question::ClassCode code = question::class_code_of(program_buffers.class_code);
  set_note_seed(std::nullopt);
  std::string message;
  switch (line.order) {
    case CommandLine::Order::kClass:
      set_program_walk(std::make_unique<ClassWalk>());
      break;
    case CommandLine::Order::kShuffle: {
      const uint64_t seed = line.seed ? *line.seed : clock_seed();
      set_note_seed(seed);
      set_program_walk(std::make_unique<ListWalk>(shuffled(class_numbers(file_set, code), seed)));
      break;
    }
    case CommandLine::Order::kDue: {
      const std::vector<int32_t> numbers = class_numbers(file_set, code);
      std::vector<int32_t> due = due_walk(code, numbers, line.new_limit, now_seconds());
      if (due.empty()) message = nothing_due_text(code, next_due(code, numbers));
      set_program_walk(std::make_unique<ListWalk>(std::move(due), true));
      break;
    }
  }
  update_status_note();
  return message;
}

}  // namespace

std::string terminal_size_problem(int rows, int cols) {
  if (rows >= kMinRows && cols >= kMinCols) return {};
  char text[128];
  // Two short lines: a narrow terminal would break a long one at its edge.
  std::snprintf(text, sizeof text,
                "drillpad: this terminal has %d columns and %d rows;\n"
                "drillpad needs at least %d columns and %d rows.",
                cols, rows, kMinCols, kMinRows);
  return text;
}

namespace {

// The whole number in `text`, or none.
std::optional<uint64_t> whole_number(const char* text) {
  // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge number, so the
  // first character must be a digit. This also refuses an empty text.
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not reset it on success, so an old error would make a
  // good number look bad.
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // Refuses trailing characters, as in "12x", and numbers beyond 64 bits.
  if (errno != 0 || *end != '\0') return std::nullopt;
  return static_cast<uint64_t>(value);
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine line;
  bool options = true;
  bool new_given = false;
  const auto bad_value = [&line](std::string problem) {
    line.action = CommandLine::Action::kBadValue;
    line.problem = std::move(problem);
    return line;
  };
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (options && a[0] == '-') {
      if (std::strcmp(a, "--") == 0) {
        options = false;
      } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
        line.action = CommandLine::Action::kHelp;
        return line;
      } else if (std::strcmp(a, "--version") == 0) {
        line.action = CommandLine::Action::kVersion;
        return line;
      } else if (std::strcmp(a, "--due") == 0 || std::strcmp(a, "--shuffle") == 0) {
        const auto order = a[2] == 'd' ? CommandLine::Order::kDue : CommandLine::Order::kShuffle;
        if (line.order != CommandLine::Order::kClass && line.order != order) {
          return bad_value("--due and --shuffle do not go together");
        }
        line.order = order;
      } else if (std::strcmp(a, "--seed") == 0 || std::strcmp(a, "--new") == 0) {
        const char* value = i + 1 < argc ? argv[++i] : nullptr;
        const std::optional<uint64_t> number = whole_number(value);
        if (!number || (a[2] == 'n' && *number > INT32_MAX)) {
          return bad_value(std::string(a) + " needs a whole number after it" +
                           (value != nullptr ? std::string(", not \"") + value + "\"" : ""));
        }
        if (a[2] == 'n') {
          line.new_limit = static_cast<int>(*number);
          new_given = true;
        } else {
          line.seed = *number;
        }
      } else {
        line.action = CommandLine::Action::kBadOption;
        line.bad_option = a;
        return line;
      }
      continue;
    }
    if (line.class_argument != nullptr) {
      return bad_value(std::string("one class at a time, not \"") + line.class_argument +
                       "\" and \"" + a + "\"");
    }
    line.class_argument = a;
  }
  if (new_given && line.order != CommandLine::Order::kDue) {
    return bad_value("--new goes with --due: the never reviewed questions after the due ones");
  }
  return line;
}

std::string usage_text() {
  return "usage: drillpad [CLASS]        study the questions of CLASS, as in BIO101\n"
         "       drillpad --due [--new N] [CLASS] | --shuffle [--seed N] [CLASS]\n"
         "       drillpad --help | --version\n";
}

FilesState files_state(const std::string& base) {
  const std::string data = question::data_file_name(base);
  const std::string index = question::index_file_name(base);
  if (::access(data.c_str(), F_OK) != 0 || ::access(index.c_str(), F_OK) != 0) {
    return FilesState::kMissing;
  }
  return question::choose_open_mode(base) == question::OpenMode::kReadOnly ? FilesState::kReadOnly
                                                                           : FilesState::kWritable;
}

std::string help_text(const question::FileSetPlace& place, FilesState state) {
  std::string text = usage_text();
  text +=
      "Without CLASS it asks, offering TEST101. A class code is at most 7 bytes of\n"
      "UTF-8, in upper case; \"--\" goes before one that starts with \"-\". --due walks\n"
      "the questions due now, then N never drilled (20); --shuffle a shuffled order.\n"
      "Keys, on a terminal of 80x24 at least. The menu bar on top holds Answer, Score\n"
      "and Find: Left and Right move along it, Enter chooses; A, S and F choose too.\n"
      "  Home, End   first, last question       PgDn, PgUp  next, previous question\n"
      "  A           drill: type your response, End shows the stored answer, End\n"
      "              again, then say whether you were right;  S  the score so far\n"
      "  Ins         add a question: Tab to the answer, End saves, Esc drops it\n"
      "  F2          modify the question shown  Del         delete it, after asking\n"
      "  F1, F3      help, about                F4, Esc     find a text; leave\n"
      "\n";
  const bool named = place.from == question::FileSetPlace::From::kVariable;
  if (!place.refused.empty()) {
    text += "Question files: none usable, " + place.refused + "\n";
  } else if (question::is_database_location(place.base)) {
    text += "Question bank: the database " + question::masked_location(place.base) + "\n";
#ifdef DRILLPAD_HAVE_LIBPQ
    text += "  named by DRILLPAD_FILES; the reviews are kept there too.\n";
#else
    text +=
        "  named by DRILLPAD_FILES, but the database bank was not built in: rebuild with\n"
        "  PostgreSQL's client library installed (Debian: libpq-dev).\n";
#endif
  } else {
    text += "Question files: " + question::data_file_name(place.base) + " and .idx\n";
    text += named ? "  named by DRILLPAD_FILES" : "  beside the program";
    switch (state) {
      case FilesState::kMissing:
        text += "; not there yet: the first start creates them";
        break;
      case FilesState::kReadOnly:
        text += "; read-only for you: browsing and drills only";
        break;
      case FilesState::kWritable:
        break;
    }
    text += ".\n";
  }
  text +=
      named ? "  Without DRILLPAD_FILES: beside the program. drillpad-admin uses them too.\n"
            : "  DRILLPAD_FILES=BASE (no .dat/.idx) names another set, also for drillpad-admin.\n";
  text +=
      "Batch changes: drillpad-admin run reads one operation a line from standard\n"
      "input, fields separated by tabs, texts escaped as \\n \\t \\r \\\\:\n"
      "  add CLASS NUM|next QUESTION ANSWER     rewrite CLASS NUM QUESTION ANSWER\n"
      "  delete CLASS NUM     show CLASS NUM     list CLASS\n"
      "  printf 'add\\tBIO\\tnext\\tWhat is DNA?\\tA molecule\\n' | drillpad-admin run\n"
      "Each: output, \"ok\" (add: \"ok N\") or \"error ...\". More: drillpad-admin run --help\n";
  return text;
}

std::optional<int> answer_command_line(int argc, const char* const* argv,
                                       const question::FileSetPlace& place, std::FILE* out,
                                       std::FILE* err) {
  const CommandLine line = parse_command_line(argc, argv);
  switch (line.action) {
    case CommandLine::Action::kHelp: {
      const FilesState state = place.refused.empty() && !question::is_database_location(place.base)
                                   ? files_state(place.base)
                                   : FilesState::kMissing;
      std::fputs(help_text(place, state).c_str(), out);
      return 0;
    }
    case CommandLine::Action::kVersion:
      std::fprintf(out, "drillpad %s\n", kProgramVersion);
      return 0;
    case CommandLine::Action::kBadOption:
      std::fprintf(err, "drillpad: unknown option \"%s\"\n%s", line.bad_option.c_str(),
                   usage_text().c_str());
      std::fputs("try: drillpad --help\n", err);
      return kUsageStatus;
    case CommandLine::Action::kBadValue:
      std::fprintf(err, "drillpad: %s\n%s", line.problem.c_str(), usage_text().c_str());
      std::fputs("try: drillpad --help\n", err);
      return kUsageStatus;
    case CommandLine::Action::kRun:
      break;
  }
  if (!place.refused.empty()) {
    std::fprintf(err, "drillpad: %s\n", place.refused.c_str());
    return kUsageStatus;
  }
  return std::nullopt;
}

int run_program(int argc, const char* const* argv, const DisplayOps& display,
                const std::string& file_set) {
  const CommandLine line = parse_command_line(argc, argv);
  display.open();
  // An ending signal that arrives during a store operation ends the program right after it:
  // the files closed, the screen given back.
  struct Ending {
    explicit Ending(const DisplayOps& display) {
      store::set_signal_ending([&display] {
        close_program_reviews();
        (void)program_files().close();
        display.close();
      });
    }
    ~Ending() { store::set_signal_ending({}); }
  } ending(display);

  set_question_file_path(file_set);
  question::FileSetBank& files = program_files();

  screens::show_about();

  if (question::is_database_location(file_set)) {
    // A database: the server keeps the questions; nothing is made beside the program.
    std::unique_ptr<question::Bank> bank;
    std::string why;
    if (question::open_bank(file_set, &bank, &why) != store::kOk) {
      return startup_failure(sentence("Cannot open the question bank " +
                                      question::masked_location(file_set) + ":\n" + why),
                             display);
    }
#ifdef DRILLPAD_HAVE_LIBPQ
    // Modify and delete act on the question shown, as it was when shown: another copy's change
    // since is reported, as on files.
    if (auto* database = dynamic_cast<question::PgBank*>(bank.get())) {
      database->set_editor_mode(true);
    }
#endif
    use_program_bank(std::move(bank));
  } else if (const store::Error set_up = files.set_up(); set_up != store::kOk) {
    return startup_failure("Initialize environment error (" + std::to_string(set_up) +
                               "): " + store::error_text(set_up),
                           display);
  } else if (const store::Error opened = files.open(); opened != store::kOk) {
    const int open_errno = files.system_error();
    // Whatever stopped the open, try to make the file set (in the shared modes, which its
    // stored definition keeps); when the files exist the creation fails in its turn, and the
    // open's own failure is what the user needs to know.
    if (const store::Error e = files.create(); e != store::kOk) {
      if (e == store::kDataExists || e == store::kIndexExists) {
        return startup_failure(
            sentence(question::open_failure_text(file_set, opened, open_errno, ":\n")), display);
      }
      return startup_failure(
          sentence(question::create_failure_text(file_set, e, files.system_error(), ":\n")) +
              "\n\n" + sentence(question::elsewhere_hint()),
          display);
    }
    // A new file set is created for this copy alone; reopen it shared. A close that failed
    // leaves the files' slots taken, so the open below fails and says so.
    (void)files.close_files();
    if (const store::Error e = files.open(); e != store::kOk) {
      return startup_failure(
          sentence(question::open_failure_text(file_set, e, files.system_error(), ":\n")), display);
    }
  }

  if (!files.writing_refused().empty()) {
    screens::message_box(box_text(files.writing_refused()).c_str());
  }

  // The user's own review state; without it the program still runs, recording nothing.
  std::string notice;
  if (const std::string failure = open_program_reviews(file_set, &notice); !failure.empty()) {
    screens::message_box(
        box_text("Your reviews cannot be kept, so this run records no verdicts: " + failure + ".")
            .c_str());
  } else if (!notice.empty()) {
    // Others could read the review history until now: say that the program closed it to them.
    screens::message_box(box_text("Your reviews are yours alone now: " + notice + ".").c_str());
  }

  attempted_count = 0;
  correct_count = 0;
  reset_command_state();
  init_record_layout();
  reset_current_record();

  char(&class_code)[kClassCodeSize] = program_buffers.class_code;
  if (line.class_argument != nullptr) {
    question::copy_class_argument(class_code, line.class_argument);
  } else {
    question::copy_class_argument(class_code, kDefaultClass);
    screens::prompt_class(class_code, kClassPromptWidth);
  }
  question::normalise_class(class_code);
  const std::string no_due = choose_walk(line, file_set);

  screens::create_menu_bar();
  screens::build_main_screen(program_buffers);
  show_start_hint();
  if (!no_due.empty()) screens::message_box(box_text(no_due).c_str());
  screens::run_menu_bar(program_commands());

  screens::destroy_main_screen();
  close_program_reviews();
  set_program_walk(nullptr);
  // The program ends here whatever the outcome; there is nobody left to tell of a failed close.
  (void)files.close();
  display.close();
  return 0;
}

}  // namespace app
