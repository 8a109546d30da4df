#include "app/program.h"

#include <cstring>
#include <memory>

#include "app/buffers.h"
#include "app/commands.h"
#include "app/drill.h"
#include "app/signal_guard.h"

namespace app {
namespace {

std::unique_ptr<store::Store> g_store;
std::unique_ptr<question::QuestionFileDef> g_question_file;

}  // namespace

store::Store& program_store() {
  if (g_store == nullptr) {
    g_store = std::make_unique<store::Store>();
    // No ending signal stops the program in the middle of a store operation.
    g_store->set_operation_bracket(&store_signal_bracket());
  }
  return *g_store;
}

question::QuestionFileDef& question_file() {
  if (g_question_file == nullptr) g_question_file = std::make_unique<question::QuestionFileDef>();
  return *g_question_file;
}

void set_question_file_path(const std::string& path) {
  g_question_file = std::make_unique<question::QuestionFileDef>(path);
}

void reset_program_state() {
  g_store.reset();  // closes whatever the previous run left open
  g_question_file.reset();
  std::memset(&program_buffers, 0, sizeof program_buffers);
  correct_count = 0;
  attempted_count = 0;
  reset_command_state();
}

}  // namespace app
