// Reading through a file's mapping: it sees what another descriptor writes and how far the file
// has grown, and a file shortened behind its back is an error, never a SIGBUS.

#include "store/internal/file_map.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "store/errors.h"
#include "store/tests/file_set_helpers.h"
#include "store/tests/record_helpers.h"

namespace store {
namespace {

using filetest::TempDir;

TEST(FileMap, SeesOtherWritesAndGrowthAndRefusesWhatIsBeyondTheEnd) {
  TempDir dir;
  const std::string path = dir.file("f");
  filetest::write_file(path, std::vector<uint8_t>(3000, 'a'));
  const int fd = ::open(path.c_str(), O_RDWR);
  const int other = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_GE(other, 0);

  FileMap map;
  map.attach(default_env(), fd);
  ASSERT_TRUE(map.active());
  char got[4] = {};
  ASSERT_TRUE(map.read(2996, got, 4));
  EXPECT_EQ(std::string(got, 4), "aaaa");

  // Another descriptor (as another copy would) changes bytes and grows the file.
  ASSERT_EQ(::pwrite(other, "bcde", 4, 10), 4);
  ASSERT_EQ(::pwrite(other, "wxyz", 4, 9000), 4);
  ASSERT_TRUE(map.read(10, got, 4));
  EXPECT_EQ(std::string(got, 4), "bcde");
  ASSERT_TRUE(map.read(9000, got, 4));
  EXPECT_EQ(std::string(got, 4), "wxyz");
  // Beyond the end, also by one byte: the caller must read with pread.
  EXPECT_FALSE(map.read(9001, got, 4));
  EXPECT_FALSE(map.read(FileMap::kReserve - 2, got, 4));
  EXPECT_TRUE(map.active());

  // Shortened behind the mapping's back: the copy meets pages beyond the end.
  ASSERT_EQ(::ftruncate(other, 100), 0);
  EXPECT_FALSE(map.read(8000, got, 4));
  EXPECT_FALSE(map.active());
  ::close(other);
  ::close(fd);
}

// The store tells its Env of every read it serves from a mapping, so an Env that counts sees
// the same reads whether the files are mapped or not.
TEST(FileMap, EveryReadReachesTheEnvMappedOrNot) {
  long reads[2] = {};
  long mapped[2] = {};
  for (const bool map_files : {false, true}) {
    SCOPED_TRACE(map_files ? "mapped" : "pread");
    TempDir dir;
    rectest::Copy copy(dir, true, 6, map_files);
    for (int32_t n = 1; n <= 60; ++n)
      ASSERT_EQ(copy.add("TEST101", n, std::string(static_cast<size_t>(n), 'q')), 0);
    ASSERT_EQ(copy.numbers("TEST101").size(), 60u);
    ASSERT_EQ(copy.select("TEST101", 30), 0);
    ASSERT_EQ(copy.store().isam_delete_vrecord(0), 0);
    reads[map_files] = copy.env().preads + copy.env().mapped_reads;
    mapped[map_files] = copy.env().mapped_reads;
  }
  EXPECT_EQ(mapped[false], 0);
  EXPECT_GT(mapped[true], 0);
  EXPECT_EQ(reads[false], reads[true]);
}

// A copy of the program whose files are cut short by something else while it runs gets errors
// from its reads, through the mapping and through pread alike (the bytes of a last page beyond
// the new end read as zeros through the mapping: an empty branch node is damage, not a stop),
// and walking, re-reading and adding never bring the process down.
TEST(FileMap, FilesCutShortUnderARunningCopyGiveErrors) {
  for (const bool map_files : {true, false}) {
    SCOPED_TRACE(map_files ? "mapped" : "pread");
    TempDir dir;
    rectest::Copy copy(dir, true, 6, map_files);
    for (int32_t n = 1; n <= 120; ++n) ASSERT_EQ(copy.add("TEST101", n, std::string(200, 'q')), 0);
    ASSERT_EQ(copy.numbers("TEST101").size(), 120u);

    filetest::truncate_file(copy.data_path(), 4096);
    filetest::truncate_file(copy.index_path(), 1024);
    const std::vector<uint8_t> target = rectest::class_target("TEST101");
    std::vector<uint8_t> fixed(12);
    std::vector<uint8_t> record(2036);
    StoreImpl& s = copy.store();
    int16_t e = s.isam_first_in_set(1, target.data(), fixed.data(), 8);
    for (int steps = 0; e == kOk && steps < 200; ++steps) {
      // Reads into the cut-off part fail; whichever do, the process must stay up.
      (void)s.isam_reread_vrecord(0, record.data(), static_cast<int32_t>(record.size()));
      e = s.isam_next_in_set(1, fixed.data());
    }
    EXPECT_NE(e, kOk);
    EXPECT_NE(copy.add("TEST101", 500, "after"), kOk);
  }
}

}  // namespace
}  // namespace store
