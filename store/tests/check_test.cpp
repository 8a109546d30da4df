// The file-set check on real file sets made through the store, sound and then damaged byte by
// byte: each kind of finding, the benign states an interrupted operation leaves, and garbage.

#include "store/check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "question/file_set.h"
#include "store/block_format.h"
#include "store/byte_order.h"
#include "store/header_format.h"
#include "store/store.h"
#include "store/tests/file_set_helpers.h"

namespace store {
namespace {

using filetest::peek;
using filetest::poke;
using filetest::read_file;
using filetest::TempDir;
using filetest::write_file;

// A small index keeps its root leaf here, right behind the 1023 that a fresh index has as
// logical_end. It holds as the root's position only while the index is one leaf; larger sets read
// the root from the header.
constexpr uint32_t kFirstNode = 1024;
// Offsets of block_total and block_length in a block header.
constexpr uint32_t kTotalAt = 2;
// The marker takes 2 bytes and block_total 4, so the length starts at 6 and the header ends at 10.
// Hence a record's body is addressed as its block position + 10.
constexpr uint32_t kLengthAt = 6;

// A packed question: class code (8), number (4, low byte first), question, answer, and eleven
// empty reserved strings.
std::vector<uint8_t> packed(const char* cls, int32_t number, const std::string& question,
                            const std::string& answer) {
  // The zero fill pads a class shorter than 8 characters: "BIO" leaves five NULs before the
  // number. A class longer than 8 would run into the number's bytes.
  std::vector<uint8_t> r(12, 0);
  std::memcpy(r.data(), cls, std::strlen(cls));
  put_le32(r.data() + 8, static_cast<uint32_t>(number));
  r.insert(r.end(), question.begin(), question.end());
  r.push_back(0);
  r.insert(r.end(), answer.begin(), answer.end());
  r.push_back(0);
  // Eleven NULs are eleven empty strings, which with question and answer make 13. The shortest
  // record is therefore 12 + 13 = 25 bytes, and a one-letter answer gives 26 plus the question's
  // length.
  r.insert(r.end(), 11, 0);
  return r;
}

// Fixture for the pattern most tests here follow: build a file set through the store, close it,
// change bytes directly in the files, then run the check and look for the finding. The store must
// be closed before the bytes are changed, so that the files hold its final state. dir_ is declared
// first and so outlives the store and the definition.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_.file("derira");
    dat_ = base_ + ".dat";
    idx_ = base_ + ".idx";
  }

  // Creates the file set and opens it shared, as the program does.
  void open_new() {
    question::QuestionFileDef& q = def();
    // A failed ASSERT leaves just this helper, not the calling test, so the first failure reported
    // is the one to look at.
    ASSERT_EQ(store_.isam_init(6, 4, 4), kOk);
    ASSERT_EQ(store_.isam_create_files(q.def()), kOk);
    // The set is closed after its creation and opened again, so the tests run on files opened the
    // normal way and not on the state creation leaves.
    ASSERT_EQ(store_.isam_close_files(q.def()), kOk);
    ASSERT_EQ(store_.isam_open_files(q.def()), kOk);
  }
  void close() { ASSERT_EQ(store_.isam_close_files(def().def()), kOk); }
  question::QuestionFileDef& def() {
    // Built at first use because base_ gets its value in SetUp, after the members are constructed.
    // Open and close must be given this same object, which also carries the file number.
    if (!def_) def_ = std::make_unique<question::QuestionFileDef>(base_);
    return *def_;
  }
  // The number the store's calls take for the data file. The index on class and number is
  // addressed as this number + 1, as find() does.
  int data_no() { return def().def().data_file_no; }

  // A length of 0 is allowed and gives an empty question. The default of 10 makes a record of 12 +
  // 10 + 1 + 2 + 11 = 36 bytes.
  void add(int32_t number, size_t text_length = 10) {
    const auto r = packed("BIO", number, std::string(text_length, 'q'), "a");
    ASSERT_EQ(store_.isam_add_vrecord(data_no(), r.data(), static_cast<int32_t>(r.size())), kOk)
        << number;
  }
  // Makes question `number` of class BIO the current one.
  void find(int32_t number) {
    // One buffer is both the search key and the place where the found key arrives: 8 bytes of
    // class, then the number, low byte first. The length of 8 limits the match to the class, so
    // the walk starts at its first question.
    uint8_t fixed[12] = {'B', 'I', 'O'};
    int16_t e = store_.isam_first_in_set(data_no() + 1, fixed, fixed, 8);
    while (e == kOk && static_cast<int32_t>(get_le32(fixed + 8)) != number)
      e = store_.isam_next_in_set(data_no() + 1, fixed);
    // The loop ends on a match with kOk, or on the error that closes the set; a number that does
    // not exist therefore fails here.
    ASSERT_EQ(e, kOk) << "question " << number;
  }
  void remove(int32_t number) {
    // The delete takes no key and works on the current record, so the question has to be found
    // first.
    find(number);
    ASSERT_EQ(store_.isam_delete_vrecord(data_no()), kOk);
  }

  // Questions 1..count added, then those in `deleted` removed, then the files closed.
  void make(int count, const std::vector<int>& deleted = {}) {
    open_new();
    // The texts are 5 to 44 characters long and vary with the number: 12 for question 1, 19 for 2,
    // 33 for 4, 7 for 6. Blocks freed later thus differ in size, and so do their space keys.
    for (int i = 1; i <= count; ++i) add(i, static_cast<size_t>(5 + (i * 7) % 40));
    // The deletes come after the last add, so no add can reuse a freed block and the holes stay
    // where the tests look for them.
    for (int n : deleted) remove(n);
    close();
  }

  CheckReport check() { return question::check_question_files(base_, *default_env()); }

  // Leaf entries of a tree whose root is a leaf: (record or block position, key).
  struct Entry {
    // Where the block named by the entry starts, header included; the body lies 10 bytes further
    // on.
    uint32_t position;
    std::vector<uint8_t> key;
  };
  // Decodes the leaf by hand, independently of the store: entry count at byte 8, bytes in use at
  // 10, member at 16, leaf flag at 17, entries from 18. Index entries take 16 bytes, a position
  // followed by a 12-byte key; space entries are the 12-byte key alone.
  static std::vector<Entry> root_leaf(const std::string& path, bool space_tree) {
    const std::vector<uint8_t> f = read_file(path);
    // Node positions are plain byte offsets into the file, so the root can be read without walking
    // any blocks.
    const uint32_t root = get_le32(f.data() + hdr::kRootNode);
    const uint8_t* node = f.data() + root;
    // EXPECT does not stop the decoding, so for a branch root the entries returned are
    // meaningless. Callers keep their sets small enough for a single leaf.
    EXPECT_EQ(node[17], 1) << "root is not a leaf";
    const int count = get_le16(node + 8);
    std::vector<Entry> out;
    for (int i = 0; i < count; ++i) {
      // Entry 1 starts at 18 + 16 = 34 in an index leaf and at 18 + 12 = 30 in a space leaf. The
      // tests add the same offsets when they change an entry in place.
      const uint8_t* e = node + 18 + static_cast<size_t>(i) * (space_tree ? 12 : 16);
      if (space_tree) {
        // A space key ends in its block's position, high byte first, so comparing keys byte by
        // byte orders them by number. The block size stands before it in bytes 4 to 7.
        out.push_back({get_be32(e + 8), std::vector<uint8_t>(e, e + 12)});
      } else {
        // The position in an index entry is stored low byte first, unlike the one inside a space
        // key.
        out.push_back({get_le32(e), std::vector<uint8_t>(e + 4, e + 16)});
      }
    }
    return out;
  }

  TempDir dir_;
  std::string base_, dat_, idx_;
  Store store_;
  std::unique_ptr<question::QuestionFileDef> def_;
};

// Finds a finding of `kind` in `file` whose text contains `text` (and at `position` unless ~0).
::testing::AssertionResult has(const CheckReport& r, const std::string& file,
                               CheckFinding::Kind kind, const std::string& text,
                               uint32_t position = ~0u) {
  // One matching finding is enough and others are ignored, since a single damaged byte may be
  // reported in more than one way. Tests that need an exact result check damage_count() or an
  // empty list as well.
  for (const CheckFinding& f : r.findings) {
    if (f.file == file && f.kind == kind && f.what.find(text) != std::string::npos &&
        (position == ~0u || f.position == position))
      return ::testing::AssertionSuccess();
  }
  // Reached when nothing matched; the message lists every finding, so a changed wording can be
  // told from a finding that is absent.
  std::string all;
  for (const CheckFinding& f : r.findings)
    all += "\n  " + f.file + " " + std::to_string(f.position) + " " + check_kind_name(f.kind) +
           ": " + f.what;
  return ::testing::AssertionFailure() << "no " << check_kind_name(kind) << " finding in " << file
                                       << " with \"" << text << "\"; findings:" << all;
}

// One line per finding for failure messages, and an empty string for a report without findings.
std::string listing(const CheckReport& r) {
  std::string all;
  for (const CheckFinding& f : r.findings)
    all += f.file + " " + std::to_string(f.position) + " " + check_kind_name(f.kind) + ": " +
           f.what + "\n";
  return all;
}

TEST_F(CheckTest, FreshFileSetIsSound) {
  make(0);
  // The index file is only 543 bytes long although logical_end is 1023.
  ASSERT_EQ(read_file(idx_).size(), 543u);
  // The block at 512 claims 512 bytes, up to 1023, but just its first 31 are on the disk (512 + 31
  // = 543). The check must accept that gap without a finding.
  const CheckReport r = check();
  EXPECT_TRUE(r.findings.empty()) << listing(r);
  EXPECT_TRUE(r.sound());
  EXPECT_EQ(r.counts.resource_blocks, 2u);  // anchor and definition directory
  EXPECT_EQ(r.counts.records, 0u);
  EXPECT_EQ(r.counts.index_entries, 0u);
}

TEST_F(CheckTest, ManyAddsAndDeletesStaySound) {
  open_new();
  // The fixed seed makes each run repeat the same sequence of adds and deletes.
  std::mt19937 rng(1234);
  std::map<int32_t, bool> live;
  int32_t next = 1;
  for (int step = 0; step < 400; ++step) {
    // About two steps in three add, so the set grows while deletes keep opening holes that later
    // adds can reuse. An empty set forces an add, because there is nothing to delete.
    if (live.empty() || rng() % 3 != 0) {
      add(next, rng() % 300);
      // The number moves on after every add and is not given out twice, so a key in the index
      // belongs to one record.
      live[next++] = true;
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      remove(it->first);
      live.erase(it);
    }
  }
  close();
  const CheckReport r = check();
  EXPECT_TRUE(r.findings.empty()) << listing(r);
  // The map is the expected state: one record and one index entry for each question still alive.
  EXPECT_EQ(r.counts.records, live.size());
  EXPECT_EQ(r.counts.index_entries, live.size());
  // A store that was closed normally leaves exactly one space key per free block. The two checks
  // below make sure that there were free blocks and tree nodes to look at.
  EXPECT_EQ(r.counts.space_keys, r.counts.free_blocks);
  EXPECT_GT(r.counts.free_blocks, 0u);
  EXPECT_GT(r.counts.node_blocks, 0u);
}

// The check reads through the Env it is given and asks it for no write and no lock.
TEST_F(CheckTest, ReadsOnlyThroughTheGivenEnv) {
  // Counts the reads and passes them on; the counters for writes and locks come from the base
  // class.
  struct ReadCountingEnv : filetest::FaultEnv {
    ssize_t pread(int fd, void* buf, size_t len, uint64_t offset) override {
      ++reads;
      return FaultEnv::pread(fd, buf, len, offset);
    }
    long reads = 0;
  } env;
  // The files are made through the store, not through env, so its counters start at zero and show
  // the check's own calls.
  make(20, {4, 9});
  const CheckReport r = question::check_question_files(base_, env);
  EXPECT_TRUE(r.findings.empty()) << listing(r);
  EXPECT_EQ(r.counts.records, 18u);
  // Without this the two zeros below would prove nothing: they would also hold if the check had
  // bypassed env altogether.
  EXPECT_GT(env.reads, 0);
  EXPECT_EQ(env.writes, 0);
  EXPECT_EQ(env.lock_calls, 0);
}

TEST_F(CheckTest, MissingFileIsUnreadable) {
  make(2);
  ASSERT_EQ(::unlink(idx_.c_str()), 0);
  const CheckReport r = check();
  EXPECT_TRUE(r.unreadable());
  // An unreadable set is not sound either, so a caller that asks only for soundness does not take
  // a missing file for a good one.
  EXPECT_FALSE(r.sound());
  EXPECT_TRUE(has(r, "idx", CheckFinding::kUnreadable, "cannot be opened"));
}

TEST_F(CheckTest, HeaderDamage) {
  // One damaged header field: `width` bytes at `offset` of the named file are set to `value`, and
  // the finding must contain `text`.
  struct Case {
    const char* file;
    uint32_t offset;
    int width;
    uint32_t value;
    const char* text;
  };
  const Case cases[] = {
      {"dat", hdr::kFormatStamp, 2, 130, "format_stamp"},
      {"idx", hdr::kFileKind, 2, 2, "file_kind"},
      {"idx", hdr::kLeafCapacity, 2, 480, "leaf_capacity"},
      {"dat", hdr::kBranchCapacity, 2, 200, "branch_capacity"},
      {"dat", hdr::kLeafEntryLimit, 2, 65, "leaf_entry_limit"},
      {"idx", hdr::kNodeSize, 2, 500, "node_size"},
      {"dat", hdr::kUpdateFlag, 1, 0x52, "update_flag"},
      {"dat", hdr::kRecordLength, 2, 8, "record_length"},
      {"idx", hdr::kKeyLength, 2, 16, "key_length"},
      {"idx", hdr::kDuplicatesFlag, 1, 1, "duplicates_flag"},
      {"idx", hdr::kPhysicalEnd, 4, 1000, "above physical_end"},
      {"dat", hdr::kPhysicalEnd, 4, 100000, "fewer than physical_end"},
      {"idx", hdr::kLogicalEnd, 4, 1023, "beyond the end of the file"},  // the root at 1024
      {"dat", hdr::kKeyOptionFlag, 1, 0, "key_option_flag is 0, not 1"},
      {"idx", hdr::kKeyOptionFlag, 1, 1, "key_option_flag is 1, not 0"},
      {"dat", hdr::kExtensionSize, 2, 64, "extension_size is 64, not 0"},
      {"idx", hdr::kPaddingByte, 1, 0, "padding_byte is 0, not 32"},
      {"dat", hdr::kPaddingByte, 1, 0x20, "padding_byte is 32, not 0"},
      {"dat", hdr::kDefinitionFlags, 2, 0, "definition_flags is 0, not 1"},
      {"idx", hdr::kDefinitionFlags, 2, 1, "definition_flags is 1, not 0"},
      {"dat", hdr::kPermanentMode, 2, 0, "permanent_mode is 0, not 4"},
      {"idx", hdr::kFormatCode2, 1, 3, "format_code_2 3"},
      {"dat", hdr::kDeleteStackHead, 4, 300, "delete_stack_head is 300"},
      {"dat", 17, 1, 1, "reserved header byte 17 is 0x01"},
      {"idx", 63, 1, 0xFF, "reserved header byte 63"},
      {"idx", 127, 1, 2, "reserved header byte 127"},
      {"dat", 99, 1, 9, "reserved header byte 99"},
  };
  make(3);
  const std::vector<uint8_t> dat = read_file(dat_), idx = read_file(idx_);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.text);
    // Both files are restored before every case, so a finding can come only from that case's own
    // field.
    write_file(dat_, dat);
    write_file(idx_, idx);
    // The names are compared as strings; comparing the two const char pointers would compare
    // addresses.
    poke(std::string(c.file) == "dat" ? dat_ : idx_, c.offset, c.width, c.value);
    const CheckReport r = check();
    EXPECT_FALSE(r.sound());
    EXPECT_TRUE(has(r, c.file, CheckFinding::kDamage, c.text));
  }
}

TEST_F(CheckTest, ShortFileIsDamageNotUnreadable) {
  make(1);
  // The file still opens and reads, and 100 bytes are simply too few for the header. That is a
  // statement about its content, so it must not be reported as unreadable.
  filetest::truncate_file(dat_, 100);
  const CheckReport r = check();
  EXPECT_FALSE(r.unreadable());
  EXPECT_TRUE(has(r, "dat", CheckFinding::kDamage, "fewer than its 128-byte header"));
}

TEST_F(CheckTest, BlockChainDamage) {
  // Deleting the middle question leaves a free block between two active ones, so one file offers
  // all the block kinds the cases change.
  make(3, {2});
  const auto entries = root_leaf(idx_, false);
  ASSERT_EQ(entries.size(), 2u);
  const uint32_t first = entries[0].position, third = entries[1].position;
  const uint32_t first_total = peek(dat_, first + kTotalAt, 4);
  const uint32_t freed = first + first_total;  // question 2 lay right behind question 1
  // Confirms the assumed layout before the cases rely on it; otherwise they would change bytes
  // somewhere else.
  ASSERT_EQ(peek(dat_, freed, 2), blk::kFree);
  // The header names the node's image, while the block that holds it starts 10 bytes earlier with
  // its own header.
  const uint32_t node = get_le32(read_file(dat_).data() + hdr::kRootNode) - 10;
  struct Case {
    uint32_t offset;
    int width;
    uint32_t value;
    uint32_t at;
    const char* text;
  };
  // A block_length equal to block_total is too large by the 10 header bytes. In the last case the
  // first block claims 4 bytes too many, so the next header is read 4 bytes inside the freed
  // block, and that is where the finding must lie.
  const Case cases[] = {
      {third, 2, 0x1234, third, "unknown block marker 0x1234"},
      {first + kTotalAt, 4, 4, first, "below the 10-byte block header"},
      {third + kTotalAt, 4, 1u << 30, third, "runs past logical_end"},
      {first + kLengthAt, 4, first_total, first, "does not fit block_total"},
      {first + kLengthAt, 4, 5, first, "shorter than record_length"},
      {freed + kLengthAt, 4, 3, freed, "free block with block_length 3"},
      {node + kTotalAt, 4, 256, node, "node block with block_total 256"},
      // A block that overlaps the next one: the chain lands inside question 2's old block.
      {first + kTotalAt, 4, first_total + 4, first + first_total + 4, ""},
  };
  const std::vector<uint8_t> dat = read_file(dat_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dat_, dat);
    poke(dat_, c.offset, c.width, c.value);
    const CheckReport r = check();
    EXPECT_FALSE(r.sound()) << listing(r);
    EXPECT_TRUE(has(r, "dat", CheckFinding::kDamage, c.text, c.at));
  }
}

TEST_F(CheckTest, SpaceKeysAgainstFreeBlocks) {
  // Questions 2 and 4 are not neighbours, so they leave two separate free blocks and two keys.
  make(6, {2, 4});
  const auto keys = root_leaf(dat_, true);
  ASSERT_EQ(keys.size(), 2u);
  const uint32_t root = get_le32(read_file(dat_).data() + hdr::kRootNode);
  const std::vector<uint8_t> dat = read_file(dat_);

  {
    SCOPED_TRACE("a free block turned active: its key names a block that is not free");
    poke(dat_, keys[0].position, 2, blk::kActive);
    // The block also gets a length, because an active block of length 0 counts as one whose record
    // was never written, which is a benign state.
    poke(dat_, keys[0].position + kLengthAt, 4, 20);
    EXPECT_TRUE(has(check(), "dat", CheckFinding::kDamage, "not free", keys[0].position));
  }
  {
    SCOPED_TRACE("a key whose size differs from its block");
    write_file(dat_, dat);
    // The size fills bytes 4 to 7 of the key, high byte first, so its low byte is byte 7: root +
    // 18 + 7 for the first key.
    poke(dat_, root + 18 + 4 + 3, 1, dat[root + 18 + 4 + 3] + 1);  // low byte of the size
    EXPECT_TRUE(has(check(), "dat", CheckFinding::kDamage, "but the free block has"));
  }
  {
    SCOPED_TRACE("a key naming the middle of a block");
    write_file(dat_, dat);
    const uint32_t inside = keys[1].position + 3;  // keys[1] stays the larger key
    // poke stores the low byte first, but the position in a space key has its high byte first, so
    // this value is placed in a copy of the file. The second key's position lies at root + 18 + 12
    // + 8.
    std::vector<uint8_t> f = read_file(dat_);
    put_be32(f.data() + root + 18 + 12 + 8, inside);
    write_file(dat_, f);
    EXPECT_TRUE(has(check(), "dat", CheckFinding::kDamage, "lies inside the block at", inside));
  }
  {
    SCOPED_TRACE("the last key of the leaf gone: its free block is not recorded (benign)");
    write_file(dat_, dat);
    // Taking a key away needs three changes that agree: the leaf's count, its bytes in use (1 ×
    // 12) and the header's entry count. If one were left out, the check would meet a contradiction
    // instead of a missing key.
    poke(dat_, root + 8, 2, 1);
    poke(dat_, root + 10, 2, 12);
    poke(dat_, hdr::kEntryCount, 4, 1);
    const CheckReport r = check();
    EXPECT_TRUE(r.sound()) << listing(r);
    EXPECT_EQ(r.damage_count(), 0u);
    // The free block is merely lost for reuse, so it has a kind of its own that leaves the set
    // sound.
    EXPECT_TRUE(has(r, "dat", CheckFinding::kUnrecordedFree, "has no space key", keys[1].position));
  }
}

TEST_F(CheckTest, IndexEntriesAgainstRecords) {
  make(4);
  const auto entries = root_leaf(idx_, false);
  ASSERT_EQ(entries.size(), 4u);
  const std::vector<uint8_t> dat = read_file(dat_), idx = read_file(idx_);
  const uint32_t leaf = kFirstNode;
  // Undoes the previous step's damage in both files; the first step needs no reset because it
  // starts from the files as made.
  auto reset = [&] {
    write_file(dat_, dat);
    write_file(idx_, idx);
  };
  {
    SCOPED_TRACE("a record's number changed: its entry's key no longer matches");
    // The number follows the 10 header bytes and the 8 bytes of class. The entry still says 3
    // while the record now says 77.
    poke(dat_, entries[2].position + 10 + 8, 4, 77);
    const CheckReport r = check();
    EXPECT_TRUE(
        has(r, "idx", CheckFinding::kDamage, "whose record carries class \"BIO\" number 77", leaf));
    // One changed number must count as one damage, not once from the entry's side and again from
    // the record's.
    EXPECT_EQ(r.damage_count(), 1u) << listing(r);
  }
  {
    SCOPED_TRACE("two entries name one record; the other record's key names another position");
    reset();
    // The second entry's position, at 1024 + 18 + 16 = 1058, now names question 1's record, while
    // its key still says 2. Both sides are reported: the doubly named record in the index, and
    // question 2's record in the data file.
    poke(idx_, leaf + 18 + 16, 4, entries[0].position);
    const CheckReport r = check();
    EXPECT_TRUE(has(r, "idx", CheckFinding::kDamage, "which another entry names too"));
    EXPECT_TRUE(has(r, "dat", CheckFinding::kUnindexedRecord,
                    "number 2 is in the index with position " + std::to_string(entries[0].position),
                    entries[1].position));
  }
  {
    SCOPED_TRACE("an entry naming no block");
    reset();
    // One byte past a block start is inside the file but is not a place where the walk over the
    // blocks found a header.
    poke(idx_, leaf + 18, 4, entries[0].position + 1);
    EXPECT_TRUE(
        has(check(), "idx", CheckFinding::kDamage, "where no block of the data file starts"));
  }
  {
    SCOPED_TRACE("an entry naming a resource record");
    reset();
    // 256 is the start of the data file's first resource block: a real block, but not one that
    // holds a record.
    poke(idx_, leaf + 18, 4, 256);
    EXPECT_TRUE(has(check(), "idx", CheckFinding::kDamage, "holds no record (marker 0xFEFE"));
  }
  {
    SCOPED_TRACE("the last entry gone: its record has no index entry");
    reset();
    // The count, the bytes in use (3 × 16 = 48) and the header's entry count go down together. The
    // fourth entry's bytes stay in the node but lie beyond the count.
    poke(idx_, leaf + 8, 2, 3);
    poke(idx_, leaf + 10, 2, 48);
    poke(idx_, hdr::kEntryCount, 4, 3);
    const CheckReport r = check();
    // What an add stopped before its key, or a delete after removing it, leaves behind.
    EXPECT_TRUE(has(r, "dat", CheckFinding::kUnindexedRecord, "number 4 has no index entry",
                    entries[3].position));
    // The pokes do not renew the node's seal, so the step asks for soundness and not for an empty
    // list of findings.
    EXPECT_TRUE(r.sound()) << listing(r);
  }
}

TEST_F(CheckTest, UnwrittenBlocksAreBenign) {
  make(2);
  const std::vector<uint8_t> dat = read_file(dat_);
  // logical_end is the offset of the last byte in use, so a block appended by hand starts at end +
  // 1 and one of n bytes moves logical_end to end + n.
  const uint32_t end = get_le32(dat.data() + hdr::kLogicalEnd);
  {
    SCOPED_TRACE("block header written, record not: only its 10 header bytes are on the disk");
    std::vector<uint8_t> f = dat;
    f.resize(end + 1 + 10);
    // A length of 0 in an active block marks the record as not yet written. The block claims 40
    // bytes, of which the file holds the first 10.
    BlockHeader{blk::kActive, 40, 0}.encode(f.data() + end + 1);
    put_le32(f.data() + hdr::kLogicalEnd, end + 40);
    put_le32(f.data() + hdr::kPhysicalEnd, end + 40);
    write_file(dat_, f);
    const CheckReport r = check();
    EXPECT_TRUE(r.sound()) << listing(r);
    EXPECT_TRUE(has(r, "dat", CheckFinding::kUnwrittenBlock, "never written", end + 1));
  }
  {
    SCOPED_TRACE("header grown, block header not yet written");
    std::vector<uint8_t> f = dat;
    // Only the file header changes: it claims 40 more bytes, and not even a block header stands at
    // end + 1.
    put_le32(f.data() + hdr::kLogicalEnd, end + 40);
    put_le32(f.data() + hdr::kPhysicalEnd, end + 40);
    write_file(dat_, f);
    const CheckReport r = check();
    EXPECT_TRUE(r.sound()) << listing(r);
    EXPECT_TRUE(has(r, "dat", CheckFinding::kUnwrittenBlock, "never written", end + 1));
  }
  {
    SCOPED_TRACE("header and record in one write, cut by a kill: only its first bytes landed");
    std::vector<uint8_t> f = dat;
    f.resize(end + 1 + 10 + 5);  // the header and 5 of the record's 300 bytes
    // The total is 10 + 300. The header already carries the full length, so the cut shows only in
    // the file ending 295 bytes too early.
    BlockHeader{blk::kActive, 310, 300}.encode(f.data() + end + 1);
    put_le32(f.data() + hdr::kLogicalEnd, end + 310);
    put_le32(f.data() + hdr::kPhysicalEnd, end + 310);
    write_file(dat_, f);
    const CheckReport r = check();
    EXPECT_TRUE(r.sound()) << listing(r);
    EXPECT_TRUE(has(r, "dat", CheckFinding::kUnwrittenBlock, "cut short", end + 1));
  }
  {
    SCOPED_TRACE("a cut record that is not the last block is damage");
    std::vector<uint8_t> f = dat;
    f.resize(end + 1 + 10 + 5);
    // This block ends at end + 300 while logical_end is end + 310, so 10 bytes follow it. An
    // interrupted append can cut only what is last in the file, which rules out the benign
    // reading.
    BlockHeader{blk::kActive, 300, 290}.encode(f.data() + end + 1);
    put_le32(f.data() + hdr::kLogicalEnd, end + 310);
    put_le32(f.data() + hdr::kPhysicalEnd, end + 310);
    write_file(dat_, f);
    EXPECT_FALSE(check().sound());
  }
  {
    SCOPED_TRACE("the same empty block named by an index entry is damage");
    std::vector<uint8_t> f = dat;
    const auto entries = root_leaf(idx_, false);
    // The record's length becomes 0, as in a block never written, but its index entry remains.
    // Since an add writes its key after the record, an interrupted add cannot explain this.
    put_le32(f.data() + entries[1].position + kLengthAt, 0);
    write_file(dat_, f);
    const CheckReport r = check();
    EXPECT_TRUE(has(r, "idx", CheckFinding::kDamage, "holds no record"));
  }
}

// A split whose parent was never updated: the root loses the entry of its second child, and the
// entry before it takes over that child's bound, as before the split was posted.
TEST_F(CheckTest, UnpostedSplitIsBenign) {
  // Sixty entries of 16 bytes cannot fit one 512-byte node, so the root is a branch over several
  // leaves.
  make(60);
  std::vector<uint8_t> f = read_file(idx_);
  const uint32_t root = get_le32(f.data() + hdr::kRootNode);
  uint8_t* node = f.data() + root;
  ASSERT_EQ(node[17], 0);
  const int count = get_le16(node + 8);
  // With three children, two entries are left once one has been taken out, so the root is still a
  // branch with a choice to make.
  ASSERT_GE(count, 3);
  uint8_t* e1 = node + 18;
  uint8_t* e2 = e1 + 16;
  std::memcpy(e1 + 4, e2 + 4, 12);  // entry 1 keeps its child and takes entry 2's key
  // Closes the gap over entry 2; for a count of 3 this moves one entry of 16 bytes. memmove is
  // needed because source and target overlap when more entries follow.
  std::memmove(e2, e2 + 16, static_cast<size_t>(count - 2) * 16);
  put_le16(node + 8, static_cast<uint16_t>(count - 1));
  put_le16(node + 10, static_cast<uint16_t>((count - 1) * 16));
  write_file(idx_, f);
  const CheckReport r = check();
  EXPECT_TRUE(r.sound()) << listing(r);
  EXPECT_TRUE(has(r, "idx", CheckFinding::kUnpostedSplit, "moving right"));
  // The second child has no entry in the root any more and is reached from its left neighbour. All
  // 60 entries must still be counted, or the benign verdict would hide lost keys.
  EXPECT_EQ(r.counts.index_entries, 60u);
}

TEST_F(CheckTest, TreeDamageInEitherFile) {
  make(5, {2, 4});
  const std::vector<uint8_t> dat = read_file(dat_);
  const uint32_t space_root = get_le32(dat.data() + hdr::kRootNode);
  // Both trees are damaged before a single check, which shows that trouble in one file does not
  // keep the other from being examined.
  poke(idx_, kFirstNode + 17, 1, 7);  // node_leaf neither 0 nor 1
  poke(dat_, space_root + 16, 1, 3);  // node_member
  const CheckReport r = check();
  EXPECT_TRUE(has(r, "idx", CheckFinding::kDamage, "node_leaf", kFirstNode));
  EXPECT_TRUE(has(r, "dat", CheckFinding::kDamage, "node_member", space_root));
}

TEST_F(CheckTest, ResourceChainDamage) {
  make(1);
  // One changed resource field, with the same meaning of the members as in the header cases.
  struct Case {
    const char* file;
    uint32_t offset;
    int width;
    uint32_t value;
    const char* text;
  };
  // The data file's resource blocks at 256 and 287 (256 + 31) form a ring through next at + 14 and
  // prev at + 18. A next of 292 points into the directory's body, and 287 in the directory's own
  // next makes it follow itself, so the walk has to notice that it will not come back to the
  // anchor.
  const Case cases[] = {
      {"dat", 256 + 14, 4, 256 + 31 + 5, "not 0xFEFE"},  // next into the directory's body
      {"dat", 256 + 14, 4, 10000000, "lies outside the file"},
      {"dat", 287 + 18, 4, 287, "prev_resource"},
      {"dat", 287 + 14, 4, 287, "without closing at the anchor"},
      {"dat", 287 + 22 + 4, 4, 0, "out of identifier order"},  // directory ids (0, 0)
      {"idx", 512 + 2, 4, 1024, "total 1024, not 512"},
      {"idx", 512, 2, 0xFAFA, "not 0xFEFE"},
      {"idx", hdr::kResourceAnchor, 4, 0, "no resource anchor"},
      {"dat", hdr::kResourceAnchor, 4, 287, "not the first block at 256"},
  };
  const std::vector<uint8_t> dat = read_file(dat_), idx = read_file(idx_);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.text);
    write_file(dat_, dat);
    write_file(idx_, idx);
    poke(std::string(c.file) == "dat" ? dat_ : idx_, c.offset, c.width, c.value);
    const CheckReport r = check();
    EXPECT_FALSE(r.sound());
    EXPECT_TRUE(has(r, c.file, CheckFinding::kDamage, c.text));
  }
}

// Each record is held to the question layout past its fixed part: 13 NUL-terminated strings,
// each within its field, ending exactly at block_length.
TEST_F(CheckTest, RecordLayoutDamage) {
  open_new();
  add(1, 30);
  add(2, 30);
  close();
  const auto entries = root_leaf(idx_, false);
  ASSERT_EQ(entries.size(), 2u);
  const uint32_t rec = entries[0].position;  // question 1: 12 fixed bytes, 30 q's, NUL, "a", ...
  const uint32_t body = rec + 10;
  // 12 + 30 + 1 + 2 + 11 = 56 bytes, so the question's NUL is at body + 42 and the last NUL at
  // body + 55.
  const uint32_t length = peek(dat_, rec + kLengthAt, 4);
  struct Case {
    const char* name;
    uint32_t offset;
    int width;
    uint32_t value;
    const char* text;
  };
  // Losing the NUL at 42 joins question and answer, which leaves 12 strings. A NUL at 41 adds a
  // string, so the thirteenth ends at 54, one byte before the record does. Two letters at 53 and
  // 54 join the last reserved strings into one of two characters, too long for its field.
  const Case cases[] = {
      {"the question's NUL overwritten: the strings run one short", body + 12 + 30, 1, 'x',
       "string 13 of 13 has no NUL"},
      {"the last NUL overwritten", body + length - 1, 1, 'x', "string 13 of 13 has no NUL"},
      {"a NUL inside the question: the strings end before the record", body + 12 + 29, 1, 0,
       "not at its length"},
      {"a reserved string longer than its field", body + length - 3, 2, 0x6161,
       "more than its field holds"},
      {"block_length below the 25 bytes of an empty question", rec + kLengthAt, 4, 20,
       "shorter than the 25 bytes"},
  };
  const std::vector<uint8_t> dat = read_file(dat_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dat_, dat);
    poke(dat_, c.offset, c.width, c.value);
    const CheckReport r = check();
    EXPECT_FALSE(r.sound()) << listing(r);
    // Layout findings carry the position of the record's block, whichever byte of the body is
    // wrong.
    EXPECT_TRUE(has(r, "dat", CheckFinding::kDamage, c.text, rec));
  }
}

// A rewrite in place cut by a kill at a page boundary: the record's first bytes new, the rest
// old. Found when the strings no longer end at the record's length; a cut inside texts of equal
// lengths leaves a well-formed record and is not detectable.
TEST_F(CheckTest, TornRewriteIsFoundWhenTheLayoutBreaks) {
  open_new();
  add(1, 990);
  add(2, 990);
  close();
  const auto entries = root_leaf(idx_, false);
  const uint32_t rec = entries[1].position;
  // Rounds the start of the body up to a multiple of 4096: a body at 3500 gives 7595 / 4096 = 1,
  // so the boundary is 4096, 596 bytes into the record.
  const uint32_t page = (rec + 10 + 4095) / 4096 * 4096;  // the first page boundary in it
  // The cut has to fall inside the new 900-character text, so that old text follows it and the new
  // text's NUL is not among the bytes written.
  ASSERT_LT(page, rec + 10 + 900);
  const std::vector<uint8_t> dat = read_file(dat_);
  {
    SCOPED_TRACE("new record of 900 r's, cut at the page: old q's follow where its NUL was");
    const auto fresh = packed("BIO", 2, std::string(900, 'r'), "b");
    std::vector<uint8_t> f = dat;
    // The new length is 926, but the old text's NUL stands at 12 + 990 = 1002. No NUL is left
    // within the record, so not even its first string ends.
    put_le32(f.data() + rec + kLengthAt, static_cast<uint32_t>(fresh.size()));
    std::memcpy(f.data() + rec + 10, fresh.data(), page - (rec + 10));
    write_file(dat_, f);
    EXPECT_TRUE(has(check(), "dat", CheckFinding::kDamage, "has no NUL", rec));
  }
  {
    SCOPED_TRACE("a text of the same length cut inside it: well-formed, not detectable");
    // Both records are 1016 bytes with their NULs in the same places, so the mixture of r's and
    // q's has a valid layout.
    const auto fresh = packed("BIO", 2, std::string(990, 'r'), "a");
    std::vector<uint8_t> f = dat;
    std::memcpy(f.data() + rec + 10, fresh.data(), page - (rec + 10));
    write_file(dat_, f);
    const CheckReport r = check();
    EXPECT_TRUE(r.findings.empty()) << listing(r);
  }
}

TEST_F(CheckTest, NodeSealMismatchIsNamed) {
  // Three entries end at 18 + 3 × 16 = 66, so byte 400 of the leaf belongs to no key and changing
  // it affects the seal alone.
  make(3);
  // A byte of the root leaf's unused key area: the node still parses, its seal no longer fits.
  poke(idx_, kFirstNode + 400, 1, 0x5A);
  const CheckReport r = check();
  EXPECT_TRUE(r.sound()) << listing(r);
  EXPECT_TRUE(has(r, "idx", CheckFinding::kStaleSeal, "node_seal does not match", kFirstNode));
  // A seal of 0 means that the node carries none, so nothing is compared. The changed byte at 400
  // is still there and is no longer reported.
  poke(idx_, kFirstNode + 12, 4, 0);  // no seal at all
  EXPECT_TRUE(check().findings.empty()) << listing(check());
}

// The free-space root leaf moved to a node block appended at the end, its image starting
// `into_page` bytes into a page, and a key changed under its seal. Across a page boundary that
// is what a cut node write leaves: a crash state whose stale keys are not damage. Within one
// page no kill can cut the write, so it stays damage.
TEST_F(CheckTest, FreeSpaceNodeWithBrokenSealAcrossAPageIsATornWrite) {
  struct Case {
    uint32_t into_page;
    bool torn;
  };
  make(3, {2});
  const std::vector<uint8_t> made = read_file(dat_);
  // The image is 256 bytes long. Starting at 3959 it runs to 4215 and crosses the page end at
  // 4096; starting at 100 it ends at 356, within the page.
  for (const Case c : {Case{3959, true}, Case{100, false}}) {
    SCOPED_TRACE("image " + std::to_string(c.into_page) + " bytes into a page");
    std::vector<uint8_t> f = made;
    const uint32_t root = get_le32(f.data() + hdr::kRootNode);
    const uint32_t end = get_le32(f.data() + hdr::kLogicalEnd);
    uint32_t image = (end + 1 + 20) / 4096 * 4096 + c.into_page;
    // Behind the old end there must be room for two 10-byte headers, the filler block's and the
    // node block's. With end at 1999 the image needs at least 2020, so an offset of 100 moves to
    // 4196 in the next page.
    if (image < end + 1 + 20) image += 4096;
    // The filler reaches from the old end to the node block's header, so the blocks still follow
    // each other without a gap. For end 1999 and image 4196 it is 4196 - 10 - 2000 = 2186 bytes.
    const uint32_t pad = image - 10 - (end + 1);
    f.resize(image + 256, 0);
    BlockHeader{blk::kFree, pad, 0}.encode(f.data() + end + 1);
    BlockHeader{blk::kNode, 266, 256}.encode(f.data() + image - 10);
    // The copy takes the old seal along, so the changed key below no longer fits it.
    std::copy(f.begin() + root, f.begin() + root + 256, f.begin() + image);
    f[image + 18 + 7] ^= 0x01;  // the first key's block_total
    put_le32(f.data() + hdr::kRootNode, image);
    // The tree is a single leaf, so root and first leaf are the same node and have to move
    // together.
    put_le32(f.data() + hdr::kFirstLeaf, image);
    put_le32(f.data() + hdr::kLogicalEnd, image + 255);
    put_le32(f.data() + hdr::kPhysicalEnd, image + 255);
    write_file(dat_, f);
    const CheckReport r = check();
    EXPECT_EQ(r.sound(), c.torn) << listing(r);
    EXPECT_EQ(has(r, "dat", CheckFinding::kTornFreeSpaceNode, "page boundary", image), c.torn);
    // The old root's block stays in the file with nothing pointing to it. It is named by its block
    // header, 10 bytes before the image, in both cases.
    EXPECT_TRUE(has(r, "dat", CheckFinding::kUnlinkedNode, "does not reach", root - 10));
  }
}

TEST_F(CheckTest, NodesNoTreeReachesAreLeaks) {
  make(3, {2});
  {
    SCOPED_TRACE("an index node area behind the tree's nodes, taken but never linked");
    std::vector<uint8_t> f = read_file(idx_);
    const uint32_t end = get_le32(f.data() + hdr::kLogicalEnd);
    // The index grows by one 512-byte node area in its header alone; no bytes are added to the
    // file. Index nodes have no block header, so the area is named by its first byte.
    put_le32(f.data() + hdr::kLogicalEnd, end + 512);
    put_le32(f.data() + hdr::kPhysicalEnd, end + 512);
    write_file(idx_, f);
    const CheckReport r = check();
    EXPECT_TRUE(r.sound()) << listing(r);
    EXPECT_TRUE(has(r, "idx", CheckFinding::kUnlinkedNode, "does not reach", end + 1));
  }
  {
    SCOPED_TRACE("a node block appended to the data file that no tree names");
    std::vector<uint8_t> f = read_file(dat_);
    const uint32_t end = get_le32(f.data() + hdr::kLogicalEnd);
    // A node in the data file is a block, so its 256 bytes come with a 10-byte header, and the
    // finding names that header's position.
    f.resize(end + 1 + 266, 0);
    BlockHeader{blk::kNode, 266, 256}.encode(f.data() + end + 1);
    put_le32(f.data() + hdr::kLogicalEnd, end + 266);
    put_le32(f.data() + hdr::kPhysicalEnd, end + 266);
    write_file(dat_, f);
    const CheckReport r = check();
    EXPECT_TRUE(r.sound()) << listing(r);
    EXPECT_TRUE(has(r, "dat", CheckFinding::kUnlinkedNode, "does not reach", end + 1));
  }
}

// A free block at the end whose body never reached the disk: logical_end lies past the file.
TEST_F(CheckTest, LogicalEndPastTheFileIsNamed) {
  make(2);
  std::vector<uint8_t> f = read_file(dat_);
  const uint32_t end = get_le32(f.data() + hdr::kLogicalEnd);
  f.resize(end + 1 + 10);
  // The block claims 400 bytes and the file ends after its header, 390 bytes short. A free block's
  // body holds nothing needed, so this is benign.
  BlockHeader{blk::kFree, 400, 0}.encode(f.data() + end + 1);
  put_le32(f.data() + hdr::kLogicalEnd, end + 400);
  put_le32(f.data() + hdr::kPhysicalEnd, end + 400);
  write_file(dat_, f);
  const CheckReport r = check();
  EXPECT_TRUE(r.sound()) << listing(r);
  // The finding concerns the file's length as a whole and is reported at position 0, not at the
  // block.
  EXPECT_TRUE(has(r, "dat", CheckFinding::kUnwrittenBlock, "bytes past the end of the file", 0));
  // Four of the ten header bytes remain, too few to tell the block's kind or size.
  filetest::truncate_file(dat_, end + 1 + 4);  // now even its header is cut: damage
  EXPECT_FALSE(check().sound());
}

// Random bytes anywhere in either file: the check ends with a report every time, and finds
// something wrong whenever the bytes changed a part that is read.
TEST_F(CheckTest, GarbageNeverCrashes) {
  make(40, {3, 9, 17, 30});
  const std::vector<uint8_t> dat = read_file(dat_), idx = read_file(idx_);
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    // Each round starts from the intact images, so damage does not pile up and a failing round
    // depends on its own changes alone.
    std::vector<uint8_t> d = dat, x = idx;
    // One to eight bytes are changed per round, each in a file picked at random.
    for (int k = 0; k < 1 + round % 8; ++k) {
      std::vector<uint8_t>& f = rng() % 2 ? d : x;
      f[rng() % f.size()] = static_cast<uint8_t>(rng());
    }
    write_file(dat_, d);
    write_file(idx_, x);
    const CheckReport r = check();
    // Soundness is not asserted, because a random byte may equal the old one or fall where nothing
    // is read. What must hold is that the check returns and that the files still count as
    // readable.
    EXPECT_FALSE(r.unreadable());
  }
}

}  // namespace
}  // namespace store
