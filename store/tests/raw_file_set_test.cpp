// The raw reader against bytes written by hand, through an Env that keeps the files in memory
// and can cut reads short or fail them: reads never leave the file, each step of the data
// file's chain and each node read says what stopped it, and the leaf walk of a damaged tree
// ends at the damage with what it found before.

#include "store/raw_file_set.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/tests/hand_tree_helpers.h"
#include "store/tree_check.h"
#include "store/tree_format.h"

namespace store {
namespace {

using handtest::HandTree;

// Files in memory. A descriptor names a path, so a file changed after open is read as it is
// now. Counts what a reader must never ask for.
class BytesEnv : public Env {
 public:
  // The paths that exist for the reader. A test changes an entry directly to grow, cut or damage a
  // file, and the next pread or file_size on an open descriptor sees the change.
  std::map<std::string, std::vector<uint8_t>> files;
  size_t max_read = std::numeric_limits<size_t>::max();       // the most bytes one pread returns
  uint64_t fail_from = std::numeric_limits<uint64_t>::max();  // preads from here on fail (EIO)
  bool fail_size = false;                                     // file_size fails (EIO)
  int writes = 0, locks = 0, read_write_opens = 0, creates = 0, unlinks = 0;

  // A write-mode open still succeeds and is only counted, so a test learns of it from
  // read_write_opens and not from a failed open.
  int open(const char* path, Access access) override {
    if (files.count(path) == 0) return fail(ENOENT);
    if (access != Access::kReadOnly) ++read_write_opens;
    fds_[next_fd_] = path;
    return next_fd_++;
  }
  int create_new(const char*) override {
    ++creates;
    return fail(EACCES);
  }
  ssize_t pread(int fd, void* buf, size_t len, uint64_t offset) override {
    const std::vector<uint8_t>& f = files.at(fds_.at(fd));
    // Only the offset at which a call starts is compared, so a pread that begins below fail_from
    // succeeds even when it runs across it. The check comes before the end-of-file check, so with
    // fail_from at 0 even a read past the end reports EIO.
    if (offset >= fail_from) return fail(EIO);
    if (offset >= f.size()) return 0;
    // The offset is below the file's size here, so the subtraction cannot wrap and the copy stays
    // inside the vector.
    const size_t n = std::min({len, max_read, static_cast<size_t>(f.size() - offset)});
    std::memcpy(buf, f.data() + offset, n);
    return static_cast<ssize_t>(n);
  }
  ssize_t pwrite(int, const void*, size_t, uint64_t) override {
    ++writes;
    return fail(EACCES);
  }
  int close(int fd) override { return fds_.erase(fd) == 1 ? 0 : fail(EBADF); }
  int unlink(const char*) override {
    ++unlinks;
    return fail(EACCES);
  }
  bool ofd_lock(int, uint64_t, uint64_t, bool) override {
    ++locks;
    return false;
  }
  int64_t file_size(int fd) override {
    if (fail_size) return fail(EIO);
    return static_cast<int64_t>(files.at(fds_.at(fd)).size());
  }
  void retry_pause() override {}

 private:
  // Sets errno the way a failed system call does; the -1 widens to ssize_t or int64_t in the
  // callers that return those.
  static int fail(int error) {
    errno = error;
    return -1;
  }
  std::map<int, std::string> fds_;
  // Numbers are handed out once and never reused, so a descriptor used after its close makes
  // fds_.at throw instead of reaching another file.
  int next_fd_ = 3;
};

// Each byte holds the low 8 bits of its own index, so a read can be checked against its position
// alone. Past 255 the values start again: byte 256 holds 0.
std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

TEST(RawFile, ReadsNothingOutsideTheFile) {
  BytesEnv env;
  env.files["f"] = counting_bytes(10);
  RawFile f(env, "f");
  ASSERT_TRUE(f.open());
  ASSERT_EQ(f.size(), 10u);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t position, length;
    bool inside;
  };
  // An empty range at the very end, 10 + 0, is inside. The large values defeat a plain sum: kMax -
  // 3 + 8 wraps to 4, which is below the size of 10, so has() must not rely on position + length.
  const Case cases[] = {
      {0, 10, true}, {9, 1, true},     {10, 0, true},    {0, 11, false},       {10, 1, false},
      {5, 6, false}, {kMax, 1, false}, {1, kMax, false}, {kMax - 3, 8, false},  // wraps around to a
                                                                                // small end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + " + " + std::to_string(c.length));
    EXPECT_EQ(f.has(c.position, c.length), c.inside);
    // buf holds 16 bytes, so a longer case tests has() alone. The wrapped cases of length 1 and 8
    // still go through read().
    if (c.length > 16) continue;
    uint8_t buf[16] = {};
    EXPECT_EQ(f.read(c.position, buf, static_cast<size_t>(c.length)), c.inside);
    if (c.inside && c.length > 0) {
      EXPECT_EQ(buf[0], c.position);
    }
  }
}

TEST(RawFile, ShortReadsAreContinuedAndFailedOnesReported) {
  BytesEnv env;
  env.files["f"] = counting_bytes(300);
  RawFile f(env, "f");
  ASSERT_TRUE(f.open());
  // At most 7 bytes come back per call, so the 200 bytes need at least 29 calls: 28 full ones make
  // 196, and one more brings the last 4.
  env.max_read = 7;
  std::vector<uint8_t> buf(200);
  ASSERT_TRUE(f.read(50, buf.data(), buf.size()));
  for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], static_cast<uint8_t>(50 + i)) << i;

  // The cap of 7 is still set, which is what puts the failure in the middle. Pieces that start at
  // 50, 57 and so on up to 113 succeed, and the one at 120 gets EIO. A single uncapped read from
  // 50 would not fail.
  env.fail_from = 120;  // inside the read, after some of it was read
  EXPECT_FALSE(f.read(50, buf.data(), buf.size()));
  env.fail_from = std::numeric_limits<uint64_t>::max();

  // Cut after the open: the size taken at open still admits the read, the file ends it.
  env.files["f"].resize(100);
  // Bytes 50 to 99 arrive, then pread at 100 returns 0. The reader has to take that 0 as a
  // failure, since asking again would go on forever.
  EXPECT_FALSE(f.read(50, buf.data(), buf.size()));
}

TEST(RawFile, OpenSaysWhichStepFailed) {
  BytesEnv env;
  env.files["f"] = counting_bytes(5);
  {
    RawFile f(env, "none");
    EXPECT_FALSE(f.open());
    EXPECT_EQ(f.failure(), RawFile::OpenFailure::kOpen);
    EXPECT_EQ(f.error(), ENOENT);
    uint8_t b = 0;
    // A read after a failed open must be refused before it reaches the Env, where the lookup of a
    // descriptor that was never handed out would throw.
    EXPECT_FALSE(f.read(0, &b, 1));
  }
  {
    env.fail_size = true;
    RawFile f(env, "f");
    EXPECT_FALSE(f.open());
    EXPECT_EQ(f.failure(), RawFile::OpenFailure::kSize);
    EXPECT_EQ(f.error(), EIO);
    // With no size known the file counts as empty, so no range with bytes in it is admitted.
    EXPECT_EQ(f.size(), 0u);
    env.fail_size = false;
  }
  RawFile f(env, "f");
  EXPECT_TRUE(f.open());
  EXPECT_EQ(f.failure(), RawFile::OpenFailure::kNone);
  EXPECT_EQ(f.size(), 5u);
  // Covers all the opens above, the failed size query included, because the three readers share
  // one Env.
  EXPECT_EQ(env.read_write_opens, 0);
}

TEST(RawFile, HeaderAndResourceHeaderFromTheirBytes) {
  BytesEnv env;
  std::vector<uint8_t>& b = env.files["f"];
  b.assign(200, 0);
  // Header fields are stored low byte first: 0x34 and then 0x12 read as 0x1234. Each field below
  // gets a value unlike its neighbours', so a field decoded from the wrong offset shows up.
  b[8] = 0x34, b[9] = 0x12;    // logical_end 0x1234
  b[28] = 0x00, b[29] = 0x04;  // root_node 1024
  b[42] = 0x00, b[43] = 0x02;  // node_size 512
  b[58] = 1;                   // duplicates_flag
  // The fields start at bytes 0 (marker), 2 (total), 6 (length), 10 (container_id), 14 (next) and
  // 18 (prev). In next the 1 is the second byte, which gives 256.
  const uint8_t resource[22] = {0xFE, 0xFE, 40, 0, 0, 0, 9, 0,    0, 0, 7,
                                0,    0,    0,  0, 1, 0, 0, 0x80, 0, 0, 0};
  std::memcpy(b.data() + 150, resource, sizeof resource);
  RawFile f(env, "f");
  ASSERT_TRUE(f.open());
  FileHeader h;
  ASSERT_EQ(f.read_header(&h), RawFile::HeaderRead::kRead);
  EXPECT_EQ(h.logical_end, 0x1234u);
  EXPECT_EQ(h.root_node, 1024u);
  EXPECT_EQ(h.node_size, 512u);
  EXPECT_EQ(h.duplicates_flag, 1u);
  ResourceHeader r;
  ASSERT_TRUE(f.read_resource_header(150, &r));
  EXPECT_EQ(r.marker, 0xFEFEu);
  EXPECT_EQ(r.total, 40u);
  EXPECT_EQ(r.length, 9u);
  EXPECT_EQ(r.container_id, 7u);
  EXPECT_EQ(r.next, 256u);
  EXPECT_EQ(r.prev, 128u);
  EXPECT_FALSE(f.read_resource_header(179, &r));  // 21 bytes left

  env.fail_from = 0;
  EXPECT_EQ(f.read_header(&h), RawFile::HeaderRead::kFailed);
  // One byte less than the header needs. fail_from is still 0, so any pread would fail: the kShort
  // expected below shows that a short file is told apart from a failed read even then.
  env.files["short"].assign(127, 0);
  RawFile s(env, "short");
  ASSERT_TRUE(s.open());
  EXPECT_EQ(s.read_header(&h), RawFile::HeaderRead::kShort);
}

TEST(RawFile, EachStepOfTheBlockChainSaysWhatStopsIt) {
  using Step = RawFile::ChainStep;
  struct Case {
    const char* name;
    std::vector<uint8_t> block;  // the bytes at 256, the end of the file behind them
    uint64_t end;                // the chain's end
    Step step;
    uint16_t marker;
    uint32_t total;
  };
  // The chain's end is exclusive here: from 256, a total of 144 reaches exactly 400 and is
  // accepted, while 145 reaches 401 and is past the end.
  const Case cases[] = {
      {"an active block", {0xFA, 0xFA, 30, 0, 0, 0, 12, 0, 0, 0}, 400, Step::kBlock, 0xFAFA, 30},
      {"a block that ends the chain",
       {0xFD, 0xFD, 144, 0, 0, 0, 0, 0, 0, 0},
       400,
       Step::kBlock,
       0xFDFD,
       144},
      {"one byte past the end",
       {0xBF, 0xFB, 145, 0, 0, 0, 0, 1, 0, 0},
       400,
       Step::kPastEnd,
       0xFBBF,
       145},
      {"block_total of 9", {0xFE, 0xFE, 9, 0, 0, 0, 0, 0, 0, 0}, 400, Step::kTooSmall, 0xFEFE, 9},
      {"an unknown marker",
       {0xFA, 0xFB, 30, 0, 0, 0, 0, 0, 0, 0},
       400,
       Step::kUnknownMarker,
       0xFBFA,
       30},
      {"a header cut short", {0xFA, 0xFA, 30, 0, 0, 0, 12, 0, 0}, 400, Step::kBeyondFile, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BytesEnv env;
    env.files["dat"].assign(256, 0);
    // The file stops right behind the header bytes, at 266 for a full header. A block is therefore
    // accepted on its header alone, without its contents being in the file.
    env.files["dat"].insert(env.files["dat"].end(), c.block.begin(), c.block.end());
    RawFile f(env, "dat");
    ASSERT_TRUE(f.open());
    BlockHeader b;
    EXPECT_EQ(f.read_chain_block(256, c.end, &b), c.step);
    // With the header cut short nothing was decoded, so there are no fields to compare. In the
    // other refusals marker and total are still filled in, which lets a caller report what it
    // found.
    if (c.step != Step::kBeyondFile) {
      EXPECT_EQ(b.marker, c.marker);
      EXPECT_EQ(b.total, c.total);
      env.fail_from = 256;
      // The same bytes now give kFailed whatever they hold, so a read error is not mistaken for a
      // bad block.
      EXPECT_EQ(f.read_chain_block(256, c.end, &b), Step::kFailed);
    }
  }
}

// Capacities of the node shapes in the files, worked out by hand from the node layout.
TEST(TreeFormat, CapacitiesOfEachNodeShape) {
  struct Case {
    uint32_t node_size, key_length;
    bool duplicates;
    uint32_t branch, leaf, limit;
  };
  const Case cases[] = {
      {512, 12, false, 494, 468, 128},  // the question index: 30 entries of 16, less a key
      {256, 12, true, 238, 216, 64},    // the free-space index: 19 keys of 12, less one
      {128, 12, true, 110, 96, 32},     // the same with the smaller nodes
      {128, 12, false, 110, 84, 32},
      {512, 13, false, 494, 480, 128},  // a key of 12 bytes and a type byte
      {30, 12, false, 12, 0, 7},        // not one whole entry
      {30, 12, true, 12, 0, 7},         // room for the high key alone
      {18, 12, false, 0, 0, 4},         // no key area at all
      {512, 0, false, 494, 0, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.node_size) + "-byte nodes, " + std::to_string(c.key_length) +
                 "-byte keys" + (c.duplicates ? ", duplicates" : ""));
    // Each row's branch capacity is the node size less 18 bytes: 512 gives 494, and 18 leaves 0.
    EXPECT_EQ(branch_capacity_for(c.node_size), c.branch);
    // The whole entries that fit in those bytes, less one key. Without duplicates an entry is the
    // key plus 4 bytes: 13-byte keys make entries of 17, 29 of them fill 493 of 494 bytes, and 493
    // - 13 = 480. With duplicates the key counts alone: 9 * 12 - 12 = 96 for 128-byte nodes. Where
    // not one entry fits the result is 0, not a wrapped difference.
    EXPECT_EQ(leaf_capacity_for(c.node_size, c.key_length, c.duplicates), c.leaf);
    // A quarter of the node size, rounded down: 30 gives 7.
    EXPECT_EQ(entry_limit_for(c.node_size), c.limit);
  }
  EXPECT_EQ(space_node_size(512), 256);
  EXPECT_EQ(space_node_size(128), 128);
  EXPECT_EQ(first_block_position(128), 128u);
  EXPECT_EQ(first_block_position(256), 256u);
  // A header with node size 0 still gets a usable start position.
  EXPECT_EQ(first_block_position(0), 256u);
}

TEST(RawTree, ParametersAndSpaceKeysFromTheirBytes) {
  BytesEnv env;
  HandTree t(1);
  std::vector<uint8_t> b = t.bytes();
  b[58] = 1;  // duplicates_flag
  b[70] = 3;  // member_number
  env.files["idx"] = b;
  RawFile f(env, "idx");
  ASSERT_TRUE(f.open());
  FileHeader h;
  ASSERT_EQ(f.read_header(&h), RawFile::HeaderRead::kRead);
  const TreeParams p = tree_params(h);
  EXPECT_EQ(p.node_size, 128u);
  EXPECT_EQ(p.key_length, 12u);
  // The flag set above does not change this value: leaf_capacity_for would give 96 for this shape
  // with duplicates, as the table in the capacity test shows.
  EXPECT_EQ(p.leaf_capacity, 84u);
  EXPECT_EQ(p.branch_capacity, 110u);
  EXPECT_EQ(p.leaf_entry_limit, 32u);
  EXPECT_TRUE(p.duplicates);
  EXPECT_EQ(p.member_number, 3u);

  // Key fields are stored high byte first, unlike the header fields: 0x01 0x2C is 300 and 0x10
  // 0x00 is 4096. In this order a plain byte comparison sorts keys by number.
  const uint8_t key[12] = {0, 0, 0, 5, 0, 0, 1, 0x2C, 0, 0, 0x10, 0};
  const SpaceKeyFields k = decode_space_key(key);
  EXPECT_EQ(k.container_id, 5u);
  EXPECT_EQ(k.block_total, 300u);
  EXPECT_EQ(k.position, 4096u);
}

class RawTreeTest : public ::testing::Test {
 protected:
  // Reads `bytes` as the index file; the tree stays valid until the next call.
  const RawTree& tree(const std::vector<uint8_t>& bytes) {
    // The bytes must be in place before the open, because RawFile takes the size there.
    env_.files["idx"] = bytes;
    file_ = std::make_unique<RawFile>(env_, "idx");
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void.
    EXPECT_TRUE(file_->open());
    FileHeader h;
    EXPECT_EQ(file_->read_header(&h), RawFile::HeaderRead::kRead);
    tree_ = std::make_unique<RawTree>(*file_, h);
    return *tree_;
  }
  static std::vector<uint32_t> positions(const RawTree& t) {
    std::vector<uint32_t> out;
    for (const RawLeafEntry& e : t.leaf_entries()) out.push_back(e.position);
    return out;
  }

  // Members are destroyed in reverse order: the tree goes first, then the file it was built on,
  // then the Env that the file was opened through.
  BytesEnv env_;
  std::unique_ptr<RawFile> file_;
  std::unique_ptr<RawTree> tree_;
};

TEST_F(RawTreeTest, LeafEntriesLeftToRightWithTheirLeaves) {
  const RawTree& t = tree(handtest::two_leaves().bytes());
  ASSERT_TRUE(t.usable());
  const std::vector<RawLeafEntry> entries = t.leaf_entries();
  ASSERT_EQ(entries.size(), 3u);
  const uint32_t want_position[] = {1000, 1100, 1200};
  const uint32_t want_leaf[] = {256, 256, 384};
  const uint8_t want_key[] = {10, 20, 30};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].position, want_position[i]);
    EXPECT_EQ(entries[i].leaf, want_leaf[i]);
    const handtest::Key k = handtest::key(want_key[i]);
    EXPECT_EQ(entries[i].key, std::vector<uint8_t>(k.begin(), k.end()));
  }
}

TEST_F(RawTreeTest, NodeReadsSayWhyANodeCannotBeUsed) {
  using Read = RawTree::NodeRead;
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    uint32_t position;
    Read read;
  };
  // The leaf at 384 ends at 511, the tree's logical_end. Position 385 would need byte 512, and
  // setting the low byte to 0xFE lowers logical_end to 510. Cutting the file to 500 leaves
  // logical_end alone, so that read passes the kOutside check and is reported as kShort.
  const Case cases[] = {
      {"a sound leaf", [](std::vector<uint8_t>&) {}, 384, Read::kRead},
      {"position 0", [](std::vector<uint8_t>&) {}, 0, Read::kOutside},
      {"one byte over logical_end", [](std::vector<uint8_t>&) {}, 385, Read::kOutside},
      {"logical_end inside the node", [](std::vector<uint8_t>& b) { b[8] = 0xFE; }, 384,
       Read::kOutside},
      {"the file cut inside the node", [](std::vector<uint8_t>& b) { b.resize(500); }, 384,
       Read::kShort},
      {"another member", [](std::vector<uint8_t>& b) { b[384 + 16] = 1; }, 384, Read::kInvalid},
      {"node_leaf 2", [](std::vector<uint8_t>& b) { b[384 + 17] = 2; }, 384, Read::kInvalid},
      {"more entries than bytes", [](std::vector<uint8_t>& b) { b[384 + 8] = 2; }, 384,
       Read::kInvalid},
      {"an empty non-leaf node", [](std::vector<uint8_t>& b) { b[128 + 8] = b[128 + 10] = 0; }, 128,
       Read::kInvalid},
      {"a header naming no usable node", [](std::vector<uint8_t>& b) { b[54] = 20; }, 384,
       Read::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = handtest::two_leaves().bytes();
    c.damage(bytes);
    const RawTree& t = tree(bytes);
    std::vector<uint8_t> image(128);
    EXPECT_EQ(t.read_node(c.position, image.data()), c.read);
  }
}

TEST_F(RawTreeTest, LeafWalkEndsAtDamageWithTheEntriesBefore) {
  struct Case {
    const char* name;
    void (*damage)(HandTree&);
    std::vector<uint32_t> positions;
  };
  // Indexes into image are file positions, and a node's first bytes hold its link to the right,
  // low byte first: 0, 1 means 256. A link back to a visited leaf ends the walk without repeating
  // entries, and a leaf that fails its checks adds none of its own.
  const Case cases[] = {
      {"sound", [](HandTree&) {}, {1000, 1100, 1200}},
      {"the last leaf links back to the first",
       [](HandTree& t) { t.image[384] = 0, t.image[385] = 1; },
       {1000, 1100, 1200}},
      {"a leaf links to itself",
       [](HandTree& t) { t.image[256] = 0, t.image[257] = 1; },
       {1000, 1100}},
      {"the last leaf of another member", [](HandTree& t) { t.image[384 + 16] = 9; }, {1000, 1100}},
      {"a non-leaf among the leaves", [](HandTree& t) { t.image[384 + 17] = 0; }, {1000, 1100}},
      {"the last leaf beyond logical_end", [](HandTree& t) { t.logical_end = 500; }, {1000, 1100}},
      {"the root's first child 0",
       [](HandTree& t) { t.image[128 + 18] = t.image[128 + 19] = 0; },
       {}},
      {"the root its own first child",
       [](HandTree& t) { t.image[128 + 18] = 128, t.image[128 + 19] = 0; },
       {}},
      {"no root", [](HandTree& t) { t.root_node = 0; }, {}},
      {"node_size 0", [](HandTree& t) { t.node_size = 0; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandTree t = handtest::two_leaves();
    c.damage(t);
    // bytes() is called after the damage, so changed fields such as logical_end and root_node
    // reach the header that the tree is built from.
    EXPECT_EQ(positions(tree(t.bytes())), c.positions);
  }
}

// The leaf of a tree of kMaxTreeLevels levels is reached; one more level and the walk gives up.
TEST_F(RawTreeTest, LeafWalkStopsAtTheLevelLimit) {
  EXPECT_EQ(positions(tree(handtest::one_line(kMaxTreeLevels).bytes())),
            std::vector<uint32_t>{500});
  // Giving up on the way down yields no entries at all. The limit also bounds a descent whose
  // child links form a loop.
  EXPECT_TRUE(positions(tree(handtest::one_line(kMaxTreeLevels + 1).bytes())).empty());
}

// Everything the reader does, and the tree check through it, only opens read-only and reads.
TEST_F(RawTreeTest, NeverWritesNorLocks) {
  const RawTree& t = tree(handtest::two_leaves().bytes());
  (void)t.leaf_entries();
  std::vector<uint8_t> image(128);
  (void)t.read_node(256, image.data());
  // The check goes through the same Env, so the counters below cover it too. They start at zero
  // because each test gets a fresh fixture.
  EXPECT_TRUE(check_tree(t).empty());
  EXPECT_EQ(env_.writes, 0);
  EXPECT_EQ(env_.locks, 0);
  EXPECT_EQ(env_.read_write_opens, 0);
  EXPECT_EQ(env_.creates, 0);
  EXPECT_EQ(env_.unlinks, 0);
}

}  // namespace
}  // namespace store
