// drillpad-admin repair on real file sets: damaged in one way each (a table), and crash-worn
// (a free block without its space key, a record without its index entry). After repair check
// finds the files sound and every question exports as before; a record that lost its index
// entry is in the TSV file beside the files. A sound file set is left byte for byte the same.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "admin/tests/admin_harness.h"

namespace {

// What check says of the question files, without its section on this user's review files.
std::string questions_part(const std::string& out) {
  return out.substr(0, out.find("reviews:"));
}

using admin_test::Result;

uint32_t peek(const std::string& path, uint32_t offset, int width) {
  const std::string f = admin_test::read_file(path);
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(f.at(offset + i));
  return v;
}

void poke(const std::string& path, uint32_t offset, int width, uint32_t value) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  for (int i = 0; i < width; ++i) f.put(static_cast<char>(value >> (8 * i)));
}

// Header and node offsets the damage is aimed at.
constexpr uint32_t kLogicalEnd = 8, kEntryCount = 24, kRootNode = 28, kExtensionSize = 46;
constexpr uint32_t kKeyOptionFlag = 59, kFirstLeaf = 72, kPhysicalEnd = 0;
constexpr uint32_t kNodeEntryCount = 8, kNodeBytesUsed = 10, kNodeLeaf = 17;

class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_.path() + "/derira";
    dat_ = base_ + ".dat";
    idx_ = base_ + ".idx";
    ASSERT_EQ(run({"create"}).status, 0);
    std::string rows;
    for (int i = 1; i <= 120; ++i) {
      rows += (i % 2 ? "BIO\t" : "CHEM\t") + std::to_string(i) + "\tquestion " +
              std::string(static_cast<size_t>(i % 37), 'q') + "\\tend\tanswer " +
              std::to_string(i) + "\n";
    }
    ASSERT_EQ(run({"import", "-"}, rows).status, 0);
    ASSERT_EQ(run({"run"}, "delete\tBIO\t5\ndelete\tCHEM\t30\ndelete\tBIO\t77\n").status, 0);
    ASSERT_EQ(run({"check"}).status, 0);
    exported_ = run({"export"}).out;
  }
  Result run(std::vector<std::string> args, const std::string& input = "") {
    return admin_test::admin(base_, std::move(args), input);
  }
  std::string tsv() const {
    const std::string path = base_ + ".unindexed.tsv";
    return std::filesystem::exists(path) ? admin_test::read_file(path) : "";
  }
  // Repairs, then expects check to find nothing at all.
  void repair_and_expect_clean() {
    const Result r = run({"repair"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("repaired"), std::string::npos) << r.out;
    const Result c = run({"check"});
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_NE(questions_part(c.out).find("0 damaged, 0 benign"), std::string::npos) << c.out;
  }

  admin_test::TempDir dir_;
  std::string base_, dat_, idx_, exported_;
};

TEST_F(RepairTest, SoundFileSetIsLeftAsItIs) {
  const std::string dat = admin_test::read_file(dat_), idx = admin_test::read_file(idx_);
  const Result r = run({"repair"});
  EXPECT_EQ(r.status, 0) << r.err;
  // This user never reviewed (the deletes made no review files): repair has none to look at.
  EXPECT_EQ(r.out, "nothing to repair\n");
  EXPECT_EQ(admin_test::read_file(dat_), dat);
  EXPECT_EQ(admin_test::read_file(idx_), idx);
  EXPECT_EQ(tsv(), "");
}

TEST_F(RepairTest, DamagedFileSetsBecomeSoundWithEveryQuestion) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dat, const std::string& idx)> damage;
    const char* fix;  // a line repair prints
  };
  const Case cases[] = {
      {"the index root's node_leaf flipped",
       [](const std::string&, const std::string& idx) {
         poke(idx, peek(idx, kRootNode, 4) + kNodeLeaf, 1, 5);
       },
       "question index rebuilt from the records"},
      {"the free-space root's node_member changed",
       [](const std::string& dat, const std::string&) {
         poke(dat, peek(dat, kRootNode, 4) + 16, 1, 3);
       },
       "free-space index rebuilt"},
      {"header flags, extension size and a reserved byte",
       [](const std::string& dat, const std::string& idx) {
         poke(dat, kKeyOptionFlag, 1, 0);
         poke(idx, kExtensionSize, 2, 8);
         poke(idx, 120, 1, 0x33);
       },
       "header fields corrected"},
      {"the index's entry_count off",
       [](const std::string&, const std::string& idx) { poke(idx, kEntryCount, 4, 3); },
       "index file entry_count set"},
      {"a leaf's seal no longer matching",
       [](const std::string&, const std::string& idx) {
         poke(idx, peek(idx, kFirstLeaf, 4) + 500, 1, 0x77);
       },
       "question index rebuilt from the records"},
      {"a data file whose last free block was never written out",
       [](const std::string& dat, const std::string&) {
         const uint32_t end = peek(dat, kLogicalEnd, 4);
         poke(dat, end + 1, 2, 0xFDFD);
         poke(dat, end + 3, 4, 600);
         poke(dat, end + 7, 4, 0);
         poke(dat, kLogicalEnd, 4, end + 600);
         poke(dat, kPhysicalEnd, 4, end + 600);
       },
       "bytes of the chain past the end of the file written out"},
      {"an index node area taken and never linked",
       [](const std::string&, const std::string& idx) {
         const uint32_t end = peek(idx, kLogicalEnd, 4);
         poke(idx, kLogicalEnd, 4, end + 512);
         poke(idx, kPhysicalEnd, 4, end + 512);
       },
       "question index rewritten"},
  };
  const std::string dat = admin_test::read_file(dat_), idx = admin_test::read_file(idx_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    admin_test::write_file(dat_, dat);
    admin_test::write_file(idx_, idx);
    c.damage(dat_, idx_);
    ASSERT_EQ(questions_part(run({"check"}).out).find("0 damaged, 0 benign"), std::string::npos);
    const Result r = run({"repair"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.fix), std::string::npos) << r.out;
    const Result check = run({"check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(questions_part(check.out).find("0 damaged, 0 benign"), std::string::npos)
        << check.out;
    EXPECT_EQ(run({"export"}).out, exported_);
    EXPECT_EQ(tsv(), "");
  }
}

// What a killed add leaves: its record written, its key not; and a release stopped before its
// free block got its space key.
TEST_F(RepairTest, CrashWornCopyKeepsTheUnindexedRecordInTheTsv) {
  // The first leaf's last entry goes, with the header's count: the record it named is left
  // without an entry.
  const uint32_t leaf = peek(idx_, kFirstLeaf, 4);
  const uint32_t n = peek(idx_, leaf + kNodeEntryCount, 2);
  const uint32_t entry = leaf + 18 + (n - 1) * 16;
  const uint32_t number = peek(idx_, entry + 12, 1) << 24 | peek(idx_, entry + 13, 1) << 16 |
                          peek(idx_, entry + 14, 1) << 8 | peek(idx_, entry + 15, 1);
  poke(idx_, leaf + kNodeEntryCount, 2, n - 1);
  poke(idx_, leaf + kNodeBytesUsed, 2, (n - 1) * 16);
  // A killed add leaves its leaf sealed; a poke cannot, so the leaf goes without a seal (0),
  // which reads as a node written whole. A seal left not matching would make it damage.
  poke(idx_, leaf + 12, 4, 0);
  poke(idx_, kEntryCount, 4, peek(idx_, kEntryCount, 4) - 1);
  // The free-space root leaf loses its last key.
  const uint32_t space = peek(dat_, kRootNode, 4);
  const uint32_t keys = peek(dat_, space + kNodeEntryCount, 2);
  poke(dat_, space + kNodeEntryCount, 2, keys - 1);
  poke(dat_, space + kNodeBytesUsed, 2, (keys - 1) * 12);
  poke(dat_, kEntryCount, 4, keys - 1);
  const Result worn = run({"check"});
  EXPECT_EQ(worn.status, 0) << worn.out;  // benign: the store works on it
  EXPECT_NE(worn.out.find("unindexed-record"), std::string::npos) << worn.out;
  EXPECT_NE(worn.out.find("unrecorded-free"), std::string::npos) << worn.out;

  repair_and_expect_clean();
  // The question is out of the index and in the TSV, exactly as export wrote it.
  const std::string cls = number % 2 ? "BIO" : "CHEM";
  const std::string prefix = cls + "\t" + std::to_string(number) + "\t";
  const size_t at = exported_.find("\n" + prefix) + 1;
  ASSERT_NE(at, 0u);
  const std::string line = exported_.substr(at, exported_.find('\n', at) + 1 - at);
  EXPECT_EQ(tsv(), line);
  std::string rest = exported_;
  rest.erase(at, line.size());
  EXPECT_EQ(run({"export"}).out, rest);
  // Imported back, the file set holds every question again.
  EXPECT_EQ(run({"import", base_ + ".unindexed.tsv"}).status, 0);
  EXPECT_EQ(run({"export"}).out, exported_);
}

}  // namespace
