// The question file set on disk: exact bytes after creation, the open/close cycle, names and
// creation failures.

#include "question/file_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/internal/store_impl.h"
#include "store/store.h"
#include "store/tests/file_set_helpers.h"

namespace store {
namespace {

using filetest::FaultEnv;
using filetest::file_exists;
using filetest::open_fd_count;
using filetest::read_file;
using filetest::TempDir;

// Writes little-endian values into a byte vector at fixed offsets.
struct Bytes {
  std::vector<uint8_t> b;
  // The fill value shows through wherever no setter writes, so the expected images state their
  // unset bytes by choosing it.
  explicit Bytes(size_t n, uint8_t fill) : b(n, fill) {}
  Bytes& u8(size_t at, uint8_t v) {
    b.at(at) = v;
    return *this;
  }
  // Stores the low byte first and goes through u8, whose at() throws on an offset outside the
  // image.
  Bytes& u16(size_t at, uint16_t v) {
    u8(at, v & 0xFF);
    return u8(at + 1, v >> 8);
  }
  Bytes& u32(size_t at, uint32_t v) {
    u16(at, v & 0xFFFF);
    return u16(at + 2, v >> 16);
  }
  Bytes& zero(size_t at, size_t n) {
    std::fill_n(b.begin() + static_cast<long>(at), n, 0);
    return *this;
  }
  // Copies the characters without a terminating NUL; the expected images rely on bytes zeroed
  // beforehand to end their strings.
  Bytes& text(size_t at, const std::string& s) {
    std::memcpy(b.data() + at, s.data(), s.size());
    return *this;
  }
};

// Header of "derira.dat" after creation and the first open (file_mode 5).
Bytes expected_data_file(const std::string& base) {
  // The directory record ends the file: 287 + 2048 = 2335 bytes, so the last offset is 2334, the
  // value expected at offsets 0 and 8. Bytes not set below stay 0xFF.
  Bytes d(2335, 0xFF);
  d.zero(0, 128)
      .u32(0, 2334)
      .u32(8, 2334)
      .u32(12, 256)
      .u32(20, 2)
      .u16(40, 129)
      .u16(42, 256)
      .u16(44, 12)
      .u16(48, 5)
      .u16(50, 4)
      .u16(52, 216)
      .u16(54, 238)
      .u8(58, 1)
      .u8(59, 1)
      .u8(61, 2)
      .u8(62, 2)
      .u16(64, 2)
      .u16(66, 12)
      .u16(94, 64)
      .u16(96, 255)
      .u16(100, 1);
  // Anchor at 256: 22-byte resource header and 9 zero bytes, linked to the directory both ways.
  d.zero(256, 31).u16(256, 0xFEFE).u32(258, 31).u32(262, 9).u32(270, 287).u32(274, 287);
  // Directory at 287: a 2048-byte record of 2026 data bytes.
  d.zero(287, 2048).u16(287, 0xFEFE).u32(289, 2048).u32(293, 2026).u32(301, 256).u32(305, 256);
  // The directory's data starts after its 22-byte resource header: 287 + 22 = 309.
  const size_t data = 309;
  const size_t image_length = base.size() + 232;
  // Rounds the definition's length up to a multiple of 8. A base of 20 characters gives 252 bytes
  // and a room of 256, so the value at data + 16 becomes 280 + 256 = 536.
  const size_t room = (image_length + 7) / 8 * 8;
  d.u32(data + 4, 1).text(data + 8, "IS!DEF").u32(data + 16, static_cast<uint32_t>(280 + room));
  d.u32(data + 24, 280)
      .u16(data + 28, static_cast<uint16_t>(room))
      .u16(data + 30, static_cast<uint16_t>(image_length));
  // The stored definition at data + 280: IsamFileDef, spare, IsamIndexDef, segments, names.
  size_t im = data + 280;
  d.u16(im + 4, 0xFFFF).u16(im + 6, 12).u16(im + 10, 5).u16(im + 12, 1).u16(im + 16, 1);
  im += 32 + 4;
  d.u16(im, 12).u16(im + 6, 1).u16(im + 8, 0x20).u16(im + 10, 2);
  im += 32;
  d.u16(im, 0).u16(im + 2, 8).u16(im + 4, 0).u16(im + 6, 8).u16(im + 8, 4).u16(im + 10, 1);
  im += 12;
  // The base name has variable length, so everything after it is placed by moving im on; the extra
  // 1 is the NUL left by the zeroed record.
  d.text(im, base);
  im += base.size() + 1;
  d.text(im, "ts_classno");
  im += 64;
  d.text(im, "ts_unused");
  im += 64;
  d.text(im, "derira");
  im += 7 + 16;
  // Cross-checks the constant 232 against the walk: 32 + 4 + 32 + 12 for the structures, 1 for the
  // NUL after the base, 64 + 64 for two names and 7 + 16 at the end.
  EXPECT_EQ(im, data + 280 + image_length);
  return d;
}

Bytes expected_index_file() {
  // The file stops right after the 31-byte anchor at 512, giving 543 bytes, although the header's
  // end value is 1023, which is 512 + 512 - 1.
  Bytes x(543, 0xFF);
  x.zero(0, 128)
      .u32(0, 1023)
      .u32(8, 1023)
      .u32(12, 512)
      .u16(40, 129)
      .u16(42, 512)
      .u16(48, 1)
      .u16(52, 468)
      .u16(54, 494)
      .u8(60, 32)
      .u8(61, 2)
      .u8(62, 2)
      .u16(64, 1)
      .u16(66, 12)
      .u16(94, 128)
      .u16(96, 255);
  // Both links, at 526 and 530, hold 512, the anchor's own offset, where the data file's anchor
  // points to its directory instead.
  x.zero(512, 31).u16(512, 0xFEFE).u32(514, 512).u32(518, 9).u32(526, 512).u32(530, 512);
  return x;
}

// Gives each test an empty directory and an initialised store. dir_ is declared before store_, so
// the store is destroyed first, while the directory still exists.
class FileSetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(store_.isam_init(6, 4, 4), 0); }
  std::string base() const { return dir_.file("derira"); }
  // Create, close and reopen, as the program does on first use.
  void make_file_set(StoreImpl& s, question::QuestionFileDef& q) {
    // Creation leaves the files open, hence the close before the open. That open is needed for the
    // exact byte comparison: it changes file_mode at offset 48 from 4 to 5 in the data file and
    // from 0 to 1 in the index.
    ASSERT_EQ(s.isam_create_files(q.def()), 0);
    ASSERT_EQ(s.isam_close_files(q.def()), 0);
    ASSERT_EQ(s.isam_open_files(q.def()), 0);
    ASSERT_EQ(s.isam_close_files(q.def()), 0);
  }
  TempDir dir_;
  StoreImpl store_;
};

TEST_F(FileSetTest, NewFileSetHasExactlyTheseBytes) {
  question::QuestionFileDef q(base());
  make_file_set(store_, q);
  std::vector<uint8_t> dat = read_file(base() + ".dat");
  const std::vector<uint8_t> idx = read_file(base() + ".idx");
  ASSERT_EQ(dat.size(), 2335u);
  ASSERT_EQ(idx.size(), 543u);
  // The directory's time of change is the creating machine's clock.
  const size_t time_at = 309 + 20;
  const uint32_t stamp = uint32_t{dat[time_at]} | uint32_t{dat[time_at + 1]} << 8 |
                         uint32_t{dat[time_at + 2]} << 16 | uint32_t{dat[time_at + 3]} << 24;
  // Allows ten minutes between the stamp and the clock read here. The four bytes are then zeroed,
  // because the expected image holds zeros there.
  EXPECT_NEAR(static_cast<double>(stamp), static_cast<double>(time(nullptr)), 600.0);
  std::fill_n(dat.begin() + time_at, 4, 0);
  const Bytes want_dat = expected_data_file(base());
  // The sizes were asserted above, so indexing both images is in range; the assertion stops at the
  // first differing byte and prints its offset.
  for (size_t i = 0; i < dat.size(); ++i)
    ASSERT_EQ(dat[i], want_dat.b[i]) << "data file byte " << i;
  const Bytes want_idx = expected_index_file();
  for (size_t i = 0; i < idx.size(); ++i)
    ASSERT_EQ(idx[i], want_idx.b[i]) << "index file byte " << i;
}

TEST_F(FileSetTest, FileNumbersAcrossTheCycle) {
  question::QuestionFileDef q(base());
  // Nothing has been created yet, so the open fails and must leave data_file_no at -1, the same
  // value a close puts back.
  EXPECT_EQ(store_.isam_open_files(q.def()), kOpenFailed);
  EXPECT_EQ(q.def().data_file_no, -1);
  EXPECT_EQ(store_.isam_create_files(q.def()), 0);
  EXPECT_EQ(q.def().data_file_no, 0);
  EXPECT_EQ(store_.isam_close_files(q.def()), 0);
  EXPECT_EQ(q.def().data_file_no, -1);
  EXPECT_EQ(store_.isam_open_files(q.def()), 0);
  EXPECT_EQ(q.def().data_file_no, 0);
  EXPECT_EQ(store_.slot(1).header.file_kind, 1);
  // A second file set in the same store takes the next free pair; a third finds none left in
  // the range open to file sets (the last three slots are the store's own).
  TempDir other;
  question::QuestionFileDef q2(other.file("derira")), q3(other.file("third"));
  // The first set is open again at this point and holds slots 0 and 1, which is why this one gets
  // 2.
  EXPECT_EQ(store_.isam_create_files(q2.def()), 0);
  EXPECT_EQ(q2.def().data_file_no, 2);
  EXPECT_EQ(store_.isam_create_files(q3.def()), kNoFreeSlot);
  EXPECT_FALSE(file_exists(other.file("third.dat")));
  // Two file sets are still open here; shutdown must succeed regardless, and later calls are then
  // turned away with kNotInitialised.
  EXPECT_EQ(store_.isam_shutdown(), 0);
  EXPECT_EQ(store_.isam_open_files(q.def()), kNotInitialised);
}

TEST_F(FileSetTest, FirstOpenStoresTheOpenModeLaterOpensAndClosesWriteNothing) {
  question::QuestionFileDef q(base());
  ASSERT_EQ(store_.isam_create_files(q.def()), 0);
  ASSERT_EQ(store_.isam_close_files(q.def()), 0);
  EXPECT_EQ(filetest::peek(base() + ".dat", 48, 2), 4u);
  EXPECT_EQ(filetest::peek(base() + ".idx", 48, 2), 0u);

  // No knob is set, so this Env only counts. The files were created through store_, which keeps
  // creation's own writes out of the count.
  FaultEnv env;
  StoreImpl s(&env);
  ASSERT_EQ(s.isam_init(6, 4, 4), 0);
  ASSERT_EQ(s.isam_open_files(q.def()), 0);
  EXPECT_EQ(env.writes, 2);  // the header rest of each file, for the new file_mode
  EXPECT_EQ(filetest::peek(base() + ".dat", 48, 2), 5u);
  EXPECT_EQ(filetest::peek(base() + ".idx", 48, 2), 1u);
  ASSERT_EQ(s.isam_close_files(q.def()), 0);
  ASSERT_EQ(s.isam_open_files(q.def()), 0);
  ASSERT_EQ(s.isam_close_files(q.def()), 0);
  // The count is still 2 after another open and two closes, because the stored mode already
  // matches.
  EXPECT_EQ(env.writes, 2);
}

TEST_F(FileSetTest, ExistingFilesAtCreation) {
  question::QuestionFileDef q(base());
  // Taken before both refused creations, so the comparison at the end catches a descriptor leaked
  // by either of them.
  const int fds = open_fd_count();
  // The data file exists: nothing is made and nothing is touched.
  filetest::write_file(base() + ".dat", {1, 2, 3});
  EXPECT_EQ(store_.isam_create_files(q.def()), kDataExists);
  EXPECT_EQ(q.def().data_file_no, -1);
  EXPECT_EQ(read_file(base() + ".dat"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(file_exists(base() + ".idx"));
  // Only the index file exists: the data file is made, the index creation fails, and the new
  // data file is removed again.
  ::unlink((base() + ".dat").c_str());
  filetest::write_file(base() + ".idx", {4, 5});
  EXPECT_EQ(store_.isam_create_files(q.def()), kIndexExists);
  EXPECT_EQ(q.def().data_file_no, -1);
  EXPECT_FALSE(file_exists(base() + ".dat"));
  EXPECT_EQ(read_file(base() + ".idx"), (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(open_fd_count(), fds);
  // The second attempt got as far as making a data file, so its slot has to be given back along
  // with the file.
  EXPECT_EQ(store_.slot(0).state, SlotState::kFree);
}

TEST_F(FileSetTest, NamesWithTheContainerMarkAreRefused) {
  // The mark sits in a directory name, not in the file's own name, so the check has to cover the
  // whole path. The directory really exists, which rules out a missing path as the cause.
  const std::string marked = dir_.path() + "/a!b";
  ASSERT_EQ(::mkdir(marked.c_str(), 0700), 0);
  question::QuestionFileDef q(marked + "/derira");
  EXPECT_EQ(store_.isam_create_files(q.def()), kContainerName);
  EXPECT_FALSE(file_exists(marked + "/derira.dat"));
  // A merely missing file would give kOpenFailed; this code shows that the name is refused on
  // opening too.
  EXPECT_EQ(store_.isam_open_files(q.def()), kContainerName);
  EXPECT_EQ(q.def().data_file_no, -1);
}

TEST_F(FileSetTest, LongBaseNamesAreCutToFit) {
  struct Case {
    size_t base_length;
    // Names stop at 254 characters: 250 + 4 just fits, 251 and above lose the end of the base, and
    // 10 + 4 stays whole. The extension is always kept in these cases.
    size_t name_length;
  } cases[] = {{250, 254}, {251, 254}, {252, 254}, {300, 254}, {10, 14}};
  for (const Case& c : cases) {
    EXPECT_EQ(Store::file_name(std::string(c.base_length, 'b'), ".dat").size(), c.name_length)
        << c.base_length;
  }
  // An extension of blanks adds nothing to the name.
  EXPECT_EQ(Store::file_name("abc", "    "), "abc");

  // A real file set whose base is 252 characters long: both files carry the base cut by 2.
  std::string base = dir_.path() + "/";
  // Pads the path to exactly 252 characters, which requires the temporary directory's own path to
  // be shorter than that.
  base += std::string(252 - base.size(), 'q');
  ASSERT_EQ(base.size(), 252u);
  question::QuestionFileDef q(base);
  ASSERT_EQ(store_.isam_create_files(q.def()), 0);
  const std::string cut = base.substr(0, 250);
  EXPECT_TRUE(file_exists(cut + ".dat"));
  EXPECT_TRUE(file_exists(cut + ".idx"));
  // 254 characters plus a terminating NUL make 255.
  EXPECT_EQ(store_.slot(0).name.size() + 1, 255u);
  EXPECT_EQ(store_.isam_close_files(q.def()), 0);
  // The definition is reused after the close, so opening must shorten the name just as creation
  // did to find the files.
  EXPECT_EQ(store_.isam_open_files(q.def()), 0);
}

TEST_F(FileSetTest, UnwritableDirectoryMakesNothing) {
  // Mode 0500 allows listing and entering the directory but not adding files to it.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0500), 0);
  const std::string probe = dir_.file("probe");
  // Permission bits do not bind a privileged user such as root, so the test tries a real write and
  // skips itself if that works.
  if (FILE* f = fopen(probe.c_str(), "w")) {
    fclose(f);
    ::unlink(probe.c_str());
    GTEST_SKIP() << "this user can write to a read-only directory";
  }
  question::QuestionFileDef q(base());
  const int fds = open_fd_count();
  EXPECT_EQ(store_.isam_create_files(q.def()), kDataCreateFailed);
  EXPECT_NE(store_.last_errno(), 0);
  EXPECT_EQ(q.def().data_file_no, -1);
  EXPECT_EQ(open_fd_count(), fds);
  EXPECT_FALSE(file_exists(base() + ".dat"));
}

TEST_F(FileSetTest, FullDiskDuringCreationRemovesBothFiles) {
  // Fails the n-th write for every n up to the last one creation makes.
  for (long n = 0; n < 40; ++n) {
    FaultEnv env;
    env.writes_before_failure = n;
    // Odd n leaves half of the failing write on disk, even n fails with ENOSPC; both must come
    // back as kShortWrite.
    env.short_writes = (n % 2) == 1;
    StoreImpl s(&env);
    ASSERT_EQ(s.isam_init(6, 4, 4), 0);
    question::QuestionFileDef q(base());
    const int fds = open_fd_count();
    const int16_t r = s.isam_create_files(q.def());
    if (r == 0) {
      // The first success ends the loop. Requiring n to be at least 8 makes sure that at least
      // eight different failure points were tried before it.
      EXPECT_GE(n, 8) << "creation needs more writes than that";
      EXPECT_EQ(s.isam_close_files(q.def()), 0);
      break;
    }
    EXPECT_EQ(r, kShortWrite) << n;
    EXPECT_EQ(q.def().data_file_no, -1);
    EXPECT_EQ(open_fd_count(), fds) << n;
    EXPECT_FALSE(file_exists(base() + ".dat")) << n;
    EXPECT_FALSE(file_exists(base() + ".idx")) << n;
  }
}

TEST_F(FileSetTest, MissingIndexFileLeavesNothingOpen) {
  question::QuestionFileDef q(base());
  make_file_set(store_, q);
  ::unlink((base() + ".idx").c_str());
  // Counted after make_file_set has closed everything, so whatever the failed open leaves behind
  // shows up as a difference.
  const int fds = open_fd_count();
  EXPECT_EQ(store_.isam_open_files(q.def()), kOpenFailed);
  EXPECT_EQ(q.def().data_file_no, -1);
  EXPECT_EQ(open_fd_count(), fds);
  EXPECT_EQ(store_.slot(0).state, SlotState::kFree);
}

TEST_F(FileSetTest, TwoStoresShareTheFileSet) {
  question::QuestionFileDef q(base());
  make_file_set(store_, q);
  StoreImpl other;
  ASSERT_EQ(other.isam_init(6, 4, 4), 0);
  question::QuestionFileDef q2(base());
  ASSERT_EQ(store_.isam_open_files(q.def()), 0);
  ASSERT_EQ(other.isam_open_files(q2.def()), 0);
  // Slot numbers belong to each store, so the second one also starts at 0 although the first has
  // the same files open.
  EXPECT_EQ(q2.def().data_file_no, 0);
  EXPECT_EQ(store_.isam_shutdown(), 0);
  // Read after the first store has shut down: the second store's slot must still hold its header,
  // with the end offset of a new data file, 2334.
  EXPECT_EQ(other.header(0).logical_end, 2334u);
}

}  // namespace
}  // namespace store
