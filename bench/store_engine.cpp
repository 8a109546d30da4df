// The question store as an engine: the program's own file definition and calls, through a
// counting Env.

#include <array>
#include <utility>
#include <vector>

#include "bench/engines.h"
#include "question/file_set.h"
#include "question/packed_question.h"
#include "store/byte_order.h"
#include "store/file_header.h"
#include "store/node.h"
#include "store/store.h"

namespace bench {
namespace {

// Packs questions into variable-length records for the store and walks a class with set operations
// on the index, the store itself keeping the position between calls. finish() turns a set
// operation's result into a Step by re-reading and unpacking the whole record. rewrite and remove
// first position the store with find_key(), because the calls that follow name no key. Buffers are
// reused from call to call, and open must succeed before the other operations; depth() alone
// bypasses the store and reads a file directly.
constexpr int kDataNo = 0;
constexpr int kIndexNo = 1;
// first and last match on this many leading key bytes, so the number does not narrow the set;
// find_key() passes the whole key's length instead.
constexpr int kClassPrefix = static_cast<int>(question::kClassCodeSize);

class StoreEngine final : public Engine {
 public:
  explicit StoreEngine(bool shared) : shared_(shared), env_(store::default_env()), store_(&env_) {}
  ~StoreEngine() override { close(); }

  const char* name() const override { return shared_ ? "store shared" : "store exclusive"; }

  bool open(const std::string& dir) override {
    base_ = dir + "/derira";
    def_ = std::make_unique<question::QuestionFileDef>(base_);
    // The modes have to be changed before the definition is handed to the create and open calls
    // below.
    if (!shared_) {
      def_->def().data_mode = store::kModeVariable;
      def_->def().index_mode = 0;
    }
    if (!check(question::init_store(store_), "init")) return false;
    if (!check(store_.isam_create_files(def_->def()), "create")) return false;
    if (!check(store_.isam_close_files(def_->def()), "close")) return false;
    if (!check(store_.isam_open_files(def_->def()), "open")) return false;
    // Set only once all four steps have succeeded; close() calls the store only while it is set.
    open_ = true;
    return true;
  }

  bool close() override {
    if (!open_) return true;
    // Cleared before the calls, so a second close, such as the destructor's, does nothing even if
    // this one fails.
    open_ = false;
    const int16_t c = store_.isam_close_files(def_->def());
    // Shut down before either result is checked, so a failed file close does not skip it; the
    // close error is then the one reported.
    const int16_t s = store_.isam_shutdown();
    return check(c, "close") && check(s, "shutdown");
  }

  bool reopen() override {
    // Only the files are closed and opened: the store is neither shut down nor initialised again.
    return check(store_.isam_close_files(def_->def()), "close") &&
           check(store_.isam_open_files(def_->def()), "open");
  }

  bool add(const std::string& cls, int32_t number, const std::string& question,
           const std::string& answer) override {
    const int32_t length = pack(cls, number, question, answer);
    return check(store_.isam_add_vrecord(kDataNo, packed_.data(), length), "add");
  }

  Step first(const std::string& cls, Row* row) override {
    const question::ClassCode code = question::class_code_of(cls);
    // fixed_ is handed over because the call takes a buffer, but the row is built from the full
    // record that finish() re-reads.
    return finish(store_.isam_first_in_set(kIndexNo, code.data(), fixed_.data(), kClassPrefix),
                  row);
  }
  Step next(Row* row) override {
    return finish(store_.isam_next_in_set(kIndexNo, fixed_.data()), row);
  }
  Step last(const std::string& cls, Row* row) override {
    const question::ClassCode code = question::class_code_of(cls);
    return finish(store_.isam_last_in_set(kIndexNo, code.data(), fixed_.data(), kClassPrefix), row);
  }
  Step prev(Row* row) override {
    return finish(store_.isam_prev_in_set(kIndexNo, fixed_.data()), row);
  }

  Step find(const std::string& cls, int32_t number, Row* row) override {
    return finish(find_key(cls, number), row);
  }

  bool rewrite(const std::string& cls, int32_t number, const std::string& question,
               const std::string& answer) override {
    // A missing key counts as a failure here, not as an end, and stops the call before anything is
    // packed or written.
    if (!check(find_key(cls, number), "find")) return false;
    const int32_t length = pack(cls, number, question, answer);
    return check(store_.isam_rewrite_vrecord(kDataNo, packed_.data(), length), "rewrite");
  }

  bool remove(const std::string& cls, int32_t number) override {
    if (!check(find_key(cls, number), "find")) return false;
    // The delete gets only the file number, so it acts on the record just found; no other store
    // call may come between the two.
    return check(store_.isam_delete_vrecord(kDataNo), "delete");
  }

  const CountingEnv* counter() const override { return &env_; }
  Counts counts() const override { return env_.counts(); }
  size_t locks_held() const override { return static_cast<size_t>(env_.locks_held()); }
  std::string base_path() const override { return base_; }

  // A depth of 0 means an empty tree, but also a file that could not be opened or read in full.
  void depths(int* index_depth, int* space_depth) override {
    *index_depth = depth(store::Store::file_name(base_, ".idx"));
    *space_depth = depth(store::Store::file_name(base_, ".dat"));
  }

 private:
  bool check(int16_t r, const char* what) {
    if (r == store::kOk) return true;
    error_ = std::string(what) + " failed with error " + std::to_string(r);
    return false;
  }

  // The packed record of the program, in the one reused buffer.
  int32_t pack(const std::string& cls, int32_t number, const std::string& question,
               const std::string& answer) {
    question_.class_code = question::class_code_of(cls);
    question_.number = number;
    question_.question = question;
    question_.answer = answer;
    // Returns the record's real length, which add and rewrite pass on, as packed_ is larger than
    // most records need and its tail may hold older bytes.
    return static_cast<int32_t>(question::pack_into(question_, packed_.data()));
  }

  // A key search for the whole key: the class code and the number high byte first.
  int16_t find_key(const std::string& cls, int32_t number) {
    // High byte first makes byte order agree with number order: 255 ends in 00 FF and 256 in 01
    // 00, so 256 sorts after it.
    const question::QuestionKey key = question::question_key(question::class_code_of(cls), number);
    return store_.isam_first_in_set(kIndexNo, key.data(), fixed_.data(),
                                    static_cast<int>(key.size()));
  }

  // After a set operation: the whole question re-read and unpacked.
  Step finish(int16_t r, Row* row) {
    // Tested before check(), which treats every code but kOk as an error and would turn the normal
    // end of a walk into a failure.
    if (r == store::kNotFound) return Step::kEnd;
    if (!check(r, "set operation")) return Step::kFailed;
    if (!check(store_.isam_reread_vrecord(kDataNo, record_.data(),
                                          static_cast<int32_t>(record_.size())),
               "re-read"))
      return Step::kFailed;
    // The size given is that of the whole buffer, a bound for unpack and not the length of this
    // record.
    question::Question q = question::unpack(record_.data(), record_.size());
    row->number = q.number;
    row->question = std::move(q.question);
    row->answer = std::move(q.answer);
    return Step::kFound;
  }

  // Levels from the root to the leftmost leaf of the tree whose header leads the file at
  // `path`, read from the file itself through the POSIX Env, where no count sees it.
  static int depth(const std::string& path) {
    store::Env* env = store::default_env();
    const store::UniqueFd fd(env, env->open(path.c_str(), store::Env::Access::kReadOnly));
    uint8_t header[store::hdr::kSize];
    if (!fd.valid() || env->pread(fd.get(), header, sizeof header, 0) != sizeof header) return 0;
    const store::FileHeader h = store::FileHeader::decode(header);
    uint32_t position = h.root_node;
    std::vector<uint8_t> node(h.node_size);
    int levels = 0;
    // Position 0 means no node, so an empty tree gives 0 levels. The limit of 16 ends the walk if
    // damaged child positions form a loop.
    while (position != 0 && levels < 16) {
      if (env->pread(fd.get(), node.data(), node.size(), position) !=
          static_cast<ssize_t>(node.size()))
        return 0;
      ++levels;
      // Tested before the key area is used, since only an inner node starts it with a child
      // position. An inner root over leaves counts 1, follows its first child, counts 2 and stops.
      if (node[store::kNodeLeafOffset] == 1) break;
      position = store::get_le32(node.data() + store::kNodeKeyAreaOffset);
    }
    return levels;
  }

  bool shared_;
  // Declared before store_, which keeps its address: members are built in this order and destroyed
  // in reverse, so the Env outlives the store.
  CountingEnv env_;
  store::Store store_;
  std::unique_ptr<question::QuestionFileDef> def_;
  std::string base_;
  bool open_ = false;
  question::Question question_;  // the last one packed, its strings reused
  std::array<uint8_t, question::kPackedBufferSize> packed_{};
  std::array<uint8_t, question::kPackedBufferSize> record_{};
  std::array<uint8_t, question::kFixedPartSize> fixed_{};
};

}  // namespace

std::unique_ptr<Engine> make_store_engine(bool shared) {
  return std::make_unique<StoreEngine>(shared);
}

}  // namespace bench
