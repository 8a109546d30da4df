// Taking space at the end of a data file, resource records, and the store's initialisation.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "question/file_set.h"
#include "store/internal/store_impl.h"
#include "store/tests/file_set_helpers.h"

namespace store {
namespace {

using filetest::FaultEnv;
using filetest::peek;
using filetest::read_file;

// The limit falls on the slots, not on the files asked for: the store adds three slots of its own,
// so 297 files give 300 slots and pass, while 298 would need 301 and get the error for the
// reserved ones.
TEST(StoreInit, Limits) {
  struct Case {
    int buffers, files, sectors;
    int16_t error;
  } cases[] = {
      {6, 301, 4, kTooManyFiles},
      {6, -1, 4, kTooManyFiles},
      {6, 298, 4, kTooManyFilesReserved},
      {6, 4, 0, kBadNodeSectors},
      {6, 4, 512, kBadNodeSectors},
      {6, 297, 4, kOk},
      {0, 0, 1, kOk},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh store, because a second isam_init on an initialised one returns
    // kAlreadyInitialised whatever its arguments.
    StoreImpl s;
    EXPECT_EQ(s.isam_init(c.buffers, c.files, c.sectors), c.error) << c.files << " " << c.sectors;
    if (c.error == kOk) {
      EXPECT_EQ(s.slot_count(), c.files + 3);
    }
  }
  StoreImpl s;
  ASSERT_EQ(s.isam_init(6, 4, 4), 0);
  // Four sectors make a node of 512 bytes, 128 bytes to the sector, and the pool's buffers hold
  // one node each.
  EXPECT_EQ(s.node_size(), 512);
  EXPECT_EQ(s.node_pool().buffer_count(), 6u);
  EXPECT_EQ(s.node_pool().buffer_size(), 512u);
  EXPECT_EQ(s.isam_init(6, 4, 4), kAlreadyInitialised);
  EXPECT_EQ(s.isam_shutdown(), 0);
  EXPECT_EQ(s.isam_shutdown(), kNotInitialised);
}

class SpaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(store_.isam_init(6, 4, 4), 0); }
  std::string path(const char* name) const { return dir_.file(name); }
  // Declared before store_, so it is destroyed after it: the store is gone before the directory
  // its files live in.
  filetest::TempDir dir_;
  StoreImpl store_;
};

// A new data file is 256 bytes long. A block takes its data length plus a ten-byte header: the
// first fills 256 to 277 (12 + 10 = 22), the second starts at 278 and takes 110.
TEST_F(SpaceTest, AppendedBlockIsRecordLengthPlusTen) {
  ASSERT_EQ(store_.create_data_file(0, path("a.dat"), 12, 0, 4), 0);
  EXPECT_EQ(read_file(path("a.dat")).size(), 256u);
  uint32_t pos = 0;
  ASSERT_EQ(store_.allocate_block(0, 12, &pos), 0);
  EXPECT_EQ(pos, 256u);
  ASSERT_EQ(store_.allocate_block(0, 100, &pos), 0);
  EXPECT_EQ(pos, 278u);
  const std::vector<uint8_t> b = read_file(path("a.dat"));
  // The second block's header, and zeros for the data not written yet: the file holds every
  // byte its header claims, even before the record is written (or on a full disk, never).
  ASSERT_EQ(b.size(), 278u + 110);
  // The second block's data starts behind its header, at 278 + 10 = 288.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 288, b.end()), std::vector<uint8_t>(100, 0));
  EXPECT_EQ(peek(path("a.dat"), 256, 2), 0xFAFAu);
  EXPECT_EQ(peek(path("a.dat"), 258, 4), 22u);
  EXPECT_EQ(peek(path("a.dat"), 262, 4), 0u);
  EXPECT_EQ(peek(path("a.dat"), 280, 4), 110u);
  // Both ends are the offset of the last byte, not a size: 278 + 110 - 1 = 387 in a file of 388
  // bytes.
  EXPECT_EQ(peek(path("a.dat"), 8, 4), 387u);        // logical_end
  EXPECT_EQ(peek(path("a.dat"), 0, 4), 387u);        // physical_end
  EXPECT_EQ(peek(path("a.dat"), 20, 4), 2u);         // serial_counter
  EXPECT_EQ(store_.lock_table().block_count(), 2u);  // held until the caller lets them go
}

TEST_F(SpaceTest, AllocationErrors) {
  ASSERT_EQ(store_.create_data_file(0, path("a.dat"), 12, 0, 4), 0);
  ASSERT_EQ(store_.create_index_file(1, path("a.idx"), 12, 0, 0, 0, 0, 0), 0);
  // Set to a value no call here returns, so the zero below shows that a refused allocation clears
  // it.
  uint32_t pos = 7;
  EXPECT_EQ(store_.allocate_block(1, 12, &pos), kNotVariableLength);
  EXPECT_EQ(pos, 0u);
  // The smallest length that overflows: with the ten header bytes it makes exactly 2^32, which 32
  // bits hold as 0.
  EXPECT_EQ(store_.allocate_block(0, 0xFFFFFFF6u, &pos), kLengthOverflow);
  store_.header(0).serial_counter = 0xFFFFFFFF;
  ASSERT_EQ(store_.write_header_rest(0), 0);
  EXPECT_EQ(store_.allocate_block(0, 12, &pos), kSerialWrapped);
  // The refused block took no space: 255 is still the last byte of the 256-byte file.
  EXPECT_EQ(store_.header(0).logical_end, 255u);
  store_.header(0).logical_end = 0xFFFFFFF0;
  // The new end would be 0xFFFFFFF0 + 0x10, one past the largest 32-bit offset. With 0x0F it is
  // exactly 0xFFFFFFFF and passes, and the position returned is the byte behind the old end.
  EXPECT_EQ(store_.extend_file(0, 0x10, &pos), kFileTooLarge);
  EXPECT_EQ(store_.header(0).logical_end, 0xFFFFFFF0u);
  EXPECT_EQ(store_.extend_file(0, 0x0F, &pos), 0);
  EXPECT_EQ(pos, 0xFFFFFFF1u);
}

TEST_F(SpaceTest, ExtensionSizeGrowsTheFileAhead) {
  ASSERT_EQ(store_.create_data_file(0, path("a.dat"), 12, 1024, 4), 0);
  uint32_t pos = 0;
  ASSERT_EQ(store_.allocate_block(0, 12, &pos), 0);
  EXPECT_EQ(store_.header(0).physical_end, 1023u);
  EXPECT_EQ(store_.header(0).logical_end, 277u);
  const std::vector<uint8_t> b = read_file(path("a.dat"));
  ASSERT_EQ(b.size(), 1024u);
  // The space taken ahead is filled with 0xFF from the end of the block's header (256 + 10) on, so
  // the 12 data bytes not written yet read 0xFF here, not zero.
  for (size_t i = 266; i < b.size(); ++i) ASSERT_EQ(b[i], 0xFF) << i;
  // A request larger than the extension grows exactly.
  ASSERT_EQ(store_.allocate_block(0, 2000, &pos), 0);
  // The block needs 2010 bytes from 278 on, so both ends come to 2287.
  EXPECT_EQ(store_.header(0).physical_end, store_.header(0).logical_end);
}

// A shared file set whose data file another store may be growing.
class SharedSpaceTest : public SpaceTest {
 protected:
  // The set is created and closed again, so each test opens it itself, with its own Env or from
  // two stores.
  void SetUp() override {
    SpaceTest::SetUp();
    ASSERT_EQ(store_.isam_create_files(q_.def()), 0);
    ASSERT_EQ(store_.isam_close_files(q_.def()), 0);
  }
  question::QuestionFileDef q_{dir_.file("derira")};
};

TEST_F(SharedSpaceTest, RefusedLocksChangeNothing) {
  struct Case {
    const char* what;
    bool refuse_header;
    int16_t error;
  } cases[] = {{"header lock", true, kHeaderLockRefused},
               {"block lock", false, kRecordLockRefused}};
  for (const Case& c : cases) {
    FaultEnv env;
    // The hook returns true to refuse. The first case refuses only the lock at 0x0400000C, the
    // header's; the second grants that one and refuses the others, so the allocation fails later,
    // with the header lock already held.
    env.refuse_lock = [&](uint64_t offset) { return (offset == 0x0400000C) == c.refuse_header; };
    StoreImpl s(&env);
    ASSERT_EQ(s.isam_init(6, 4, 4), 0);
    ASSERT_EQ(s.isam_open_files(q_.def()), 0);
    const std::vector<uint8_t> before = read_file(path("derira.dat"));
    const FileHeader header = s.header(0);
    uint32_t pos = 1;
    EXPECT_EQ(s.allocate_block(0, 12, &pos), c.error) << c.what;
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(read_file(path("derira.dat")), before) << c.what;
    EXPECT_EQ(s.header(0), header) << c.what;
    // In the second case this shows that the header lock already taken was given back.
    EXPECT_EQ(s.slot(0).lock_count, 0) << c.what;
    EXPECT_TRUE(s.lock_table().empty());
  }
}

TEST_F(SharedSpaceTest, TwoStoresAppendBehindEachOther) {
  StoreImpl other;
  question::QuestionFileDef q2(dir_.file("derira"));
  ASSERT_EQ(other.isam_init(6, 4, 4), 0);
  ASSERT_EQ(store_.isam_open_files(q_.def()), 0);
  ASSERT_EQ(other.isam_open_files(q2.def()), 0);
  uint32_t a = 0, b = 0;
  ASSERT_EQ(store_.allocate_block(0, 12, &a), 0);
  ASSERT_EQ(other.allocate_block(0, 12, &b), 0);  // its header copy is stale until it re-reads
  // The second block starts right behind the first one's 22 bytes: 2335 + 22 = 2357. A store
  // working from its stale header would have returned 2335 again and overwritten it.
  EXPECT_EQ(a, 2335u);
  EXPECT_EQ(b, 2357u);
  EXPECT_EQ(peek(path("derira.dat"), 20, 4), 4u);
}

TEST_F(SharedSpaceTest, SharedFilesRefuseResourceChanges) {
  ASSERT_EQ(store_.isam_open_files(q_.def()), 0);
  const uint8_t item[9] = {0, 0, 0, 0, 9, 0, 0, 0, 0};
  EXPECT_EQ(store_.add_resource(0, item, sizeof item), kResourceShared);
  // Cleared in memory, so the call meets the check for shared files rather than answering
  // kAnchorExists.
  store_.header(0).resource_anchor = 0;
  EXPECT_EQ(store_.create_resource_anchor(0), kAnchorShared);
}

TEST_F(SpaceTest, ResourceChain) {
  ASSERT_EQ(store_.create_data_file(0, path("a.dat"), 12, 0, 4), 0);
  ASSERT_EQ(store_.create_index_file(1, path("a.idx"), 12, 0, 0, 0, 0, 0), 0);
  FoundResource f;
  EXPECT_EQ(store_.find_resource(0, 0, 0, nullptr, 0, &f), kNoResources);
  // Byte 4 is the number the chain is sorted by and searched for, here 5; the item's last two
  // bytes are 'a' and 'b'.
  const uint8_t item[12] = {0, 0, 0, 0, 5, 0, 0, 0, 'x', 0, 'a', 'b'};
  EXPECT_EQ(store_.add_resource(0, item, sizeof item), kNoResources);
  ASSERT_EQ(store_.create_resource_anchor(0), 0);
  EXPECT_EQ(store_.create_resource_anchor(0), kAnchorExists);
  ASSERT_EQ(store_.create_resource_anchor(1), 0);
  // In the index file the anchor fills a whole 512-byte node, 512 to 1023, and uses no serial
  // number.
  EXPECT_EQ(store_.header(1).logical_end, 1023u);
  EXPECT_EQ(store_.header(1).serial_counter, 0u);

  // Added out of order, the chain stays sorted: anchor (0,0) -> (0,3) -> (0,5) -> anchor.
  ASSERT_EQ(store_.add_resource(0, item, sizeof item), 0);  // (0,5) at 287, a 34-byte block
  uint8_t item3[9] = {0, 0, 0, 0, 3, 0, 0, 0, 0};
  ASSERT_EQ(store_.add_resource(0, item3, sizeof item3), 0);  // (0,3) at 321
  EXPECT_EQ(store_.add_resource(0, item3, sizeof item3), kResourceExists);
  const std::string dat = path("a.dat");
  // In a resource block the next link is at offset 14 and the previous link at 18. The item
  // follows at 22, which makes the 12-byte item's block 34 bytes long.
  EXPECT_EQ(peek(dat, 256 + 14, 4), 321u);  // anchor next
  EXPECT_EQ(peek(dat, 256 + 18, 4), 287u);  // anchor prev
  EXPECT_EQ(peek(dat, 321 + 14, 4), 287u);
  EXPECT_EQ(peek(dat, 321 + 18, 4), 256u);
  EXPECT_EQ(peek(dat, 287 + 14, 4), 256u);
  EXPECT_EQ(peek(dat, 287 + 18, 4), 321u);
  EXPECT_EQ(peek(dat, 287 + 2, 4), 34u);

  uint8_t buf[12] = {};
  EXPECT_EQ(store_.find_resource(0, 0, 5, buf, sizeof buf, &f), 0);
  EXPECT_EQ(f.position, 287u);
  EXPECT_EQ(buf[11], 'b');
  EXPECT_EQ(store_.find_resource(0, 0, 5, buf, 4, &f), kResourcePartial);
  EXPECT_EQ(f.copied, 4u);
  // Number 4 falls in the gap between 3 and 5, and (1,0) sorts behind the last resource.
  EXPECT_EQ(store_.find_resource(0, 0, 4, buf, sizeof buf, &f), kResourceNotFound);
  EXPECT_EQ(store_.find_resource(0, 1, 0, buf, sizeof buf, &f), kResourceNotFound);

  // In the index file a resource takes whole nodes.
  ASSERT_EQ(store_.add_resource(1, item3, sizeof item3), 0);
  EXPECT_EQ(peek(path("a.idx"), 1024 + 2, 4), 512u);
  EXPECT_EQ(store_.header(1).logical_end, 1535u);

  // A damaged chain is reported, not followed for ever.
  ASSERT_EQ(store_.write_at(0, 321 + 14, "\x41\x01\x00\x00", 4), kOk);  // (0,3) points at itself
  EXPECT_EQ(store_.find_resource(0, 0, 4, buf, sizeof buf, &f), kNotResource);
  ASSERT_EQ(store_.write_at(0, 256, "\x00\x00", 2), kOk);
  EXPECT_EQ(store_.find_resource(0, 0, 4, buf, sizeof buf, &f), kNotResource);
}

}  // namespace
}  // namespace store
