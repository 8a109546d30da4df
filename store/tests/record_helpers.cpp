/*
 * Builds question records and class targets, drives a store through them, and checks the files
 * that result. A Copy owns a hooked Env and a store running on it; its calls go through the store
 * to HookEnv, which consults the test's hooks and then forwards to the default Env. The block walk
 * reads the data file by path instead, so it judges what was written and not what the store
 * believes, while the tree check runs on the store's own open files. Copy's constructor has to
 * finish its init and open before any other helper is used.
 */
#include "store/tests/record_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "question/packed_question.h"
#include "store/block_format.h"
#include "store/byte_order.h"
#include "store/internal/index_host.h"
#include "store/internal/space_host.h"
#include "store/tree_check.h"

namespace store::rectest {

std::vector<uint8_t> class_target(const char* class_code) {
  const question::ClassCode code = question::class_code_of(class_code);
  return std::vector<uint8_t>(code.begin(), code.end());
}

std::vector<uint8_t> packed(const char* class_code, int32_t number, const std::string& question,
                            const std::string& answer) {
  return question::pack({question::class_code_of(class_code), number, question, answer});
}

int32_t number_of(const uint8_t* fixed) {
  return question::number_of(fixed);
}

std::vector<Block> walk_blocks(const std::string& data_path) {
  const std::vector<uint8_t> b = filetest::read_file(data_path);
  std::vector<Block> out;
  if (b.size() < 256) {
    ADD_FAILURE() << "data file shorter than its header area";
    return out;
  }
  const uint32_t logical_end = get_le32(b.data() + 8);
  // 64 bits wide, so adding a damaged 32-bit total cannot wrap back to a small position.
  uint64_t at = 256;
  while (at <= logical_end) {
    // Checked before decoding, which would otherwise read beyond the vector.
    if (at + blk::kHeaderSize > b.size()) {
      ADD_FAILURE() << "block header at " << at << " beyond the file's bytes";
      return out;
    }
    const BlockHeader h = BlockHeader::decode(b.data() + at);
    // A total below the header size is refused also because a total of 0 would leave the walk at
    // the same block forever.
    if (!blk::known_marker(h.marker) || h.total < blk::kHeaderSize) {
      ADD_FAILURE() << "bad block at " << at << ": marker " << std::hex << h.marker << std::dec
                    << " total " << h.total;
      return out;
    }
    // logical_end is the last byte in use: a block of 30 at 256 covers 256 to 285, and the next
    // one starts at 286.
    if (at + h.total - 1 > logical_end) {
      ADD_FAILURE() << "block at " << at << " runs past logical_end " << logical_end;
      return out;
    }
    out.push_back({static_cast<uint32_t>(at), h.marker, h.total, h.length});
    at += h.total;
  }
  // A walk that visited blocks without a failure always ends here exactly. What remains to be
  // caught is a logical_end below 255, with which the loop never runs; 255 itself is an empty
  // chain.
  if (at != uint64_t{logical_end} + 1)
    ADD_FAILURE() << "chain ends at " << at << ", not at logical_end + 1";
  return out;
}

std::vector<Block> blocks_with(const std::vector<Block>& all, uint16_t marker) {
  std::vector<Block> out;
  for (const Block& b : all) {
    if (b.marker == marker) out.push_back(b);
  }
  return out;
}

void expect_trees_sound(StoreImpl& store, int data_no) {
  // Relies on the index being opened right after its data file; the free-space index lives in the
  // data file itself.
  IndexHost index(store, data_no + 1);
  SpaceHost space(store, data_no);
  for (TreeHost* host : {static_cast<TreeHost*>(&index), static_cast<TreeHost*>(&space)}) {
    ASSERT_EQ(host->refresh_header(), kOk);
    for (const TreeFinding& f : check_tree(*host)) {
      // Findings of other kinds are passed over, so a tree with a split left unfinished can still
      // count as sound.
      if (f.kind == TreeFinding::kDamage)
        ADD_FAILURE() << (host == &index ? "index" : "free-space index") << " node " << f.position
                      << ": " << f.what;
    }
  }
}

int HookEnv::open(const char* path, Access access) {
  return default_env()->open(path, access);
}
int HookEnv::create_new(const char* path) {
  return default_env()->create_new(path);
}
ssize_t HookEnv::pread(int fd, void* buf, size_t len, uint64_t offset) {
  ++preads;
  // Runs before the bytes are fetched, so what the hook changes in the file is seen by this very
  // read.
  if (before_read) before_read(fd, offset, len);
  return default_env()->pread(fd, buf, len, offset);
}
ssize_t HookEnv::pwrite(int fd, const void* buf, size_t len, uint64_t offset) {
  // The hook is tested for being set first, since calling an empty std::function throws. A refused
  // write returns before the real one and leaves the file untouched.
  if (fail_write && fail_write(fd, offset, len)) {
    errno = ENOSPC;
    return -1;
  }
  return default_env()->pwrite(fd, buf, len, offset);
}
int HookEnv::close(int fd) {
  return default_env()->close(fd);
}
int HookEnv::unlink(const char* path) {
  return default_env()->unlink(path);
}
bool HookEnv::ofd_lock(int fd, uint64_t offset, uint64_t len, bool lock) {
  // Only requests to take a lock can be refused; releases always go through.
  if (lock && refuse_lock && refuse_lock(fd, offset)) {
    errno = EAGAIN;
    return false;
  }
  return default_env()->ofd_lock(fd, offset, len, lock);
}
int64_t HookEnv::file_size(int fd) {
  return default_env()->file_size(fd);
}

Copy::Copy(const filetest::TempDir& dir, bool create, int node_buffers, bool map_files)
    : base_(dir.file("derira")),
      env_(std::make_unique<HookEnv>()),
      store_(env_.get()),
      def_(base_) {
  // Set before any file is opened, so every mapping request follows it.
  env_->map_files = map_files;
  EXPECT_EQ(store_.isam_init(node_buffers, question::kOpenFiles, question::kNodeSectors), 0);
  if (create) {
    EXPECT_EQ(store_.isam_create_files(def_.def()), 0);
    // Closed again so that a creating copy opens the set the same way as one that joins it.
    EXPECT_EQ(store_.isam_close_files(def_.def()), 0);
  }
  EXPECT_EQ(store_.isam_open_files(def_.def()), 0);
  // The other members use the fixed numbers 0 and 1 for data file and index.
  EXPECT_EQ(def_.def().data_file_no, 0);
}

// Tests that shut the store down themselves get kNotInitialised here.
Copy::~Copy() {
  (void)store_.isam_shutdown();
}

int16_t Copy::add(const char* class_code, int32_t number, const std::string& question,
                  const std::string& answer) {
  const std::vector<uint8_t> r = packed(class_code, number, question, answer);
  return store_.isam_add_vrecord(0, r.data(), static_cast<int32_t>(r.size()));
}

int16_t Copy::select(const char* class_code, int32_t number) {
  const std::vector<uint8_t> t = class_target(class_code);
  uint8_t fixed[question::kFixedPartSize];
  // The result is tested before the number, as fixed holds nothing after a failure. If the class
  // has 1 and 3, asking for 2 passes both and returns the code that ended the set.
  int16_t r = store_.isam_first_in_set(1, t.data(), fixed, static_cast<int>(t.size()));
  while (r == 0 && number_of(fixed) != number) r = store_.isam_next_in_set(1, fixed);
  return r;
}

std::vector<int32_t> Copy::numbers(const char* class_code) {
  const std::vector<uint8_t> t = class_target(class_code);
  std::vector<int32_t> out;
  uint8_t fixed[question::kFixedPartSize];
  for (int16_t r = store_.isam_first_in_set(1, t.data(), fixed, static_cast<int>(t.size())); r == 0;
       r = store_.isam_next_in_set(1, fixed)) {
    out.push_back(number_of(fixed));
  }
  return out;
}

}  // namespace store::rectest
