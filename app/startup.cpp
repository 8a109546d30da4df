#include "app/startup.h"

#include <cstdio>

#include "app/command_table.h"
#include "app/commands.h"
#include "app/drill.h"
#include "app/program.h"
#include "app/signal_guard.h"
#include "kit/kit.h"
#include "question/file_set.h"
#include "question/location.h"
#include "question/rules.h"
#include "screens/dialogs.h"
#include "screens/main_screen.h"

namespace app {
namespace {

constexpr int kClassPromptWidth = 7;
constexpr const char* kDefaultClass = "TEST101";

// Shows the start-up failure, closes the display and gives the exit status. The store is left
// as it is: the process ends right after, which closes its descriptors.
int startup_failure(const char* text, const DisplayOps& display) {
  screens::message_box(text);
  display.close();
  return 1;
}

}  // namespace

std::string terminal_size_problem(int rows, int cols) {
  if (rows >= kMinRows && cols >= kMinCols) return {};
  char text[128];
  std::snprintf(text, sizeof text,
                "drillpad needs a terminal of at least %d columns and %d rows; this one has %d "
                "columns and %d rows.",
                kMinCols, kMinRows, cols, rows);
  return text;
}

int run_program(int argc, const char* const* argv, const DisplayOps& display) {
  return run_program(argc, argv, display, question::file_set_beside_program());
}

int run_program(int argc, const char* const* argv, const DisplayOps& display,
                const std::string& file_set) {
  display.open();
  // An ending signal that arrives during a store operation ends the program right after it:
  // the files closed, the screen given back.
  struct Ending {
    explicit Ending(const DisplayOps& display) {
      set_signal_ending([&display] {
        (void)program_store().isam_close_files(question_file().def());
        (void)program_store().isam_shutdown();
        display.close();
      });
    }
    ~Ending() { set_signal_ending({}); }
  } ending(display);

  set_question_file_path(file_set);
  store::Store& db = program_store();
  store::IsamFileDef& def = question_file().def();

  screens::show_about();

  if (int16_t e = question::init_store(db); e != 0) {
    char text[64];
      std::snprintf(text, sizeof text, "Initialize environment error (%hd)", e);
      return startup_failure(text, display);
  }
  if (db.isam_open_files(def) != 0) {
    // Whatever stopped the open, try to make the file set; when the files exist but cannot be
    // opened the creation fails in its turn and says why.
    if (int16_t e = db.isam_create_files(def); e != 0) {
      char text[64];
      std::snprintf(text, sizeof text, "Create test file error (%hd)", e);
      return startup_failure(text, display);
    }
    // A new file set is created for this copy alone; reopen it shared. A close that failed
    // leaves the files' slots taken, so the open below fails and says so.
    (void)db.isam_close_files(def);
    if (int16_t e = db.isam_open_files(def); e != 0) {
      char text[64];
      std::snprintf(text, sizeof text, "Open test file error (%hd)", e);
      return startup_failure(text, display);
    }
  }

  attempted_count = 0;
  correct_count = 0;
  reset_command_state();
  init_record_layout();
  reset_current_record();

  char (&class_code)[kClassCodeSize] = program_buffers.class_code;
  if (argc >= 2) {
    question::copy_class_argument(class_code, argv[1]);
  } else {
    question::copy_class_argument(class_code, kDefaultClass);
    screens::prompt_class(class_code, kClassPromptWidth);
  }
  question::normalise_class(class_code);

  screens::create_menu_bar();
  screens::build_main_screen(program_buffers);
  screens::run_menu_bar(program_commands());

  screens::destroy_main_screen();
  // The program ends here whatever the outcome; there is nobody left to tell of a failed close.
  (void)db.isam_close_files(def);
  (void)db.isam_shutdown();
  display.close();
  return 0;
}

}  // namespace app
