#include "app/startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/commands.h"
#include "app/drill.h"
#include "app/program.h"
#include "screens/dialogs.h"
#include "kit/kit.h"
#include "screens/main_screen.h"

namespace app {
namespace {

constexpr int kNodeBuffers = 6;
constexpr int kFiles = 4;
constexpr int kNodeSectors = 4;  // 4 x 128 bytes: 512-byte index nodes
constexpr int kClassPromptWidth = 7;
constexpr const char* kFileSetName = "derira";
constexpr const char* kDefaultClass = "TEST101";

// Shows the start-up failure, closes the display and gives the exit status. The store is left
// as it is: the process ends right after, which closes its descriptors.
int startup_failure(const char* text, const DisplayOps& display) {
  screens::message_box(text);
  display.close();
  return 1;
}

}  // namespace

std::string program_path(const char* argument0) {
  if (argument0 != nullptr && std::strchr(argument0, '/') != nullptr) return argument0;
  // Without a "/" the shell found the program through PATH (or no argument 0 was passed), and
  // argument 0 says nothing about where the program lies; the question files belong in the
  // program's own directory, which the kernel knows.
  std::string path(4096, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return argument0 != nullptr ? argument0 : "";
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);  // cut off: try again with more room
  }
}

std::string file_set_path(const std::string& program) {
  // Walk back from the last character to the last "/"; one at the very start does not count,
  // so "/drillpad" and "drillpad" both look for the file set in the current directory.
  size_t i = program.empty() ? 0 : program.size() - 1;
  while (i > 0 && program[i] != '/') --i;
  if (i > 0) return program.substr(0, i + 1) + kFileSetName;
  return kFileSetName;
}

void copy_class_argument(char (&class_code)[kClassCodeSize], const char* argument) {
  // A longer argument is cut rather than refused: the run still works, on the class the status
  // line shows, and the code never reaches past the buffer's eight bytes.
  std::memset(class_code, 0, sizeof class_code);
  if (argument == nullptr) return;
  std::memcpy(class_code, argument, strnlen(argument, kClassCodeSize - 1));
}

void normalise_class(char (&class_code)[kClassCodeSize]) {
  class_code[kClassCodeSize - 1] = '\0';
  kit::strip_trailing_blanks(class_code);
  size_t i = 0;
  for (; class_code[i] != '\0'; ++i) {
    if (class_code[i] >= 'a' && class_code[i] <= 'z') class_code[i] = static_cast<char>(class_code[i] - 0x20);
  }
  for (; i < kClassCodeSize; ++i) class_code[i] = '\0';
}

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
  display.open();

  set_question_file_path(file_set_path(program_path(argc > 0 ? argv[0] : nullptr)));
  store::Store& db = program_store();
  store::IsamFileDef& def = question_file().def();

  screens::show_about();

  if (int16_t e = db.isam_init(kNodeBuffers, kFiles, kNodeSectors); e != 0) {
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
    copy_class_argument(class_code, argv[1]);
  } else {
    copy_class_argument(class_code, kDefaultClass);
    screens::prompt_class(class_code, kClassPromptWidth);
  }
  normalise_class(class_code);

  screens::create_menu_bar();
  screens::build_main_screen();
  screens::run_menu_bar();

  screens::destroy_main_screen();
  // The program ends here whatever the outcome; there is nobody left to tell of a failed close.
  (void)db.isam_close_files(def);
  (void)db.isam_shutdown();
  display.close();
  return 0;
}

}  // namespace app
