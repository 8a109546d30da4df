// Two copies of the program on the same files: two Store objects in one process stepping in
// turn (with a hook to let one act in the middle of the other's operation), and forked
// processes adding at the same time. After each scenario the block chain has no gap or overlap
// and both trees are sound.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/block_format.h"
#include "store/byte_order.h"
#include "store/header_format.h"
#include "store/store.h"
#include "store/tests/file_set_helpers.h"
#include "store/tests/record_helpers.h"

namespace store {
namespace {

using filetest::peek;
using filetest::TempDir;
using rectest::blocks_with;
using rectest::class_target;
using rectest::Copy;
using rectest::number_of;
using rectest::walk_blocks;

std::vector<int32_t> upto(int32_t last) {
  std::vector<int32_t> v;
  for (int32_t n = 1; n <= last; ++n) v.push_back(n);
  return v;
}

// Every record position the index leads to, in key order.
std::vector<uint32_t> indexed_positions(Copy& c) {
  std::vector<uint32_t> out;
  uint8_t fixed[12];
  const std::vector<uint8_t> none(8, 0);
  for (int16_t r = c.store().isam_first_in_set(1, none.data(), fixed, 0); r == 0;
       r = c.store().isam_next_in_set(1, fixed)) {
    out.push_back(c.store().slot(0).current_position);
  }
  return out;
}

// Each index entry leads to its own active block, and every active block is indexed.
void expect_blocks_match_index(Copy& c) {
  std::vector<uint32_t> positions = indexed_positions(c);
  std::vector<uint32_t> active;
  for (const rectest::Block& b : blocks_with(walk_blocks(c.data_path()), blk::kActive))
    active.push_back(b.position);
  std::sort(positions.begin(), positions.end());
  EXPECT_EQ(positions, active);
  rectest::expect_trees_sound(c.store());
}

// One copy reads through a mapping of the files, the other through pread (its read hooks let
// the first act in the middle of its reads), so each sees the other's changes both ways.
class TwoCopies : public ::testing::Test {
 protected:
  TempDir dir_;
  Copy a_{dir_, true, 6, /*map_files=*/true};
  Copy b_{dir_, false};
};

TEST_F(TwoCopies, AlternatingChangesNeverShareSpace) {
  for (int32_t n = 1; n <= 40; ++n) {
    Copy& c = n % 2 ? a_ : b_;
    ASSERT_EQ(c.add("TEST101", n, std::string(static_cast<size_t>(n * 7 % 90), 'x')), 0) << n;
    if (n % 5 == 0) {
      // The other copy deletes a question this one added, and adds one of its own.
      Copy& o = n % 2 ? b_ : a_;
      ASSERT_EQ(o.select("TEST101", n - 3), 0);
      ASSERT_EQ(o.store().isam_delete_vrecord(0), 0);
      ASSERT_EQ(o.add("TEST102", n, std::string(static_cast<size_t>(n % 60), 'y')), 0);
    }
  }
  std::vector<int32_t> expected;
  for (int32_t n = 1; n <= 40; ++n) {
    if ((n + 3) % 5 != 0) expected.push_back(n);
  }
  EXPECT_EQ(a_.numbers("TEST101"), expected);
  EXPECT_EQ(b_.numbers("TEST101"), expected);
  EXPECT_EQ(b_.numbers("TEST102").size(), 8u);
  expect_blocks_match_index(a_);
  expect_blocks_match_index(b_);
}

// B descends with the root's view from before A splits the leaf it goes to; B then reads the
// split leaf, whose high key sends it right to the key that moved.
TEST_F(TwoCopies, SearchDuringTheOtherCopysSplitMovesRight) {
  for (int32_t n = 1; n <= 44; ++n) ASSERT_EQ(a_.add("TEST101", n), 0);
  ASSERT_EQ(peek(a_.index_path(), 28, 4), 2048u);
  ASSERT_EQ(peek(a_.index_path(), 1536 + 8, 2), 29u);
  bool split = false;
  b_.env().before_read = [&](int fd, uint64_t offset, size_t) {
    if (fd != b_.index_fd() || offset != 1536 || split) return;
    split = true;
    ASSERT_EQ(a_.add("TEST101", 45), 0);
  };
  std::vector<uint8_t> target = class_target("TEST101");
  target.resize(12);
  put_be32(target.data() + 8, 44);
  uint8_t fixed[12];
  ASSERT_EQ(b_.store().isam_first_in_set(1, target.data(), fixed, 12), 0);
  b_.env().before_read = nullptr;
  EXPECT_TRUE(split);
  EXPECT_EQ(number_of(fixed), 44);
  EXPECT_EQ(peek(a_.index_path(), 1536 + 8, 2), 15u);  // the leaf B read had been split
  EXPECT_EQ(b_.numbers("TEST101"), upto(45));
  // B goes on adding over the tree A grew.
  for (int32_t n = 46; n <= 80; ++n) ASSERT_EQ(b_.add("TEST101", n), 0);
  EXPECT_EQ(a_.numbers("TEST101"), upto(80));
  expect_blocks_match_index(a_);
}

// A block lock lasts as long as the add that took it: the block of a question A added and B
// deleted is B's to reuse at once, though A still has the files open.
TEST_F(TwoCopies, BlockFreedByAThirdCopyIsReusedAtOnce) {
  ASSERT_EQ(a_.add("TEST101", 1, std::string(50, 'a')), 0);
  const uint32_t freed = a_.store().slot(0).current_position;
  ASSERT_EQ(a_.add("TEST101", 2), 0);
  ASSERT_EQ(b_.select("TEST101", 1), 0);
  ASSERT_EQ(b_.store().isam_delete_vrecord(0), 0);
  EXPECT_EQ(peek(a_.data_path(), freed, 2), blk::kFree);
  ASSERT_EQ(b_.add("TEST101", 3, std::string(50, 'b')), 0);
  EXPECT_EQ(b_.store().slot(0).current_position, freed);
  // And the other way round: A reuses what B added and deleted.
  ASSERT_EQ(b_.store().isam_delete_vrecord(0), 0);
  ASSERT_EQ(a_.add("TEST101", 4, std::string(50, 'c')), 0);
  EXPECT_EQ(a_.store().slot(0).current_position, freed);
  expect_blocks_match_index(b_);
}

// What the other copy changed between this copy's search and its use of the question.
TEST_F(TwoCopies, QuestionChangedByTheOtherCopyIsNoticed) {
  for (int32_t n : {1, 2, 3}) ASSERT_EQ(a_.add("TEST101", n), 0);
  // Deleted between the index search and the record read: 160.
  ASSERT_EQ(a_.select("TEST101", 2), 0);
  const uint32_t second = a_.store().slot(0).current_position;
  bool deleted = false;
  b_.env().before_read = [&](int fd, uint64_t offset, size_t) {
    if (fd != b_.data_fd() || offset != second || deleted) return;
    deleted = true;
    ASSERT_EQ(a_.store().isam_delete_vrecord(0), 0);
  };
  ASSERT_EQ(b_.select("TEST101", 1), 0);
  uint8_t fixed[12];
  EXPECT_EQ(b_.store().isam_next_in_set(1, fixed), kRecordMismatch);
  b_.env().before_read = nullptr;
  ASSERT_TRUE(deleted);
  EXPECT_EQ(b_.store().isam_next_in_set(1, fixed), 0);  // the set moved past the deleted key
  EXPECT_EQ(number_of(fixed), 3);

  // Deleted after this copy selected it: delete gives 4; deleted and added again (in its old
  // block or elsewhere): 3. A rewrite of a block that is free now gives 158.
  ASSERT_EQ(b_.select("TEST101", 3), 0);
  ASSERT_EQ(a_.select("TEST101", 3), 0);
  ASSERT_EQ(a_.store().isam_delete_vrecord(0), 0);
  EXPECT_EQ(b_.store().isam_delete_vrecord(0), kKeyNotFound);
  ASSERT_EQ(a_.select("TEST101", 1), 0);
  ASSERT_EQ(b_.select("TEST101", 1), 0);
  ASSERT_EQ(b_.store().isam_delete_vrecord(0), 0);
  ASSERT_EQ(b_.add("TEST101", 1), 0);
  EXPECT_EQ(a_.store().isam_delete_vrecord(0), kKeyOtherPosition);
  const std::vector<uint8_t> r = rectest::packed("TEST101", 1, "changed");
  EXPECT_EQ(a_.store().isam_rewrite_vrecord(0, r.data(), static_cast<int32_t>(r.size())),
            kNotActiveRecord);
  EXPECT_EQ(a_.numbers("TEST101"), (std::vector<int32_t>{1}));
  expect_blocks_match_index(a_);
}

// The question this copy shows was deleted by the other copy, its block merged into the one
// before it and given to a longer question: the current position now lies inside that record.
// A re-read says the question changed (160), not that the file holds an unknown block marker.
TEST_F(TwoCopies, QuestionWhoseBlockWasTakenInByAnotherReadsAsChanged) {
  for (int32_t n : {1, 2, 3}) ASSERT_EQ(a_.add("TEST101", n, std::string(40, 'q')), 0);
  ASSERT_EQ(b_.select("TEST101", 2), 0);
  const uint32_t second = b_.store().slot(0).current_position;
  ASSERT_EQ(a_.select("TEST101", 2), 0);
  ASSERT_EQ(a_.store().isam_delete_vrecord(0), 0);
  ASSERT_EQ(a_.select("TEST101", 1), 0);
  ASSERT_EQ(a_.store().isam_delete_vrecord(0), 0);  // merges the freed block behind it
  ASSERT_EQ(a_.add("TEST101", 4, std::string(90, 'x')), 0);
  const uint32_t taken = a_.store().slot(0).current_position;
  ASSERT_LT(taken, second);
  std::vector<uint8_t> buf(2036);
  EXPECT_EQ(b_.store().isam_reread_vrecord(0, buf.data(), static_cast<int32_t>(buf.size())),
            kRecordMismatch);
  // Where the key still leads to the position, a broken header is reported as it is.
  ASSERT_EQ(b_.select("TEST101", 3), 0);
  const uint32_t third = b_.store().slot(0).current_position;
  const uint8_t junk[2] = {0x12, 0x34};
  ASSERT_EQ(::pwrite(b_.data_fd(), junk, 2, third), 2);
  EXPECT_EQ(b_.store().isam_reread_vrecord(0, buf.data(), static_cast<int32_t>(buf.size())),
            kBadBlockMarker);
}

// Hooks `env` so that `action` runs once, at the first write or lock on the index file
// `index_path` after a read of its header: the moment a copy has read the header it will act
// on and has changed nothing yet. Returns whether the action ran; unhook_between_copies ends it.
std::shared_ptr<bool> act_after_index_header_read(rectest::HookEnv& env,
                                                  const std::string& index_path,
                                                  std::function<void()> action) {
  auto is_index = [index_path](int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 && std::string(target, static_cast<size_t>(n)) == index_path;
  };
  auto header_read = std::make_shared<bool>(false);
  auto acted = std::make_shared<bool>(false);
  auto act = [=](int fd) {
    if (!*header_read || *acted || !is_index(fd)) return;
    *acted = true;
    action();
  };
  env.before_read = [=](int fd, uint64_t offset, size_t) {
    if (offset == 0 && is_index(fd)) *header_read = true;
  };
  env.fail_write = [=](int fd, uint64_t, size_t) {
    act(fd);
    return false;
  };
  env.refuse_lock = [=](int fd, uint64_t) {
    act(fd);
    return false;
  };
  return acted;
}

void unhook_between_copies(rectest::HookEnv& env) {
  env.before_read = nullptr;
  env.fail_write = nullptr;
  env.refuse_lock = nullptr;
}

// The first shared open of a fresh file set writes the open mode into the header. A copy that
// read the index header at its open, before another copy made the first root and added to it,
// must not write that old root and count back: the other copy's question would be cut off and
// the next add would make a second first root.
TEST(SharedOpen, ModeWriteKeepsAnotherCopysRoot) {
  TempDir dir;
  const std::string base = dir.file("derira");
  {
    StoreImpl creator;
    question::QuestionFileDef def(base);
    ASSERT_EQ(creator.isam_init(6, question::kOpenFiles, question::kNodeSectors), 0);
    ASSERT_EQ(creator.isam_create_files(def.def()), 0);
    ASSERT_EQ(creator.isam_close_files(def.def()), 0);
    ASSERT_EQ(creator.isam_shutdown(), 0);
  }
  const std::string index_path = base + ".idx";

  rectest::HookEnv env;
  StoreImpl late(&env);
  question::QuestionFileDef late_def(base);
  ASSERT_EQ(late.isam_init(6, question::kOpenFiles, question::kNodeSectors), 0);
  std::optional<Copy> early;
  // Once the late copy has read the index header at its open, and before it writes the open
  // mode (or takes any lock to do so), the early copy opens the file set and adds the first
  // question.
  const auto acted = act_after_index_header_read(env, index_path, [&] {
    early.emplace(dir, false);
    EXPECT_EQ(early->add("S0", 1), 0);
  });
  ASSERT_EQ(late.isam_open_files(late_def.def()), 0);
  unhook_between_copies(env);
  ASSERT_TRUE(*acted);
  ASSERT_TRUE(early.has_value());

  const std::vector<uint8_t> r = rectest::packed("S0", 2);
  ASSERT_EQ(late.isam_add_vrecord(0, r.data(), static_cast<int32_t>(r.size())), 0);
  EXPECT_EQ(early->select("S0", 1), 0);
  EXPECT_EQ(early->numbers("S0"), (std::vector<int32_t>{1, 2}));
  rectest::expect_trees_sound(early->store());
  EXPECT_EQ(late.isam_close_files(late_def.def()), 0);
  EXPECT_EQ(late.isam_shutdown(), 0);
  early.reset();
  Copy check(dir, false);
  EXPECT_EQ(check.numbers("S0"), (std::vector<int32_t>{1, 2}));
  expect_blocks_match_index(check);
}

// An open that finds the update flag set marks it and closes the file again, and that close
// writes the mark. It must write the mark alone: between the open's header read and the close,
// another copy that has the file set open adds the first question, and a whole header written
// back from the open's copy would put root 0 and the old count back over that copy's root.
TEST(SharedClose, UpdateMarkKeepsAnotherCopysRoot) {
  TempDir dir;
  std::optional<Copy> early;
  early.emplace(dir, true);
  const std::string base = dir.file("derira");
  const std::string index_path = base + ".idx";
  filetest::poke(index_path, hdr::kUpdateFlag, 1, 0x01);

  rectest::HookEnv env;
  StoreImpl late(&env);
  question::QuestionFileDef late_def(base);
  ASSERT_EQ(late.isam_init(6, question::kOpenFiles, question::kNodeSectors), 0);
  // Once the late copy has read the flagged index header, and before its close writes (or
  // locks) anything there, the early copy adds the file set's first question.
  const auto acted =
      act_after_index_header_read(env, index_path, [&] { EXPECT_EQ(early->add("S0", 1), 0); });
  EXPECT_EQ(late.isam_open_files(late_def.def()), kUpdateFlagSet);
  unhook_between_copies(env);
  ASSERT_TRUE(*acted);
  EXPECT_EQ(late.isam_shutdown(), 0);

  EXPECT_EQ(filetest::peek(index_path, hdr::kUpdateFlag, 1), hdr::kUpdateMarked);
  EXPECT_NE(filetest::peek(index_path, hdr::kRootNode, 4), 0u);
  EXPECT_EQ(filetest::peek(index_path, hdr::kEntryCount, 4), 1u);
  EXPECT_EQ(early->numbers("S0"), (std::vector<int32_t>{1}));
  rectest::expect_trees_sound(early->store());
}

// Processes adding, deleting and re-adding at the same time, each in its own class.
TEST(ForkedCopies, ConcurrentChangesKeepTheFilesSound) {
  TempDir dir;
  { Copy creator(dir, true); }
  constexpr int kChildren = 3;
  constexpr int32_t kPerChild = 60;
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Store s;
      question::QuestionFileDef q(dir.file("derira"));
      int code = s.isam_init(6, 4, 4);
      if (code == 0) code = s.isam_open_files(q.def());
      const std::string cls = "P" + std::to_string(i);
      for (int32_t n = 1; code == 0 && n <= kPerChild; ++n) {
        const std::vector<uint8_t> r = rectest::packed(
            cls.c_str(), n, std::string(static_cast<size_t>((n * 13 + i * 7) % 120), 'z'));
        code = s.isam_add_vrecord(0, r.data(), static_cast<int32_t>(r.size()));
        if (code == 0 && n % 4 == 0) code = s.isam_delete_vrecord(0);  // frees space for the others
      }
      if (code == 0) code = s.isam_close_files(q.def());
      if (code == 0) code = s.isam_shutdown();
      _exit(code == 0 ? 0 : 1 + (code % 250));
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
  Copy check(dir, false);
  std::vector<int32_t> expected;
  for (int32_t n = 1; n <= kPerChild; ++n) {
    if (n % 4 != 0) expected.push_back(n);
  }
  for (int i = 0; i < kChildren; ++i)
    EXPECT_EQ(check.numbers(("P" + std::to_string(i)).c_str()), expected);
  EXPECT_EQ(peek(check.index_path(), 24, 4), kChildren * expected.size());
  expect_blocks_match_index(check);
}

}  // namespace
}  // namespace store
