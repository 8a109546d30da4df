#include "app/program.h"

#include <cstring>
#include <memory>

#include "app/buffers.h"
#include "app/commands.h"
#include "app/drill.h"
#include "app/reviews.h"
#include "app/walk.h"
#include "question/location.h"
#include "store/errors.h"
#include "store/signal_guard.h"

namespace app {
namespace {

std::unique_ptr<question::FileSetBank> g_files;
// The bank in use when it is not the file set: a database.
std::unique_ptr<question::Bank> g_other_bank;

void make_files(const std::string& base) {
  g_files.reset();  // closes whatever the previous one left open
  g_files = std::make_unique<question::FileSetBank>(base);
  // No ending signal stops the program in the middle of a store operation.
  g_files->set_operation_bracket(&store::store_signal_bracket());
  g_files->set_editor_mode(true);
}

}  // namespace

question::FileSetBank& program_files() {
  if (g_files == nullptr) make_files(question::kFileSetName);
  return *g_files;
}

question::Bank& program_bank() {
  if (g_other_bank != nullptr) return *g_other_bank;
  return program_files();
}

void use_program_bank(std::unique_ptr<question::Bank> bank) {
  g_other_bank = std::move(bank);
}

void set_question_file_path(const std::string& path) {
  if (g_files == nullptr) {
    make_files(path);
  } else {
    g_files->set_base_name(path);
  }
}

std::string box_text(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    for (char& c : line) {
      if (c == '\t') c = ' ';
    }
    // Breaks the line at the last blank that keeps a piece within the width.
    while (line.size() > kBoxTextCols) {
      // A blank at index 72 still counts, as the piece before it is then exactly 72 columns. An
      // 80-column line whose last such blank is at 70 gives a piece of 70, drops the blank and
      // leaves 9.
      std::size_t cut = line.rfind(' ', kBoxTextCols);
      std::size_t skip = 1;
      // A cut at 0 would emit an empty piece, so a leading blank does not count as a break.
      if (cut == std::string::npos || cut == 0) {
        cut = kBoxTextCols;
        skip = 0;
      }
      out += line.substr(0, cut) + "\n";
      line.erase(0, cut + skip);
    }
    out += line;
    if (end == text.size()) break;
    out += "\n";
    start = end + 1;
  }
  std::string escaped;
  // Doubling comes after wrapping, so the extra signs do not count towards the width.
  for (char c : out) {
    escaped += c;
    if (c == '@') escaped += '@';
  }
  return escaped;
}

std::string question_error_text(const char* what, int16_t error) {
  const std::string head = std::string(what) + " question error (" + std::to_string(error) + "): ";
  if (error == store::kReadOnly) {
    return head + question::read_only_text(program_bank().where());
  }
  // A database says in words what its number alone does not (a server that does not answer,
  // a question its rules refuse): the words of the failure the bank itself answered.
  const std::string problem = program_bank().problem();
  if (!problem.empty() && (error == store::kOpenFailed || error == store::kRecordTooBig)) {
    return head + store::error_text(error) + ": " + problem;
  }
  return head + store::error_text(error);
}

void reset_program_state() {
  close_program_reviews();
  set_program_walk(nullptr);
  g_files.reset();  // closes whatever the previous run left open
  g_other_bank.reset();
  std::memset(&program_buffers, 0, sizeof program_buffers);
  correct_count = 0;
  attempted_count = 0;
  reset_command_state();
}

}  // namespace app
