// Faults from outside the store: a copy stopped after any one of its writes (a kill, a crash),
// a full disk during adds and rewrites, a file set the user may only read, and files deleted
// under a running copy. After each the files must give every question back as it was last
// written, pass the file-set check (the states an interrupted operation leaves are allowed, no
// damage), and go on working.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "question/file_set.h"
#include "question/packed_question.h"
#include "store/check.h"
#include "store/errors.h"
#include "store/internal/page_cut.h"
#include "store/internal/store_impl.h"
#include "store/repair.h"
#include "store/tests/file_set_helpers.h"
#include "store/tests/record_helpers.h"

namespace store {
namespace {

using filetest::read_file;
using filetest::TempDir;
using filetest::write_file;
using rectest::class_target;
using rectest::number_of;
using rectest::packed;

// Passes everything to the POSIX Env. Writes can be stopped for good after a number of them
// (the files then hold what a copy killed at that moment leaves), or refused once a file would
// grow past a size (a full disk: the bytes below the limit are written, the rest refused with
// ENOSPC), and opens for writing can be refused (a file set the user may only read).
class StopEnv : public Env {
 public:
  int open(const char* path, Access access) override {
    if (access == Access::kReadWrite && refuse_read_write) {
      errno = EACCES;
      return -1;
    }
    return default_env()->open(path, access);
  }
  int create_new(const char* path) override { return default_env()->create_new(path); }
  ssize_t pread(int fd, void* buf, size_t len, uint64_t offset) override {
    const ssize_t n = default_env()->pread(fd, buf, len, offset);
    if (after_read) after_read(offset, len);
    return n;
  }
  ssize_t pwrite(int fd, const void* buf, size_t len, uint64_t offset) override {
    ++writes;
    if (writes == refuse_only) {
      errno = ENOSPC;
      return -1;
    }
    if (stop_after >= 0 && writes > stop_after) {
      // The kernel stops a write cut by a kill at a page boundary: the pages before it are
      // written (store/internal/page_cut.h).
      const uint64_t boundary = (offset / kCutPage + 1) * kCutPage;
      if (cut_at_page && writes == stop_after + 1 && offset + len > boundary)
        return default_env()->pwrite(fd, buf, static_cast<size_t>(boundary - offset), offset);
      errno = EIO;
      return -1;
    }
    const auto limit = size_limit.find(fd);
    if (limit != size_limit.end() && offset + len > static_cast<uint64_t>(limit->second)) {
      // A full disk: what fits below the limit is written, the rest refused.
      if (offset < static_cast<uint64_t>(limit->second))
        return default_env()->pwrite(
            fd, buf, static_cast<size_t>(limit->second - static_cast<int64_t>(offset)), offset);
      errno = ENOSPC;
      return -1;
    }
    return default_env()->pwrite(fd, buf, len, offset);
  }
  int close(int fd) override { return default_env()->close(fd); }
  int unlink(const char* path) override { return default_env()->unlink(path); }
  bool ofd_lock(int fd, uint64_t offset, uint64_t len, bool lock) override {
    return default_env()->ofd_lock(fd, offset, len, lock);
  }
  int64_t file_size(int fd) override { return default_env()->file_size(fd); }
  void retry_pause() override {}
  int64_t link_count(int fd) override { return default_env()->link_count(fd); }

  long writes = 0;
  long stop_after = -1;      // >= 0: that many writes reach the files, no later one does
  bool cut_at_page = false;  // the first write that does not reach them is cut at a page boundary
  long refuse_only = -1;     // > 0: that write alone is refused with ENOSPC, the rest go through
  std::map<int, int64_t> size_limit;  // descriptor -> size its file cannot grow past
  bool refuse_read_write = false;
  // Run after each read (this Env maps nothing, so every read is a pread).
  std::function<void(uint64_t offset, size_t len)> after_read;
};

// One copy of the program over the file set `base`.
class Files {
 public:
  Files(const std::string& base, Env* env) : store_(env), def_(base) {}
  ~Files() { (void)store_.isam_shutdown(); }  // kNotInitialised when open() failed early
  int16_t open() {
    if (const int16_t e = store_.isam_init(6, 4, 4)) return e;
    return store_.isam_open_files(def_.def());
  }
  // Creates the file set, then opens it shared as the program does.
  int16_t create() {
    if (const int16_t e = store_.isam_init(6, 4, 4)) return e;
    if (const int16_t e = store_.isam_create_files(def_.def())) return e;
    if (const int16_t e = store_.isam_close_files(def_.def())) return e;
    return store_.isam_open_files(def_.def());
  }
  StoreImpl& store() { return store_; }
  int data_fd() { return store_.slot(0).fd.get(); }
  int index_fd() { return store_.slot(1).fd.get(); }

  int16_t add(int32_t n, const std::string& q) {
    const auto r = packed("BIO", n, q, "a" + std::to_string(n));
    return store_.isam_add_vrecord(0, r.data(), static_cast<int32_t>(r.size()));
  }
  // Makes question n current (an equal search over the whole key).
  int16_t select(int32_t n) {
    std::vector<uint8_t> key = class_target("BIO");
    for (int i = 0; i < 4; ++i)
      key.push_back(static_cast<uint8_t>(static_cast<uint32_t>(n) >> (24 - 8 * i)));
    uint8_t fixed[12];
    return store_.isam_first_in_set(1, key.data(), fixed, 12);
  }
  int16_t rewrite(int32_t n, const std::string& q) {
    if (const int16_t e = select(n)) return e;
    const auto r = packed("BIO", n, q, "a" + std::to_string(n));
    return store_.isam_rewrite_vrecord(0, r.data(), static_cast<int32_t>(r.size()));
  }
  int16_t remove(int32_t n) {
    if (const int16_t e = select(n)) return e;
    return store_.isam_delete_vrecord(0);
  }
  // Every question of the class by walking it: number -> question text.
  std::map<int32_t, std::string> all() {
    std::map<int32_t, std::string> out;
    const auto t = class_target("BIO");
    uint8_t fixed[12];
    int16_t r = store_.isam_first_in_set(1, t.data(), fixed, 8);
    for (; r == kOk; r = store_.isam_next_in_set(1, fixed)) {
      std::vector<uint8_t> rec(2036);
      EXPECT_EQ(store_.isam_reread_vrecord(0, rec.data(), static_cast<int32_t>(rec.size())), kOk);
      out[number_of(fixed)] = reinterpret_cast<const char*>(rec.data() + 12);
    }
    EXPECT_EQ(r, kNotFound);
    return out;
  }

 private:
  StoreImpl store_;
  question::QuestionFileDef def_;
};

std::string text(int32_t n, size_t length) {
  std::string s = "q" + std::to_string(n) + ":";
  while (s.size() < length)
    s += static_cast<char>('a' + (s.size() * 7 + static_cast<size_t>(n)) % 26);
  return s;
}

std::string listing(const CheckReport& r) {
  std::string s;
  for (const CheckFinding& f : r.findings)
    s += f.file + " " + std::to_string(f.position) + " " + check_kind_name(f.kind) + ": " + f.what +
         "\n";
  return s;
}

// Repairs a copy of the file set `from` made at `copy` and returns what check then finds there.
CheckReport repair_a_copy(const std::string& from, const std::string& copy) {
  write_file(copy + ".dat", read_file(from + ".dat"));
  write_file(copy + ".idx", read_file(from + ".idx"));
  question::QuestionFileDef def(copy);
  RepairResult repaired;
  EXPECT_EQ(repair_file_set(
                def.def(), *default_env(), question::packed_record_fault,
                [](const uint8_t*, size_t) { return true; }, &repaired),
            kOk);
  return question::check_question_files(copy, *default_env());
}

// A file set with questions 1..30 of assorted lengths, and 5, 10, 15 and 25 deleted again:
// free blocks of assorted sizes, 9 right before the free block of 10, 4 before that of 5.
std::map<int32_t, std::string> make_base(const std::string& base) {
  std::map<int32_t, std::string> model;
  Files f(base, default_env());
  EXPECT_EQ(f.create(), kOk);
  for (int32_t n = 1; n <= 30; ++n) {
    model[n] = text(n, 20 + static_cast<size_t>(n * 97 % 600));
    EXPECT_EQ(f.add(n, model[n]), kOk);
  }
  for (int32_t n : {5, 10, 15, 25}) {
    EXPECT_EQ(f.remove(n), kOk);
    model.erase(n);
  }
  return model;
}

struct Operation {
  const char* name;
  int32_t number;
  bool deletes;  // else it writes `length` characters
  size_t length;
  bool other_text = false;  // text unlike the question's old one (else the old is its prefix)
};

std::string new_text(const Operation& op) {
  return text(op.other_text ? op.number + 1000 : op.number, op.length);
}

// The operations whose every write is a possible last one: appends, reuse with a split,
// rewrites in place (shorter, with a split), grown into the free block behind, moved, and
// deletes with and without a merge.
const Operation kOperations[] = {
    {"add appended at the end", 100, false, 990},
    {"add into a freed block, split", 101, false, 30},
    {"rewrite shorter in place, split", 29, false, 25},
    {"rewrite longer into the free block behind", 4, false, 20 + 5 * 97 % 600 + 40},
    {"rewrite longer, moved", 2, false, 980},
    {"delete merging the free block behind", 9, true, 0},
    {"delete", 30, true, 0},
};

int16_t perform(Files& f, const Operation& op) {
  if (op.deletes) return f.remove(op.number);
  const std::string t = new_text(op);
  if (op.number >= 100) return f.add(op.number, t);
  return f.rewrite(op.number, t);
}

// A question of the base whose question text crosses a page boundary, rewritten in place (a
// little shorter): a kill may cut exactly that write, between old and new text.
Operation page_crossing_rewrite(const std::string& base,
                                const std::map<int32_t, std::string>& model) {
  Files f(base, default_env());
  EXPECT_EQ(f.open(), kOk);
  for (const auto& [n, q] : model) {
    if (f.select(n) != kOk) continue;
    const uint32_t pos = f.store().current_position(0);
    BlockHeader h;
    if (f.store().read_block_header(0, pos, &h) != kOk) continue;
    const uint64_t text_start = uint64_t{pos} + blk::kHeaderSize + 12;
    if (q.size() > 40 && crosses_page(text_start + 10, q.size() - 20))
      return {"rewrite in place across a page boundary", n, false, q.size() - 5, true};
  }
  ADD_FAILURE() << "no question of the base crosses a page boundary";
  return {"none", 1, false, 20};
}

// After a stop at every write of each operation on the file set `base`, whole or cut at a page
// boundary as a kill cuts it, and after that write alone refused for want of space (the
// operation's own undo writes then reach the disk): every other question as it was, the
// operation's own question old or new, a result that says which, a sound check, a repair that
// keeps every question, and a store that goes on working (it adds 200, rewrites 1 and deletes
// 3, which `model` must hold).
void expect_every_stop_point_sound(const TempDir& dir, const std::string& base,
                                   const std::map<int32_t, std::string>& model,
                                   const std::vector<Operation>& operations) {
  const std::vector<uint8_t> dat = read_file(base + ".dat"), idx = read_file(base + ".idx");
  const std::string work = dir.file("derira");
  auto fresh_copy = [&] {
    write_file(work + ".dat", dat);
    write_file(work + ".idx", idx);
  };
  enum class Stop { kBetweenWrites, kCutAtPage, kOneWriteRefused };
  for (const Stop how : {Stop::kBetweenWrites, Stop::kCutAtPage, Stop::kOneWriteRefused}) {
    const bool cut = how == Stop::kCutAtPage;
    SCOPED_TRACE(how == Stop::kBetweenWrites ? "stopped between writes"
                 : cut                       ? "the last write cut at a page boundary"
                                             : "one write refused for want of space");
    for (const Operation& op : operations) {
      SCOPED_TRACE(op.name);
      long writes = 0;
      {
        fresh_copy();
        StopEnv env;
        Files f(work, &env);
        ASSERT_EQ(f.open(), kOk);
        env.writes = 0;
        ASSERT_EQ(perform(f, op), kOk);
        writes = env.writes;
      }
      ASSERT_GT(writes, 0);
      for (long stop = 0; stop < writes; ++stop) {
        SCOPED_TRACE("writes that reached the files: " + std::to_string(stop));
        fresh_copy();
        int16_t result = kOk;
        {
          StopEnv env;
          Files f(work, &env);
          ASSERT_EQ(f.open(), kOk);
          env.writes = 0;
          if (how == Stop::kOneWriteRefused) {
            env.refuse_only = stop + 1;
          } else {
            env.stop_after = stop;
            env.cut_at_page = cut;
          }
          // The result may even be 0: a split whose tail cannot be recorded keeps it unsplit.
          result = perform(f, op);
        }
        const CheckReport r = question::check_question_files(work, *default_env());
        EXPECT_TRUE(r.sound()) << listing(r);

        Files after(work, default_env());
        ASSERT_EQ(after.open(), kOk);
        std::map<int32_t, std::string> got = after.all();
        {
          // Repair takes a copy of what the stop left to sound files with the same questions.
          const std::string copy = dir.file("repaired");
          const CheckReport after_repair = repair_a_copy(work, copy);
          EXPECT_TRUE(after_repair.sound()) << listing(after_repair);
          Files fixed(copy, default_env());
          ASSERT_EQ(fixed.open(), kOk);
          EXPECT_EQ(fixed.all(), got);
        }
        const auto cut_q = got.find(op.number);
        const auto old = model.find(op.number);
        if (cut_q != got.end()) {
          const bool is_old = old != model.end() && cut_q->second == old->second;
          const bool is_new = !op.deletes && cut_q->second == new_text(op);
          EXPECT_TRUE(is_old || is_new)
              << "question " << op.number << " reads \"" << cut_q->second << "\"";
          // Writes that fail (rather than a kill) are reported: a failure took no effect, a
          // success did.
          if (!cut) {
            EXPECT_EQ(result == kOk, is_new || (op.deletes && !is_old))
                << "the result was " << result;
          }
          got.erase(cut_q);
        } else {
          EXPECT_TRUE(op.deletes || old == model.end()) << "question " << op.number << " was lost";
          if (!cut && op.deletes) {
            EXPECT_EQ(result, kOk) << "the question was deleted";
          }
          if (!cut && !op.deletes) {
            EXPECT_NE(result, kOk) << "the question is not there";
          }
        }
        std::map<int32_t, std::string> others = model;
        others.erase(op.number);
        EXPECT_EQ(got, others);

        // The store goes on working on these files.
        EXPECT_EQ(after.add(200, text(200, 300)), kOk);
        EXPECT_EQ(after.rewrite(1, text(1, 700)), kOk);
        EXPECT_EQ(after.remove(3), kOk);
        EXPECT_EQ(after.remove(200), kOk);
        const CheckReport again = question::check_question_files(work, *default_env());
        EXPECT_TRUE(again.sound()) << listing(again);
      }
    }
  }
}

TEST(StoppedWrites, EveryStopPointLeavesReadableSoundFiles) {
  TempDir dir;
  const std::string base = dir.file("base");
  const std::map<int32_t, std::string> model = make_base(base);
  std::vector<Operation> operations(std::begin(kOperations), std::end(kOperations));
  operations.push_back(page_crossing_rewrite(base, model));
  expect_every_stop_point_sound(dir, base, model, operations);
}

// The same for an add that takes a new node of the question index: the base's leaf is full.
TEST(StoppedWrites, AnIndexSplitLeavesReadableSoundFiles) {
  TempDir dir;
  const std::string base = dir.file("base");
  std::map<int32_t, std::string> model = make_base(base);
  {
    Files f(base, default_env());
    ASSERT_EQ(f.open(), kOk);
    // Keys above every other go to the rightmost leaf: filled up to its 29 entries.
    for (int32_t n = 31;; ++n) {
      const std::vector<uint8_t> idx = read_file(base + ".idx");
      const uint8_t* root = idx.data() + get_le32(idx.data() + hdr::kRootNode);
      ASSERT_EQ(root[17], 0) << "the root is a leaf";
      const uint32_t last = get_le32(root + 18 + (get_le16(root + 8) - 1) * 16);
      if (get_le16(idx.data() + last + 8) == 29) break;
      model[n] = text(n, 40);
      ASSERT_EQ(f.add(n, model[n]), kOk);
    }
  }
  expect_every_stop_point_sound(dir, base, model,
                                {{"add splitting the index's leaf", 150, false, 50}});
}

// A file set whose question 20 starts `before_edge` bytes before a page boundary, so its
// 10-byte block header lies across it; 21 follows, then 3 and 4 (1 and 2 before 20).
// With `free_behind` 21 is deleted (a free block behind 20), else 20 is (a free block across
// the boundary).
std::map<int32_t, std::string> make_page_edge_base(const std::string& base, uint32_t before_edge,
                                                   bool free_behind, uint32_t* position = nullptr) {
  std::map<int32_t, std::string> model;
  Files f(base, default_env());
  EXPECT_EQ(f.create(), kOk);
  const uint64_t next = uint64_t{f.store().header(0).logical_end} + 1;
  const uint64_t edge = (next + 400) / kCutPage * kCutPage + kCutPage;
  // 1 and 2 fill the space before 20 (a question text holds at most 999 characters).
  const uint64_t filler = edge - before_edge - next - 2 * blk::kHeaderSize;
  const size_t overhead = packed("BIO", 1, "", "a1").size();
  model[1] = text(1, static_cast<size_t>(filler / 2) - overhead);
  model[2] = text(2, static_cast<size_t>(filler - filler / 2) - overhead);
  model[20] = text(20, 600);
  model[21] = text(21, 300);
  model[3] = text(3, 100);
  model[4] = text(4, 100);
  for (const int32_t n : {1, 2, 20, 21, 3, 4}) EXPECT_EQ(f.add(n, model[n]), kOk) << n;
  EXPECT_EQ(f.select(20), kOk);
  EXPECT_EQ(f.store().current_position(0), edge - before_edge);
  if (position != nullptr) *position = static_cast<uint32_t>(edge - before_edge);
  const int32_t gone = free_behind ? 21 : 20;
  EXPECT_EQ(f.remove(gone), kOk);
  model.erase(gone);
  return model;
}

// Every block header write that can lie across a page boundary, at each of the nine places the
// boundary can cut it, stopped at every write and cut there: releases with and without a
// merge, a moved rewrite freeing the old block, a free block reused with and without a split.
TEST(StoppedWrites, BlockHeadersAcrossAPageBoundary) {
  for (uint32_t before_edge = 1; before_edge < blk::kHeaderSize; ++before_edge) {
    SCOPED_TRACE("header " + std::to_string(before_edge) + " bytes before the page boundary");
    for (const bool free_behind : {true, false}) {
      TempDir dir;
      const std::string base = dir.file("base");
      const auto model = make_page_edge_base(base, before_edge, free_behind);
      expect_every_stop_point_sound(
          dir, base, model,
          free_behind
              ? std::vector<Operation>{{"delete merging the free block behind", 20, true, 0},
                                       {"rewrite longer, moved", 20, false, 900}}
              : std::vector<Operation>{{"add into the free block, split", 100, false, 40},
                                       {"add filling the free block", 101, false, 590}});
    }
  }
}

// What a cut header write can leave is told apart from damage by where the header lies: the
// same bytes away from a page boundary, or in a record a key names, are damage.
TEST(TornBlockHeaders, OnlyAtAPageBoundaryAndInBlocksNoKeyNames) {
  struct Case {
    const char* name;
    uint32_t before_edge;  // where question 20's header starts
    bool free_behind;      // question 21 deleted (else 20)
    uint32_t offset;       // header byte poked
    std::vector<uint8_t> bytes;
    bool torn;  // else damage
  };
  const Case cases[] = {
      {"free block with a length, across the boundary", 4, false, blk::kLength, {7}, true},
      {"free block with a length, clear of it", 20, false, blk::kLength, {7}, false},
      {"marker of both kinds on a page's last byte", 1, false, blk::kMarker, {0xFA}, true},
      {"marker of both kinds elsewhere", 2, false, blk::kMarker, {0xFA}, false},
      {"indexed record with a cut length", 8, true, blk::kLength, {3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base = dir.file("derira");
    uint32_t at = 0;  // question 20's block
    (void)make_page_edge_base(base, c.before_edge, c.free_behind, &at);
    std::vector<uint8_t> dat = read_file(base + ".dat");
    for (size_t i = 0; i < c.bytes.size(); ++i) dat.at(at + c.offset + i) = c.bytes[i];
    write_file(base + ".dat", dat);
    const CheckReport r = question::check_question_files(base, *default_env());
    EXPECT_EQ(r.sound(), c.torn) << listing(r);
    const bool named =
        std::any_of(r.findings.begin(), r.findings.end(), [&](const CheckFinding& f) {
          return f.kind == CheckFinding::kTornBlockHeader && f.position == at;
        });
    EXPECT_EQ(named, c.torn) << listing(r);
    if (c.torn) {
      // Repair takes a copy back to a set without the torn header.
      const CheckReport after_repair = repair_a_copy(base, dir.file("copy"));
      EXPECT_TRUE(after_repair.sound() && after_repair.benign_count() == 0)
          << listing(after_repair);

      Files f(base, default_env());
      ASSERT_EQ(f.open(), kOk);
      EXPECT_EQ(f.add(300, text(300, 580)), kOk);
      EXPECT_EQ(f.remove(21), kOk);
      EXPECT_TRUE(question::check_question_files(base, *default_env()).sound());
    }
  }
}

// A free-space node whose write a kill cut (its seal broken) is damage the reads report (70).
// The free-space index only repeats what the chain of blocks says, so the store works around
// it: adds append, deletes leave the block free but unrecorded, rewrites move or grow as they
// can; every operation succeeds and every question reads back.
TEST(DamagedFreeSpace, AddsRewritesAndDeletesWorkAroundATornFreeSpaceNode) {
  TempDir dir;
  const std::string base = dir.file("derira");
  std::map<int32_t, std::string> model = make_base(base);
  uint32_t root = 0;
  {
    Files f(base, default_env());
    ASSERT_EQ(f.open(), kOk);
    root = f.store().header(0).root_node;
  }
  ASSERT_NE(root, 0u);
  std::vector<uint8_t> dat = read_file(base + ".dat");
  dat.at(root + 40) ^= 0x5A;  // the back of the image from another version of the node
  write_file(base + ".dat", dat);

  Files f(base, default_env());
  ASSERT_EQ(f.open(), kOk);
  for (int32_t n = 40; n < 50; ++n) {
    model[n] = text(n, 100 + static_cast<size_t>(n));
    ASSERT_EQ(f.add(n, model[n]), kOk) << "add " << n;
  }
  for (int32_t n : {1, 2, 4, 9}) {
    model[n] = text(n, model[n].size() + 300);
    ASSERT_EQ(f.rewrite(n, model[n]), kOk) << "rewrite " << n;
  }
  for (int32_t n : {3, 8, 41}) {
    model.erase(n);
    ASSERT_EQ(f.remove(n), kOk) << "delete " << n;
  }
  EXPECT_EQ(f.all(), model);
}

// The first change that meets the torn node rebuilds the free-space index from the chain; a
// copy stopped at any write of that (every stop point, the first cut write cut at a page)
// leaves the torn index, and the next copy's change rebuilds it. Afterwards the files are
// sound and freed space is reused again.
TEST(DamagedFreeSpace, ATornIndexIsRebuiltAndAStopMidRebuildLeavesItForTheNextCopy) {
  TempDir dir;
  const std::string base = dir.file("derira");
  const std::map<int32_t, std::string> model = make_base(base);
  uint32_t torn_root = 0;
  {
    Files f(base, default_env());
    ASSERT_EQ(f.open(), kOk);
    torn_root = f.store().header(0).root_node;
  }
  std::vector<uint8_t> dat = read_file(base + ".dat");
  dat.at(torn_root + 40) ^= 0x5A;
  const std::vector<uint8_t> idx = read_file(base + ".idx");
  for (long stop = 0;; ++stop) {
    SCOPED_TRACE("stopped after " + std::to_string(stop) + " writes");
    write_file(base + ".dat", dat);
    write_file(base + ".idx", idx);
    StopEnv env;
    env.stop_after = stop;
    env.cut_at_page = true;
    {
      Files stopped(base, &env);
      ASSERT_EQ(stopped.open(), kOk);
      (void)stopped.add(40, text(40, 30));
      env.stop_after = -1;  // the shutdown is not part of the stopped change
    }
    Files next(base, default_env());
    ASSERT_EQ(next.open(), kOk);
    ASSERT_EQ(next.add(41, text(41, 30)), kOk);
    EXPECT_NE(next.store().header(0).root_node, torn_root);
    const uint32_t end = next.store().header(0).logical_end;
    ASSERT_EQ(next.add(42, text(42, 30)), kOk);  // a freed block fits: no append
    EXPECT_EQ(next.store().header(0).logical_end, end);
    std::map<int32_t, std::string> got = next.all();
    got.erase(40);
    got.erase(41);
    got.erase(42);
    EXPECT_EQ(got, model);
    const CheckReport r = question::check_question_files(base, *default_env());
    EXPECT_TRUE(r.sound()) << listing(r);
    if (env.writes <= stop) break;  // the stopped copy's change ran to its end
  }
}

// A re-read while another copy rewrites the record in place, the rewrite landing right after
// the re-read has read the block header: the re-read gives the old or the new record whole,
// never the old length over the new bytes.
TEST(RereadDuringRewrite, GivesTheOldOrTheNewRecordWhole) {
  TempDir dir;
  const std::string base = dir.file("derira");
  const std::map<int32_t, std::string> model = make_base(base);
  StopEnv env;
  Files reader(base, &env);
  Files writer(base, default_env());
  ASSERT_EQ(reader.open(), kOk);
  ASSERT_EQ(writer.open(), kOk);
  // Question 9 grows in place over the free block of 10 behind it.
  const int32_t n = 9;
  ASSERT_EQ(reader.select(n), kOk);
  const uint32_t pos = reader.store().current_position(0);
  const std::string longer = text(n + 1000, model.at(n).size() + 40);
  ASSERT_FALSE(crosses_page(pos, blk::kHeaderSize + 12 + longer.size() + 8));
  bool rewritten = false;
  // The rewrite lands right after the re-read has read the block header.
  env.after_read = [&](uint64_t offset, size_t len) {
    if (rewritten || offset != pos || len != blk::kHeaderSize) return;
    rewritten = true;
    ASSERT_EQ(writer.rewrite(n, longer), kOk);
    ASSERT_EQ(writer.store().current_position(0), pos);
  };
  std::vector<uint8_t> rec(2036);
  ASSERT_EQ(reader.store().isam_reread_vrecord(0, rec.data(), static_cast<int32_t>(rec.size())),
            kOk);
  EXPECT_TRUE(rewritten);
  const std::string got = reinterpret_cast<const char*>(rec.data() + 12);
  EXPECT_TRUE(got == model.at(n) || got == longer) << got;
}

// A disk that fills up in the middle of adds and rewrites, at many different points of the two
// files: each operation either succeeds or fails with 37 (short write) and leaves the files as
// they were; once space is free again the store carries on.
TEST(FullDisk, AddsAndRewritesFailCleanlyAndTheStoreCarriesOnAfterwards) {
  TempDir dir;
  const std::string base = dir.file("base");
  const std::map<int32_t, std::string> start = make_base(base);
  const std::vector<uint8_t> dat = read_file(base + ".dat"), idx = read_file(base + ".idx");
  const std::string work = dir.file("derira");
  struct Room {
    int64_t dat;
    int64_t idx;
  };
  // The last: room for every record, none for a new index node, so an add that splits a leaf
  // fails taking the node.
  const Room rooms[] = {{0, 0},      {5, 4096},    {700, 4096}, {1500, 0},
                        {2600, 600}, {4000, 1100}, {9000, 300}, {60000, 0}};
  for (const Room& room : rooms) {
    SCOPED_TRACE("room in the data file " + std::to_string(room.dat) + ", in the index " +
                 std::to_string(room.idx));
    write_file(work + ".dat", dat);
    write_file(work + ".idx", idx);
    std::map<int32_t, std::string> model = start;
    StopEnv env;
    Files f(work, &env);
    ASSERT_EQ(f.open(), kOk);
    env.size_limit[f.data_fd()] = static_cast<int64_t>(dat.size()) + room.dat;
    env.size_limit[f.index_fd()] = static_cast<int64_t>(idx.size()) + room.idx;
    int failures = 0;
    // Each failure must leave sound files behind, not just the last one, and no header that
    // claims bytes the disk does not hold.
    auto expect_sound = [&](const char* op, int32_t n) {
      const CheckReport r = question::check_question_files(work, *default_env());
      EXPECT_TRUE(r.sound()) << "after the failed " << op << " of " << n << "\n" << listing(r);
      for (const char* ext : {".dat", ".idx"}) {
        const std::vector<uint8_t> bytes = read_file(work + ext);
        EXPECT_LT(get_le32(bytes.data() + hdr::kLogicalEnd), bytes.size())
            << ext << " logical_end past the end of the file after the failed " << op << " of " << n
            << " physical_end " << get_le32(bytes.data());
      }
      return r.sound();
    };
    for (int32_t i = 0; i < 40; ++i) {
      const int32_t n = 40 + i;
      const std::string t = text(n, 200 + static_cast<size_t>(i * 53 % 700));
      const int16_t r = f.add(n, t);
      ASSERT_TRUE(r == kOk || r == kShortWrite) << "add " << n << " gave " << r;
      if (r == kOk) model[n] = t;
      failures += r != kOk;
      if (r != kOk && !expect_sound("add", n)) break;
      const int32_t old = 1 + i % 30;
      if (model.count(old) != 0) {
        const std::string longer = text(old, model[old].size() + 150);
        const int16_t w = f.rewrite(old, longer);
        ASSERT_TRUE(w == kOk || w == kShortWrite) << "rewrite " << old << " gave " << w;
        if (w == kOk) model[old] = longer;
        failures += w != kOk;
        if (w != kOk && !expect_sound("rewrite", old)) break;
      }
    }
    EXPECT_EQ(f.all(), model);
    const CheckReport full = question::check_question_files(work, *default_env());
    EXPECT_TRUE(full.sound()) << listing(full);
    if (room.dat < 9000 || room.idx == 0) {
      EXPECT_GT(failures, 0);
    }

    env.size_limit.clear();  // space freed
    for (int32_t n = 100; n < 110; ++n) {
      model[n] = text(n, 400);
      ASSERT_EQ(f.add(n, model[n]), kOk);
    }
    ASSERT_EQ(f.rewrite(1, text(1, 900)), kOk);
    model[1] = text(1, 900);
    EXPECT_EQ(f.all(), model);
    const CheckReport after = question::check_question_files(work, *default_env());
    EXPECT_TRUE(after.sound()) << listing(after);
  }
}

// The same with a real limit from the system: a child whose file-size limit stops the data
// file's growth adds until the store reports it; every add that returned 0 is kept.
TEST(FullDisk, FileSizeLimitOfTheProcessGivesAShortWrite) {
  TempDir dir;
  const std::string base = dir.file("derira");
  const std::map<int32_t, std::string> start = make_base(base);
  const off_t size = static_cast<off_t>(read_file(base + ".dat").size());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    signal(SIGXFSZ, SIG_IGN);  // else the process is killed instead of the write failing
    const struct rlimit lim = {static_cast<rlim_t>(size + 6000), static_cast<rlim_t>(size + 6000)};
    setrlimit(RLIMIT_FSIZE, &lim);
    Files f(base, default_env());
    int32_t added = 0;
    int16_t r = f.open();
    for (int32_t n = 40; r == kOk && n < 200; ++n) {
      r = f.add(n, text(n, 500));
      if (r == kOk) ++added;
    }
    const int32_t report[2] = {added, r};
    if (write(fds[1], report, sizeof report) != sizeof report) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  int32_t report[2] = {0, 0};
  ASSERT_EQ(read(fds[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(report[1], kShortWrite);
  EXPECT_GT(report[0], 0);

  std::map<int32_t, std::string> model = start;
  for (int32_t n = 40; n < 40 + report[0]; ++n) model[n] = text(n, 500);
  const CheckReport r = question::check_question_files(base, *default_env());
  EXPECT_TRUE(r.sound()) << listing(r);
  Files f(base, default_env());
  ASSERT_EQ(f.open(), kOk);
  EXPECT_EQ(f.all(), model);
  EXPECT_EQ(f.add(500, text(500, 500)), kOk);
}

// Makes `dir` a tmpfs of `kib` KiB seen by this process alone: in new user and mount
// namespaces, so no privilege is needed where the system lets users make them. Empty when it
// worked, else why not.
std::string private_tmpfs(const std::string& dir, int kib) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
    auto put = [](const char* path, const std::string& text) {
      const int fd = ::open(path, O_WRONLY);
      if (fd < 0) return false;
      const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      return ok;
    };
    if (!put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "the user namespace's id maps cannot be written";
  } else if (unshare(CLONE_NEWNS) != 0) {
    return std::string("no mount namespace: ") + std::strerror(errno);
  }
  (void)mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  const std::string options = "size=" + std::to_string(kib) + "k";
  if (mount("none", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return std::string("no tmpfs: ") + std::strerror(errno);
  return {};
}

// A disk that really fills up: a small tmpfs of the child's own. Adds and moving rewrites go on
// until the disk refuses them; each refused one fails with 37 and leaves sound files that hold
// what the successful ones wrote and claim no byte the disk does not hold; deletes then make
// room that later adds reuse.
TEST(FullDisk, ARealFileSystemThatFillsUp) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    std::string report;
    const std::string why = private_tmpfs(dir.path(), 64);
    if (!why.empty()) {
      report = "skip: " + why;
    } else {
      const std::string base = dir.file("derira");
      auto problem = [&](const std::string& what) { report += what + "\n"; };
      std::map<int32_t, std::string> model;
      Files f(base, default_env());
      // Each refused operation must leave sound files that claim no missing byte.
      auto judge = [&](const std::string& op) {
        const CheckReport r = question::check_question_files(base, *default_env());
        if (!r.sound()) problem("after the refused " + op + ":\n" + listing(r));
        for (const char* ext : {".dat", ".idx"}) {
          const std::vector<uint8_t> bytes = read_file(base + ext);
          if (bytes.size() < hdr::kSize ||
              get_le32(bytes.data() + hdr::kLogicalEnd) >= bytes.size())
            problem(std::string(ext) + " logical_end past the end of the file after " + op);
        }
        if (f.all() != model) problem("the questions differ after the refused " + op);
      };
      auto outcome = [&](int16_t r, const std::string& op) {
        if (r != kOk && r != kShortWrite) problem(op + " gave " + std::to_string(r));
        if (r != kOk) judge(op);
        return r == kOk;
      };
      if (f.create() != kOk) problem("the file set cannot be created");
      int refused = 0;
      for (int32_t n = 1; report.empty() && refused < 12 && n < 400; ++n) {
        const std::string t = text(n, 100 + static_cast<size_t>(n * 53 % 800));
        if (outcome(f.add(n, t), "add of " + std::to_string(n))) {
          model[n] = t;
        } else {
          ++refused;
        }
        const int32_t old = n / 2 + 1;
        if (n % 3 == 0 && model.count(old) != 0) {
          const std::string longer =
              text(old + 1000, std::min<size_t>(model[old].size() + 120, 990));
          if (outcome(f.rewrite(old, longer), "rewrite of " + std::to_string(old)))
            model[old] = longer;
          else
            ++refused;
        }
      }
      if (refused == 0) problem("the disk never filled up");
      int deleted = 0;
      for (auto it = model.begin(); it != model.end() && deleted < 6;) {
        const int32_t n = it->first;
        ++it;
        if (outcome(f.remove(n), "delete of " + std::to_string(n))) {
          model.erase(n);
          ++deleted;
        }
      }
      int added = 0;
      for (int32_t n = 500; n < 506; ++n) {
        const std::string t = text(n, 150);
        if (outcome(f.add(n, t), "add of " + std::to_string(n))) {
          model[n] = t;
          ++added;
        }
      }
      if (added == 0) problem("no add reused the room the deletes made");
      judge("last operation");
    }
    const size_t n = report.size();
    if (write(fds[1], &n, sizeof n) != sizeof n ||
        write(fds[1], report.data(), n) != static_cast<ssize_t>(n))
      _exit(2);
    _exit(0);
  }
  close(fds[1]);
  size_t n = 0;
  std::string report;
  if (read(fds[0], &n, sizeof n) == sizeof n) {
    report.resize(n);
    for (size_t got = 0; got < n;) {
      const ssize_t r = read(fds[0], report.data() + got, n - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// A file set the user may only read: opening for the program's shared use fails with 12 and
// the system's reason, and changes nothing. Through the Env (root ignores permissions), and
// with real permissions when the tests do not run as root.
TEST(ReadOnlyFiles, OpeningFailsWithTwelveAndChangesNothing) {
  TempDir dir;
  const std::string base = dir.file("derira");
  make_base(base);
  const std::vector<uint8_t> dat = read_file(base + ".dat"), idx = read_file(base + ".idx");
  for (const bool by_permissions : {false, true}) {
    SCOPED_TRACE(by_permissions ? "chmod 0444" : "the Env refuses read/write opens");
    if (by_permissions && geteuid() == 0) continue;  // root may write whatever the mode
    StopEnv env;
    env.refuse_read_write = !by_permissions;
    if (by_permissions) {
      ASSERT_EQ(chmod((base + ".dat").c_str(), 0444), 0);
      ASSERT_EQ(chmod((base + ".idx").c_str(), 0444), 0);
    }
    question::QuestionFileDef def(base);
    StoreImpl s(&env);
    ASSERT_EQ(s.isam_init(6, 4, 4), kOk);
    EXPECT_EQ(s.isam_open_files(def.def()), kOpenFailed);
    EXPECT_EQ(s.last_errno(), EACCES);
    EXPECT_EQ(def.def().data_file_no, -1);
    EXPECT_EQ(s.isam_shutdown(), kOk);
    chmod((base + ".dat").c_str(), 0644);
    chmod((base + ".idx").c_str(), 0644);
    EXPECT_EQ(read_file(base + ".dat"), dat);
    EXPECT_EQ(read_file(base + ".idx"), idx);
  }
}

// Files deleted under a running copy, or replaced by a new file set: every change is refused
// with 72 (it would be lost when the copy closes its files), reading what it has open still
// works, and the files now at that path are left alone.
TEST(DeletedFiles, ChangesAreRefusedWithSeventyTwoAndTheNewFilesAreLeftAlone) {
  struct Case {
    const char* name;
    bool data;     // the data file is deleted
    bool index;    // the index file is deleted
    bool replace;  // another copy then creates a new file set there
  };
  const Case cases[] = {
      {"both files deleted", true, true, false},
      {"only the index deleted", false, true, false},
      {"both deleted and created anew", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base = dir.file("derira");
    const std::map<int32_t, std::string> model = make_base(base);
    Files running(base, default_env());
    ASSERT_EQ(running.open(), kOk);
    if (c.data) {
      ASSERT_EQ(unlink((base + ".dat").c_str()), 0);
    }
    if (c.index) {
      ASSERT_EQ(unlink((base + ".idx").c_str()), 0);
    }
    if (c.replace) {
      Files creator(base, default_env());
      ASSERT_EQ(creator.create(), kOk);
    }
    EXPECT_EQ(running.add(99, text(99, 50)), kFileGone);
    EXPECT_EQ(running.rewrite(1, text(1, 900)), kFileGone);
    EXPECT_EQ(running.remove(2), kFileGone);
    EXPECT_EQ(running.all(), model);  // reading goes on from the files still open

    if (c.replace) {
      Files other(base, default_env());
      ASSERT_EQ(other.open(), kOk);
      EXPECT_TRUE(other.all().empty());
      EXPECT_EQ(other.add(1, text(1, 40)), kOk);
      const CheckReport r = question::check_question_files(base, *default_env());
      EXPECT_TRUE(r.sound()) << listing(r);
    } else if (!c.data) {
      // The data file alone is still there, untouched by the refused changes.
      EXPECT_TRUE(filetest::file_exists(base + ".dat"));
    }
  }
}

// Another copy deletes the current question and its block goes to a new question: re-reading
// or rewriting the old current question must not read or overwrite the new one.
TEST(AnotherCopy, AQuestionDeletedAndItsBlockReusedIsNoLongerTheCurrentOne) {
  TempDir dir;
  const std::string base = dir.file("derira");
  std::map<int32_t, std::string> model = make_base(base);
  Files a(base, default_env());
  Files b(base, default_env());
  ASSERT_EQ(a.open(), kOk);
  ASSERT_EQ(b.open(), kOk);
  ASSERT_EQ(a.select(6), kOk);
  ASSERT_EQ(b.remove(6), kOk);
  // The same record length (its answer "a99" is a byte longer): the freed block is the best
  // fit, and question 99 goes there.
  const std::string t99 = text(99, model[6].size() - 1);
  ASSERT_EQ(b.add(99, t99), kOk);
  ASSERT_EQ(b.store().slot(0).current_position, a.store().slot(0).current_position);
  model.erase(6);
  model[99] = t99;

  std::vector<uint8_t> rec(2036);
  EXPECT_EQ(a.store().isam_reread_vrecord(0, rec.data(), static_cast<int32_t>(rec.size())),
            kRecordMismatch);
  const auto r6 = packed("BIO", 6, text(6, 30), "a6");
  EXPECT_EQ(a.store().isam_rewrite_vrecord(0, r6.data(), static_cast<int32_t>(r6.size())),
            kRecordMismatch);
  EXPECT_EQ(b.all(), model);
  const CheckReport r = question::check_question_files(base, *default_env());
  EXPECT_TRUE(r.sound()) << listing(r);
}

}  // namespace
}  // namespace store
