// Opening damaged files: every header check with its error number, in its order, and the
// update-flag rules. A refused open leaves no descriptor and (but for the update mark) no change.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "question/file_set.h"
#include "store/internal/store_impl.h"
#include "store/status_log.h"
#include "store/tests/file_set_helpers.h"

namespace store {
namespace {

using filetest::open_fd_count;
using filetest::peek;
using filetest::poke;
using filetest::read_file;

struct Damage {
  const char* what;
  uint32_t offset;
  int width;
  uint32_t value;
  int16_t error;
};

// The checks of opening in the order they are made, each as a damage to the data file that
// only that check catches. Together they can be applied at once: no two touch the same field.
const Damage kOrderedChecks[] = {
    {"file_kind 3", 64, 2, 3, kBadHeader},
    {"node_size 1024", 42, 2, 1024, kNodeSizeTooLarge},
    {"container_kind 1, node_size not the buffer's", 92, 2, 1, kContainerNodeSize},
    {"name_limit 256", 96, 2, 256, kNameLimit},
    {"format_stamp 130", 40, 2, 130, kBadFormatStamp},
    {"key_length 256", 66, 2, 256, kKeyTooLong},
    {"update_flag 0x63", 56, 1, 0x63, kUpdateFlag63},
    {"member_number 1", 70, 2, 1, kBadMemberCount},
    {"permanent_mode 0x10", 50, 2, 0x14, kUnsupportedMode},
    {"key_type 1", 57, 1, 1, kBadKeyType},
};

class OpenChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(store_.isam_init(6, 4, 4), 0);
    ASSERT_EQ(store_.isam_create_files(q_.def()), 0);
    ASSERT_EQ(store_.isam_close_files(q_.def()), 0);
  }
  std::string dat() const { return dir_.file("derira.dat"); }
  std::string idx() const { return dir_.file("derira.idx"); }

  // Opens the file set and checks that a refusal left nothing open.
  int16_t open_set() {
    const int fds = open_fd_count();
    const int16_t r = store_.isam_open_files(q_.def());
    if (r != 0) {
      EXPECT_EQ(q_.def().data_file_no, -1);
      EXPECT_EQ(open_fd_count(), fds);
      EXPECT_EQ(store_.slot(0).state, SlotState::kFree);
      EXPECT_EQ(store_.slot(1).state, SlotState::kFree);
    }
    return r;
  }

  filetest::TempDir dir_;
  question::QuestionFileDef q_{dir_.file("derira")};
  StoreImpl store_;
};

TEST_F(OpenChecksTest, EachCheckComesBeforeTheLaterOnes) {
  const std::vector<uint8_t> sound = read_file(dat());
  const size_t n = std::size(kOrderedChecks);
  for (size_t first = 0; first < n; ++first) {
    filetest::write_file(dat(), sound);
    for (size_t i = first; i < n; ++i) {
      const Damage& d = kOrderedChecks[i];
      poke(dat(), d.offset, d.width, d.value);
    }
    const std::vector<uint8_t> damaged = read_file(dat());
    EXPECT_EQ(open_set(), kOrderedChecks[first].error) << kOrderedChecks[first].what;
    EXPECT_EQ(read_file(dat()), damaged) << kOrderedChecks[first].what;
  }
}

TEST_F(OpenChecksTest, FurtherDamages) {
  const std::vector<uint8_t> sound_dat = read_file(dat());
  const std::vector<uint8_t> sound_idx = read_file(idx());
  struct Case {
    const char* what;
    bool index_file;
    uint32_t offset;
    int width;
    uint32_t value;
    int16_t error;
  } cases[] = {
      {"container_kind 7", false, 92, 2, 7, kBadHeader},
      {"data file with a member", false, 68, 2, 1, kBadHeader},
      {"format_stamp 128", false, 40, 2, 128, kBadFormatStamp},
      {"index node_size 1024", true, 42, 2, 1024, kNodeSizeTooLarge},
      {"index member_count 32", true, 68, 2, 32, kBadMemberCount},
      {"index key_type 2", true, 57, 1, 2, kBadKeyType},
      {"anchor not a resource", false, 256, 2, 0xFAFA, kNotResource},
  };
  for (const Case& c : cases) {
    filetest::write_file(dat(), sound_dat);
    filetest::write_file(idx(), sound_idx);
    poke(c.index_file ? idx() : dat(), c.offset, c.width, c.value);
    EXPECT_EQ(open_set(), c.error) << c.what;
  }
}

TEST_F(OpenChecksTest, ShortFilesGiveAShortRead) {
  const std::vector<uint8_t> sound_dat = read_file(dat());
  struct Case {
    std::string file;
    uint32_t size;
  } cases[] = {{dat(), 0}, {dat(), 100}, {dat(), 260}, {idx(), 127}};
  for (const Case& c : cases) {
    filetest::write_file(dat(), sound_dat);
    filetest::truncate_file(c.file, c.size);
    EXPECT_EQ(open_set(), kShortRead) << c.file << " cut to " << c.size;
  }
}

TEST_F(OpenChecksTest, UpdateFlagIsMarkedOnTheDisk) {
  for (uint32_t flag : {0x01u, 0x52u, 0xFFu}) {
    poke(dat(), 56, 1, flag);
    EXPECT_EQ(open_set(), kUpdateFlagSet) << flag;
    EXPECT_EQ(peek(dat(), 56, 1), 0x52u) << flag;
    // Still marked, so every later open fails the same way.
    EXPECT_EQ(open_set(), kUpdateFlagSet) << flag;
    poke(dat(), 56, 1, 0);
  }
  poke(idx(), 56, 1, 0x63);
  const std::vector<uint8_t> before = read_file(idx());
  EXPECT_EQ(open_set(), kUpdateFlag63);
  EXPECT_EQ(read_file(idx()), before);
}

TEST_F(OpenChecksTest, PermanentUnsupportedModeOpensReadOnly) {
  poke(dat(), 50, 2, 0x24);
  StoreImpl& s = store_;
  EXPECT_EQ(s.open_file(0, dat(), kModeShared | kModeVariable), kUnsupportedMode);
  EXPECT_EQ(s.open_file(0, dat(), kModeReadOnly | kModeShared | kModeVariable), 0);
  EXPECT_EQ(s.slot(0).mode & kModeShared, 0);  // read-only drops the shared bit
  EXPECT_EQ(s.close_file(0), 0);
}

TEST_F(OpenChecksTest, FileTableErrors) {
  EXPECT_EQ(store_.open_file(0, "", 5), kEmptyName);
  EXPECT_EQ(store_.open_file(7, dat(), 5), kBadFileNumber);
  EXPECT_EQ(store_.open_file(-1, dat(), 5), kBadFileNumber);
  ASSERT_EQ(store_.open_file(0, dat(), 5), 0);
  EXPECT_EQ(store_.open_file(0, dat(), 5), kNoFreeSlot);
  EXPECT_EQ(store_.close_file(1), kNotOpen);
  EXPECT_EQ(store_.delete_file(0), kCannotDeleteShared);
  EXPECT_EQ(store_.read_at(1, 0, nullptr, 0), kNoSlotForIo);
  EXPECT_EQ(store_.close_file(0), 0);
  EXPECT_EQ(store_.close_file(0), kNotOpen);
}

// A node buffer with unwritten changes for a file being closed while its update flag is clear
// means the store lost track of a change: it stops.
TEST_F(OpenChecksTest, DirtyNodeBufferAtCloseStops) {
  ASSERT_EQ(store_.isam_open_files(q_.def()), 0);
  const std::string log = dir_.file("status.log");
  EXPECT_EXIT(
      {
        set_status_log_path(log.c_str());
        int buffer = -1;
        bool cached = false;
        store_.node_pool().pin(1, 1024, &buffer, &cached);
        store_.node_pool().mark_dirty(buffer);
        (void)store_.isam_close_files(q_.def());  // stops the program before it returns
      },
      ::testing::ExitedWithCode(100), "");
}

// A harness whose stop hook carries on (the fuzzers throw) must be able to shut the store down
// afterwards: the changes that caused the stop were dropped on the way, so closing the files
// does not stop a second time on them.
TEST_F(OpenChecksTest, AStopAHookSurvivesLeavesTheStoreAbleToShutDown) {
  struct Stopped {
    int number;
  };
  ASSERT_EQ(store_.isam_open_files(q_.def()), 0);
  int buffer = -1;
  bool cached = false;
  ASSERT_EQ(store_.node_pool().pin(1, 1024, &buffer, &cached), NodePool::PinStatus::kOk);
  store_.node_pool().mark_dirty(buffer);  // still pinned, as by a change the stop cut off
  set_internal_stop_hook([](int internal_error, int) { throw Stopped{internal_error}; });
  try {
    (void)store_.isam_close_files(q_.def());
    ADD_FAILURE() << "the close went on";
  } catch (const Stopped& s) {
    EXPECT_EQ(s.number, 206);
  }
  EXPECT_FALSE(store_.node_pool().holds_changes(1));
  try {
    EXPECT_EQ(store_.isam_shutdown(), kOk);
  } catch (const Stopped& s) {
    ADD_FAILURE() << "stopped again at shutdown: " << s.number;
  }
  set_internal_stop_hook(nullptr);
}

}  // namespace
}  // namespace store
