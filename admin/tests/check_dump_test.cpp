// drillpad-admin check and dump on real file sets: hand-damaged files (a flipped key byte, a
// broken right link, a free block missing from the free-space index, truncated files) must be
// named by check and never crash dump; dump describes a file set with a three-level index.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "admin/dump.h"
#include "admin/tests/admin_harness.h"
#include "store/env.h"

namespace {

using admin_test::Result;

// Assembles the value low byte first. The buffer starts zeroed, so a read past the end of the file
// gives 0 for the bytes it misses. The top byte is widened to uint32_t before its shift, because
// shifting a promoted int by 24 could reach the sign bit.
uint32_t peek32(const std::string& path, uint32_t offset) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(offset);
  unsigned char b[4] = {};
  f.read(reinterpret_cast<char*>(b), 4);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Opening for both input and output keeps the rest of the file; output alone would truncate it to
// the poked bytes. The stream is closed on return, so the next child process sees the change.
void poke(const std::string& path, uint32_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives the `width` low bytes of `v`, lowest first, matching what peek32 reads back. For example
// le(1543, 4) is 07 06 00 00, since 1543 is 0x0607.
std::vector<uint8_t> le(uint32_t v, int width) {
  std::vector<uint8_t> b;
  for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

// Header and node offsets the damage is aimed at.
constexpr uint32_t kEntryCount = 24, kRootNode = 28, kFirstLeaf = 72;
// These count from the start of a node, not of the file, so a node position read with peek32 is
// added first. The link is poked as 4 bytes, the two counters as 2 bytes each.
constexpr uint32_t kNodeRight = 0, kNodeEntryCount = 8, kNodeBytesUsed = 10, kKeyArea = 18;
constexpr uint32_t kIndexEntry = 16;  // record position and a 12-byte key
constexpr uint32_t kSpaceEntry = 12;  // a 12-byte space key

// Every test gets its own directory and a freshly built, checked file set, so a test may damage
// its files without affecting another. The damage table relies on the exact rows and deletes made
// here.
class CheckDumpTest : public ::testing::Test {
 protected:
  // The failing ASSERTs stop the setup early, and GoogleTest then skips the test body, so no test
  // runs on a half-built set.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    base_ = dir_.path() + "/derira";
    ASSERT_EQ(run({"create"}).status, 0);
    // Sixty questions are enough to fill more than one leaf: the cases below aim at leaves at 1024
    // and 1536. Numbers 1 to 4 stay undeleted, which keeps number 3 as the first leaf's third
    // entry.
    std::string rows;
    for (int i = 1; i <= 60; ++i)
      rows += "BIO\t" + std::to_string(i) + "\tquestion " + std::to_string(i) + "\ta\n";
    ASSERT_EQ(run({"import", "-"}, rows).status, 0);
    // Two deletes leave two free blocks with their space keys.
    ASSERT_EQ(run({"run"}, "delete\tBIO\t5\ndelete\tBIO\t30\n").status, 0);
    // The set must check out with status 0 before any damage, so that a finding in a test comes
    // from that test's own change.
    ASSERT_EQ(run({"check"}).status, 0);
    dat_ = base_ + ".dat";
    idx_ = base_ + ".idx";
  }
  // Runs the tool as a child process on this fixture's file set; the harness puts --files and the
  // base in front of `args`.
  Result run(std::vector<std::string> args, const std::string& input = "") {
    return admin_test::admin(base_, std::move(args), input);
  }

  admin_test::TempDir dir_;
  std::string base_, dat_, idx_;
};

// Each case restores both files, applies one kind of damage, then runs check and dump on the
// result. The expected positions, such as 1024 for the first leaf and 1536 for the next, follow
// from the file set that SetUp builds.
TEST_F(CheckDumpTest, DamageIsNamedByCheckAndDumpSurvivesIt) {
  // In this table check ends with 0 for benign findings only, 1 for damage and 2 when a file
  // cannot be opened. Dump ends with 2 where the index header cannot be read whole. The `damage`
  // member is a plain function pointer, so the lambdas given to it cannot capture anything.
  struct Case {
    const char* name;
    void (*damage)(const std::string& dat, const std::string& idx);
    int check_status;
    std::vector<std::string> findings;  // each must appear in check's output
    int dump_status;
  };
  const Case cases[] = {
      {"a flipped key byte",
       [](const std::string&, const std::string& idx) {
         // The number of the first leaf's third entry: 3 becomes 67.
         const uint32_t leaf = peek32(idx, kFirstLeaf);
         // Skips two 16-byte entries and the third entry's 4-byte record position, then goes to
         // the last of its 12 key bytes: 18 + 32 + 4 + 11 = 65 bytes into the leaf. That byte is
         // the low end of the number, and 3 ^ 0x40 is 67. Entry 4 still holds number 4, so the
         // order breaks there as well.
         poke(idx, leaf + kKeyArea + 2 * kIndexEntry + 4 + 11, {3 ^ 0x40});
       },
       1,
       {"idx 1024 damage: entry 4 is not above entry 3",
        "idx 1024 damage: index entry class \"BIO\" number 67 in leaf 1024 names position",
        "whose record carries class \"BIO\" number 3"},
       0},
      {"a right link cut",
       [](const std::string&, const std::string& idx) {
         // A zero right link ends the chain at the first leaf. The second leaf, at 1536, still has
         // its parent entry but can no longer be reached from its left neighbour.
         poke(idx, peek32(idx, kFirstLeaf) + kNodeRight, le(0, 4));
       },
       1,
       {"idx 1024 damage: rightmost node of its level has a high key other than all 0xFF",
        "idx 1536 damage: parent entry's child is not on its level's chain",
        "record class \"BIO\" number 60 has no index entry"},
       1},
      {"a right link into the middle of a node",
       [](const std::string&, const std::string& idx) {
         // 1536 is where the second leaf starts, so 1543 lies inside the file but 7 bytes into a
         // node.
         poke(idx, peek32(idx, kFirstLeaf) + kNodeRight, le(1536 + 7, 4));
       },
       1,
       {"idx 1543 damage: index node at 1543 is not a node area of the file"},
       1},
      {"the root's first child 0",
       [](const std::string&, const std::string& idx) {
         // An entry of an inner node starts with its child's position, so the first four bytes of
         // the root's key area belong to entry 1.
         poke(idx, peek32(idx, kRootNode) + kKeyArea, le(0, 4));
       },
       1,
       {"damage: entry 1 has child position 0"},
       1},
      {"a free block missing from the free-space index",
       [](const std::string& dat, const std::string&) {
         // The leaf's last key (the 47-byte block of question 30) goes, and the header's count
         // with it: a clean removal.
         const uint32_t leaf = peek32(dat, kRootNode);
         // Three fields must agree for the removal to look complete: the node's entry count goes
         // from 2 to 1, its used bytes to one 12-byte key, and the header's count to 1. The key
         // bytes themselves may stay, as they now lie beyond the used part.
         poke(dat, leaf + kNodeEntryCount, le(1, 2));
         poke(dat, leaf + kNodeBytesUsed, le(kSpaceEntry, 2));
         poke(dat, kEntryCount, le(1, 4));
       },
       0,  // the state a release leaves when it stops before recording its block: benign
       // (the poked leaf keeps its old seal, which the check names too)
       {"unrecorded-free: free block of 47 bytes has no space key", "stale-seal: node_seal",
        "0 damaged, 2 benign"},
       0},
      {"the data file cut short",
       [](const std::string& dat, const std::string&) { std::filesystem::resize_file(dat, 3000); },
       1,
       {"damage: the block chain runs past the end of the file (3000 bytes) before logical_end",
        "but its fixed part cannot be read"},
       1},
      {"the index file cut inside its leaves",
       [](const std::string&, const std::string& idx) { std::filesystem::resize_file(idx, 2560); },
       1,
       {"idx 2560 damage: node cannot be read",
        "record class \"BIO\" number 60 has no index entry"},
       1},
      {"the index file cut inside its header",
       [](const std::string&, const std::string& idx) { std::filesystem::resize_file(idx, 100); },
       1,
       {"idx 0 damage: the file has 100 bytes, fewer than its 128-byte header"},
       2},
      {"the index file gone",
       [](const std::string&, const std::string& idx) { std::filesystem::remove(idx); },
       2,
       {"idx 0 unreadable: the file cannot be opened"},
       2},
  };
  // Both images are taken before the first case, so that each case can start from the same intact
  // files.
  const std::string good_dat = admin_test::read_file(dat_), good_idx = admin_test::read_file(idx_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are put back whatever the last case touched, since some cases shorten a file
    // instead of changing bytes in it.
    admin_test::write_file(dat_, good_dat);
    admin_test::write_file(idx_, good_idx);
    c.damage(dat_, idx_);
    // Read after the damage and before the commands, so the comparison at the end of the loop
    // shows what the commands did and not what the case did.
    const std::string damaged_dat = admin_test::read_file(dat_);
    const Result check = run({"check"});
    EXPECT_EQ(check.status, c.check_status) << check.out;
    for (const std::string& f : c.findings)
      EXPECT_NE(check.out.find(f), std::string::npos) << f << "\n" << check.out;
    const Result dump = run({"dump", "--nodes"});
    EXPECT_EQ(dump.status, c.dump_status) << dump.out;
    // A dump that ends with 1 must also say where it met damage; with 0 or 2 no such line is asked
    // for.
    if (c.dump_status == 1) {
      EXPECT_NE(dump.out.find("damage: "), std::string::npos) << dump.out;
    }
    // Neither command writes.
    EXPECT_EQ(admin_test::read_file(dat_), damaged_dat);
  }
}

// Random bytes overwritten anywhere in either file (and now and then the data file cut short):
// check and dump end with one of their statuses, never with a signal.
TEST_F(CheckDumpTest, RandomDamageNeverCrashes) {
  const std::string good_dat = admin_test::read_file(dat_), good_idx = admin_test::read_file(idx_);
  // The fixed seed gives the same sequence of damage on every run, so the round number in a
  // failure message is enough to find the case again.
  std::mt19937 rng(61);
  for (int round = 0; round < 150; ++round) {
    std::string dat = good_dat, idx = good_idx;
    // The limit is drawn anew at each test of the condition. The first pass always runs, as the
    // limit is at least 1; a fifth never does, as the limit is at most 4. Each round therefore
    // overwrites one to four bytes.
    for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k) {
      std::string& target = rng() % 2 ? dat : idx;
      target[rng() % target.size()] = static_cast<char>(rng());
    }
    // About one round in ten. The new length is below the old one and may be 0, which gives an
    // empty data file.
    if (rng() % 10 == 0) dat.resize(rng() % dat.size());
    admin_test::write_file(dat_, dat);
    admin_test::write_file(idx_, idx);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check"}, {"dump", "--nodes"}}) {
      const Result r = run(args);
      // Status 0 is allowed too: a random byte may equal the one it replaces, or land where it
      // does no harm.
      ASSERT_TRUE(r.status >= 0 && r.status <= 2)
          << "round " << round << ": " << args[0] << " status " << r.status;
    }
  }
}

// The number that follows `before` in `text` (after any blanks), and the position behind it;
// -1 when `before` is not there.
double number_after(const std::string& text, const std::string& before, size_t* end = nullptr) {
  // Only the first occurrence counts, so callers cut `text` down to the section they mean when a
  // label appears in several places.
  const size_t at = text.find(before);
  if (at == std::string::npos) return -1;
  size_t i = at + before.size();
  while (i < text.size() && text[i] == ' ') ++i;
  size_t used = 0;
  // std::stod stops at the first character that cannot continue the number, and throws when no
  // number follows. `used` counts from the start of the substring, hence i + used for the position
  // in `text`.
  const double v = std::stod(text.substr(i, 24), &used);
  if (end != nullptr) *end = i + used;
  return v;
}

// The search resumes one character after each hit, so overlapping occurrences count separately:
// "aa" is found twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Builds an index of 2002 small questions, enough for three levels, and checks that the dump's
// figures agree with each other and with what was stored.
TEST(Dump, ThreeLevelIndex) {
  admin_test::TempDir dir;
  const std::string base = dir.path() + "/derira";
  auto run = [&](std::vector<std::string> args, const std::string& input = "") {
    return admin_test::admin(base, std::move(args), input);
  };
  ASSERT_EQ(run({"create"}).status, 0);
  constexpr int kBig = 2000;
  std::string rows = "A\t7\tq\ta\n";
  for (int i = 1; i <= kBig; ++i) rows += "BIG\t" + std::to_string(i) + "\tq\ta\n";
  rows += "Z\t-\tq\ta\n";  // refused; the rest is imported
  ASSERT_EQ(run({"import", "-"}, rows).status, 1);
  // Adding 100 before 3 puts the keys in out of order; the dump must still report the class as
  // numbers 3 to 100.
  ASSERT_EQ(run({"add", "Z", "100", "q", "a"}).status, 0);
  ASSERT_EQ(run({"add", "Z", "3", "q", "a"}).status, 0);
  ASSERT_EQ(run({"delete", "BIG", "1000"}).status, 0);
  // One question in A, 2000 less the deleted one in BIG and two in Z: 1 + 1999 + 2 = 2002. The
  // refused row adds nothing.
  const int total = 1 + kBig - 1 + 2;

  const Result d = run({"dump"});
  ASSERT_EQ(d.status, 0) << d.out;
  const std::string& out = d.out;
  // The two columns are the two files: one space key for the block freed by the delete, and 2002
  // question keys.
  EXPECT_NE(out.find("  entry_count                     1         " + std::to_string(total)),
            std::string::npos)
      << out;
  EXPECT_EQ(number_after(out, "  active "), total);
  EXPECT_EQ(number_after(out, "  free "), 1);
  size_t after_count = 0;
  // Repeats the lookup to learn where the free count ends, so that the next search for "blocks"
  // starts behind it and cannot hit an earlier row.
  ASSERT_GT(number_after(out, "  free ", &after_count), 0);
  const double free_bytes = number_after(out.substr(after_count), "blocks");
  // With a single free block, the total of free bytes and the size of the largest block are the
  // same number. The cast to int keeps std::to_string from printing decimals.
  EXPECT_NE(out.find("largest free block: " + std::to_string(static_cast<int>(free_bytes)) +
                     " bytes at "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  resource          2 blocks"), std::string::npos);

  const size_t index_at = out.find("question index:");
  ASSERT_NE(index_at, std::string::npos);
  // Cuts off everything before this section, so the level labels searched for below cannot match
  // earlier text.
  const std::string index = out.substr(index_at);
  EXPECT_NE(index.find("  3 levels\n"), std::string::npos) << index;
  // Each level's entries are the next level's nodes; the leaves hold every question.
  const double level2_nodes = number_after(index, "level 1 (root): 1 node,");
  // The root's entry count, read above, must equal the number of nodes on level 2; in the same way
  // level 2's entries must equal the number of leaves.
  EXPECT_EQ(number_after(index, "level 2:"), level2_nodes);
  const double leaves = number_after(index.substr(index.find("level 2:")), "nodes,");
  const std::string level3 = index.substr(index.find("level 3 (leaves):"));
  EXPECT_EQ(number_after(level3, "level 3 (leaves):"), leaves);
  EXPECT_EQ(number_after(level3, "nodes,"), total);
  const double fill = number_after(level3, "entries,");
  EXPECT_GT(fill, 40.0);
  EXPECT_LE(fill, 100.0);
  EXPECT_NE(out.find("classes: 3\n"
                     "  A               1 question, numbers 7 to 7\n"
                     "  BIG          1999 questions, numbers 1 to 2000\n"
                     "  Z               2 questions, numbers 3 to 100\n"),
            std::string::npos)
      << out;

  // Every node once, every question once, in key order.
  const Result n = run({"dump", "--nodes"});
  ASSERT_EQ(n.status, 0);
  // The root is the 1, followed by the nodes of level 2 and the leaves.
  EXPECT_EQ(count_of(n.out, "  idx node "), 1 + static_cast<int>(level2_nodes + leaves));
  EXPECT_EQ(count_of(n.out, "\n    record "), total);
  EXPECT_EQ(count_of(n.out, "  BIG 1000\n"), 0);
  // As text "1001" sorts before "999", so this order shows that numbers are compared as numbers.
  EXPECT_LT(n.out.find("  BIG 999\n"), n.out.find("  BIG 1001\n"));
  EXPECT_LT(n.out.find("  A 7\n"), n.out.find("  BIG 1\n"));
  EXPECT_EQ(count_of(n.out, "  dat node "), 1);
  EXPECT_NE(n.out.find("    block "), std::string::npos);  // the free block's space key
  EXPECT_EQ(run({"check"}).status, 0);
}

// The dump called with an Env reads through it alone, never writes nor locks, and prints what
// drillpad-admin dump prints.
TEST_F(CheckDumpTest, DumpReadsOnlyThroughTheGivenEnv) {
  // Forwards to the default Env and counts the calls. Creating, writing, unlinking and locking
  // share one counter, so a single zero at the end rules out all four. Opens that ask for more
  // than reading are counted apart.
  struct CountingEnv : store::Env {
    store::Env& real = *store::default_env();
    int opens = 0, read_write_opens = 0, reads = 0, changes = 0;
    int open(const char* path, Access access) override {
      ++opens;
      if (access != Access::kReadOnly) ++read_write_opens;
      return real.open(path, access);
    }
    int create_new(const char* path) override {
      ++changes;
      return real.create_new(path);
    }
    ssize_t pread(int fd, void* buf, size_t len, uint64_t offset) override {
      ++reads;
      return real.pread(fd, buf, len, offset);
    }
    ssize_t pwrite(int fd, const void* buf, size_t len, uint64_t offset) override {
      ++changes;
      return real.pwrite(fd, buf, len, offset);
    }
    int close(int fd) override { return real.close(fd); }
    int unlink(const char* path) override {
      ++changes;
      return real.unlink(path);
    }
    bool ofd_lock(int fd, uint64_t offset, uint64_t len, bool lock) override {
      ++changes;
      return real.ofd_lock(fd, offset, len, lock);
    }
    int64_t file_size(int fd) override { return real.file_size(fd); }
    void retry_pause() override {}
  } env;
  char* text = nullptr;
  size_t length = 0;
  // The buffer and its length are only dependable after a flush or close, so the stream is closed
  // before they are read. The buffer is then the caller's to free.
  std::FILE* out = open_memstream(&text, &length);
  ASSERT_NE(out, nullptr);
  const int status = admin::dump_file_set(base_, true, out, env);
  std::fclose(out);
  const std::string printed(text, length);
  std::free(text);
  EXPECT_EQ(status, 0) << printed;
  EXPECT_EQ(printed, run({"dump", "--nodes"}).out);
  // One open for each of the two files.
  EXPECT_EQ(env.opens, 2);
  EXPECT_EQ(env.read_write_opens, 0);
  EXPECT_GT(env.reads, 0);
  EXPECT_EQ(env.changes, 0);
}

// The directory exists but holds no file set of that name. The message is expected on standard
// output, where the dump itself goes, and the status is 2.
TEST(Dump, MissingFileSet) {
  admin_test::TempDir dir;
  const Result r = admin_test::admin(dir.path() + "/none", {"dump"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("none.dat: cannot be opened"), std::string::npos) << r.out;
}

}  // namespace
