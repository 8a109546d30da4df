// Helpers for the tests of the record and set operations on real files: a question file set in
// a fresh temporary directory, packed question records, a walk of the data file's block chain,
// the tree check of both trees, and an Env with hooks to fail one chosen write or to let
// another copy act just before a read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "question/file_set.h"
#include "store/env.h"
#include "store/internal/store_impl.h"
#include "store/tests/file_set_helpers.h"

namespace store::rectest {

// A packed question (question/packed_question.h) of a class code of at most 7 characters.
std::vector<uint8_t> packed(const char* class_code, int32_t number,
                            const std::string& question = "", const std::string& answer = "");
// The 8-byte class target of the set operations.
std::vector<uint8_t> class_target(const char* class_code);
// The question number in a fixed part.
int32_t number_of(const uint8_t* fixed);

struct Block {
  uint32_t position;
  uint16_t marker;
  uint32_t total;
  uint32_t length;
};
// The blocks from 256 up to logical_end. Adds a failure to the test when the chain has a gap,
// an overlap, an unknown marker or runs past logical_end.
std::vector<Block> walk_blocks(const std::string& data_path);
std::vector<Block> blocks_with(const std::vector<Block>& all, uint16_t marker);

// Runs the tree checker on the index and on the free-space index of the open file set
// `data_no`; adds a failure with every finding that is damage.
void expect_trees_sound(StoreImpl& store, int data_no = 0);

// Passes every call to the POSIX Env; the hooks may fail one write or act before a read.
class HookEnv : public Env {
 public:
  int open(const char* path, Access access) override;
  int create_new(const char* path) override;
  ssize_t pread(int fd, void* buf, size_t len, uint64_t offset) override;
  ssize_t pwrite(int fd, const void* buf, size_t len, uint64_t offset) override;
  int close(int fd) override;
  int unlink(const char* path) override;
  bool ofd_lock(int fd, uint64_t offset, uint64_t len, bool lock) override;
  int64_t file_size(int fd) override;
  void retry_pause() override {}

  // True: this write fails with ENOSPC (nothing written).
  std::function<bool(int fd, uint64_t offset, size_t len)> fail_write;
  // Run before each read (once per call; clear it inside to run once).
  std::function<void(int fd, uint64_t offset, size_t len)> before_read;
  // True: this lock request is refused.
  std::function<bool(int fd, uint64_t offset)> refuse_lock;

  // When true, reads go through a mapping of the files as with the POSIX Env (the read hooks
  // then see only the reads the mapping cannot serve).
  bool map_files = false;
  void* map_shared(int fd, uint64_t length) override {
    return map_files ? default_env()->map_shared(fd, length) : nullptr;
  }
  void unmap(void* address, uint64_t length) override { default_env()->unmap(address, length); }

  // The reads the store made: pread calls, and those it served from a mapping and told of.
  long preads = 0;
  long mapped_reads = 0;
  void note_mapped_read(int, uint64_t, size_t) override { ++mapped_reads; }
};

// One copy of the program with the question file set open: data file 0, index 1.
class Copy {
 public:
  // Creates the file set in `dir` when `create`, then opens it shared; `map_files` as in HookEnv.
  Copy(const filetest::TempDir& dir, bool create, int node_buffers = question::kNodeBuffers,
       bool map_files = false);
  ~Copy();

  StoreImpl& store() { return store_; }
  HookEnv& env() { return *env_; }
  int data_fd() { return store_.slot(0).fd.get(); }
  int index_fd() { return store_.slot(1).fd.get(); }
  std::string data_path() const { return base_ + ".dat"; }
  std::string index_path() const { return base_ + ".idx"; }

  int16_t add(const char* class_code, int32_t number, const std::string& question = "",
              const std::string& answer = "");
  // First question of the class whose number is `number` (walking the set), made current.
  int16_t select(const char* class_code, int32_t number);
  // Every question number of the class in set order (first, then next until 101).
  std::vector<int32_t> numbers(const char* class_code);

 private:
  std::string base_;
  std::unique_ptr<HookEnv> env_;
  StoreImpl store_;
  question::QuestionFileDef def_;
};

}  // namespace store::rectest
