// Shared fixture of the program's in-process tests: a kit over an in-memory 80x25 screen, a
// fresh question file set in a temporary directory opened by the program's own bank, and the
// real main screen built over the program's buffers. Helpers seed questions through a store of
// their own (a second copy of the program, as far as the files are concerned) and read the
// screen back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/buffers.h"
#include "app/commands.h"
#include "app/drill.h"
#include "app/program.h"
#include "kit/keys.h"
#include "kit/kit.h"
#include "kit/memory_terminal.h"
#include "kit/pc_keys.h"
#include "question/file_set.h"
#include "screens/main_screen.h"
#include "store/store.h"

namespace app::testing {

// A fresh temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/drillpad-app-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Screen rows of the main screen on 80x25.
inline constexpr int kStatusRow = 1;
inline constexpr int kQuestionTop = 3, kQuestionRows = 4;
inline constexpr int kResponseTop = 8, kResponseRows = 10;
inline constexpr int kAnswerTop = 19, kAnswerRows = 5;

// Another copy of the program on the same files: its own store and definition.
class OtherCopy {
 public:
  explicit OtherCopy(const std::string& base) : def_(base) {
    EXPECT_EQ(0, db_.isam_init(6, 4, 4));
    EXPECT_EQ(0, db_.isam_open_files(def_.def()));
  }
  ~OtherCopy() {
    EXPECT_EQ(0, db_.isam_close_files(def_.def()));
    EXPECT_EQ(0, db_.isam_shutdown());
  }
  int16_t add(const char* class_code, int32_t number, const char* question, const char* answer) {
    QuestionRecord record{};
    std::strncpy(record.ts_classno, class_code, 7);
    record.ts_questno = number;
    std::strncpy(record.ts_question, question, kTextFieldSize - 1);
    std::strncpy(record.ts_answer, answer, kTextFieldSize - 1);
    RecordLayout layout{};
    init_record_layout(layout, record);
    char packed[kPackedBufferSize];
    const int32_t length = pack_record(packed, layout.field_address, layout.field_length,
                                       layout.field_type, kRecordFieldCount);
    return db_.isam_add_vrecord(def_.def().data_file_no, packed, length);
  }
  // Stores `bytes` as they are, as a copy of some other program might have.
  int16_t add_raw(const std::string& bytes) {
    return db_.isam_add_vrecord(def_.def().data_file_no, bytes.data(),
                                static_cast<int32_t>(bytes.size()));
  }
  // Reads the stored question with that number into `out`; false when there is none.
  bool read(const char* class_code, int32_t number, QuestionRecord* out) {
    char target[kClassCodeSize] = {};
    std::strncpy(target, class_code, 7);
    char packed[kPackedBufferSize] = {};
    const int index = def_.def().data_file_no + 1;
    for (int16_t e = db_.isam_first_in_set(index, target, packed, 8); e == 0;
         e = db_.isam_next_in_set(index, packed)) {
      int32_t found = 0;
      std::memcpy(&found, packed + 8, 4);
      if (found != number) continue;
      char whole[kPackedBufferSize] = {};
      if (db_.isam_reread_vrecord(def_.def().data_file_no, whole, kPackedBufferSize) != 0) {
        return false;
      }
      *out = QuestionRecord{};
      RecordLayout layout{};
      init_record_layout(layout, *out);
      unpack_record(whole, kPackedBufferSize, layout.field_address, layout.field_length,
                    layout.field_type, kRecordFieldCount);
      return true;
    }
    return false;
  }
  // Question numbers of the class, in key order, as "1,2,7".
  std::string numbers(const char* class_code) {
    char target[kClassCodeSize] = {};
    std::strncpy(target, class_code, 7);
    char packed[kPackedBufferSize] = {};
    const int index = def_.def().data_file_no + 1;
    std::string out;
    for (int16_t e = db_.isam_first_in_set(index, target, packed, 8); e == 0;
         e = db_.isam_next_in_set(index, packed)) {
      int32_t found = 0;
      std::memcpy(&found, packed + 8, 4);
      if (!out.empty()) out += ",";
      out += std::to_string(found);
    }
    return out;
  }

 private:
  question::QuestionFileDef def_;
  store::Store db_;
};

// The program with its file set open and its main screen built, class BIO unless told otherwise.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() : screen(25, 80) {
    reset_program_state();
    screens::main_screen = {};
    kit_ = std::make_unique<kit::Kit>(screen);
    set_question_file_path(base());
    question::FileSetBank& files = program_files();
    EXPECT_EQ(0, files.set_up());
    EXPECT_EQ(0, files.create());
    EXPECT_EQ(0, files.close_files());
    EXPECT_EQ(0, files.open());
    init_record_layout();
    reset_current_record();
  }
  ~ProgramTest() override {
    screens::main_screen = {};
    kit_.reset();
    reset_program_state();  // closes the files before the directory goes
  }

  std::string base() const { return dir.path() + "/derira"; }

  // Class chosen, main screen built and painted, as start-up leaves it.
  void build(const char* class_code = "BIO") {
    std::strncpy(program_buffers.class_code, class_code, kClassCodeSize - 1);
    screens::create_menu_bar();
    screens::build_main_screen(program_buffers);
    kit::form_repaint(screens::main_screen.menu_bar, screens::kRepaintAll);
  }

  void keys(std::initializer_list<kit::KeyCode> codes) { screen.add_keys(codes); }
  void type(std::string_view text) {
    for (kit::KeyCode key : kit::keys_for_text(text)) screen.add_key(key);
  }
  // Runs `check` when the script reaches this point.
  void at(std::function<void()> check) { screen.add_check(std::move(check)); }
  // Expects a box showing `text` at this point of the script, and closes it with `close`.
  void expect_box(const std::string& text, kit::KeyCode close = kit::kKeyEnter) {
    at([this, text] { EXPECT_NE(std::string::npos, screen_text().find(text)) << screen_text(); });
    screen.add_key(close);
  }

  std::string row(int r) const { return screen.row_text(r); }
  std::string rows(int top, int count) const {
    std::string out;
    for (int r = top; r < top + count; ++r) out += screen.row_text(r) + "\n";
    return out;
  }
  std::string screen_text() const { return rows(0, screen.rows()); }
  bool question_shows(std::string_view text) const {
    return rows(kQuestionTop, kQuestionRows).find(text) != std::string::npos;
  }
  bool response_shows(std::string_view text) const {
    return rows(kResponseTop, kResponseRows).find(text) != std::string::npos;
  }
  bool answer_shows(std::string_view text) const {
    return rows(kAnswerTop, kAnswerRows).find(text) != std::string::npos;
  }
  // The status line's current class code and number, as "BIO      -   3".
  std::string status_current() const { return row(kStatusRow).substr(29, 14); }

  // The script ran out exactly: no key was read that the test did not give.
  void expect_script_used() {
    EXPECT_EQ(0u, screen.pending_events());
    EXPECT_EQ(0, screen.extra_reads()) << "a dialog or form waited for a key the test did not give";
  }

  TempDir dir;
  kit::MemoryTerminal screen;
  std::unique_ptr<kit::Kit> kit_;
};

}  // namespace app::testing
