#include "study/review_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "study/learner_settings.h"
#include "study/review_location.h"

namespace study {

namespace {

// The store's resources for a review file set: its own, since the node size is kept in the
// index file when it is made and every copy must open it with the same.
constexpr int kNodeBuffers = 6;
constexpr int kOpenFiles = 2;
constexpr int kNodeSectors = 4;  // 512-byte index nodes
// Searches made before a record another copy keeps moving is reported.
constexpr int kSearchAttempts = 5;

bool exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// Makes the file at `path` mode 0600 when this user owns it with another; a file that is not
// there is left to the open to report.
ReviewStatus make_private(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ReviewStatus::success();
  if ((st.st_mode & 07777) == 0600 || st.st_uid != ::geteuid()) return ReviewStatus::success();
  if (::chmod(path.c_str(), 0600) != 0) {
    return ReviewStatus::location("cannot make " + path +
                                  " private (mode 0600): " + std::strerror(errno));
  }
  return ReviewStatus::success();
}

std::string name_of(const ReviewKey& key) {
  std::string cls(key.class_code.data(), question::kClassCodeSize);
  cls.resize(std::strlen(cls.c_str()));
  return "review of " + cls + " " + std::to_string(key.number);
}

}  // namespace

// Holds the lock on the lock file: exclusive for one read-change-write, shared for reading the
// change count.
class ReviewStore::FileLock {
 public:
  explicit FileLock(int fd, int mode = LOCK_EX) : fd_(fd) {
    int r;
    do r = ::flock(fd_, mode);
    while (r != 0 && errno == EINTR);
    held_ = r == 0;
    if (!held_) errno_ = errno;
  }
  ~FileLock() {
    // Closing the lock file, or the process's end, releases it as well.
    if (held_) (void)::flock(fd_, LOCK_UN);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  ReviewStatus status() const {
    if (held_) return ReviewStatus::success();
    return ReviewStatus::location(std::string("cannot lock the review files: ") +
                                  std::strerror(errno_));
  }

 private:
  int fd_;
  bool held_ = false;
  int errno_ = 0;
};

ReviewStore::ReviewStore(store::Env* env) : store_(env) {}

ReviewStore::~ReviewStore() {
  (void)close();
}

std::string ReviewStore::base_name() const {
  return def_ ? def_->base_name() : std::string();
}

std::size_t ReviewStore::fixed_length() const {
  store::FileHeader h;
  if (!is_open() || store_.file_header(data_no(), &h) != store::kOk) return 0;
  return std::min<std::size_t>(h.record_length, kReviewFixedLength);
}

int ReviewStore::data_no() const {
  return def_->def().data_file_no;
}
int ReviewStore::index_no() const {
  return def_->def().data_file_no + 1;
}

ReviewStatus ReviewStore::open_for(const std::string& question_base) {
  std::string base;
  notice_.clear();
  if (ReviewStatus s = review_base_for(question_base, &base, &notice_); !s.ok()) return s;
  return open(base);
}

ReviewStatus ReviewStore::open(const std::string& review_base) {
  if (is_open()) return ReviewStatus::location("the review files are already open");
  const std::string lock_path = review_base + ".lock";
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    return ReviewStatus::location("cannot open " + lock_path + ": " + std::strerror(errno));
  }
  def_ = std::make_unique<ReviewFileDef>(review_base);
  ReviewStatus s;
  if (const store::Error e = store_.isam_init(kNodeBuffers, kOpenFiles, kNodeSectors)) {
    s = ReviewStatus::store_failed(e, "setting up the store for " + review_base);
  } else {
    const FileLock lock(lock_fd_);
    s = lock.status();
    if (s.ok()) s = open_or_create();
    for (const char* ext : {".lock", ".dat", ".idx"}) {
      if (s.ok()) s = make_private(review_base + ext);
    }
  }
  if (!s.ok()) {
    if (store_.initialised()) (void)store_.isam_shutdown();  // the failure is the one reported
    def_.reset();
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
  return s;
}

ReviewStatus ReviewStore::open_or_create() {
  store::IsamFileDef& def = def_->def();
  const store::Error e = store_.isam_open_files(def);
  if (e == store::kOk) return ReviewStatus::success();
  const std::string& base = def_->base_name();
  // Only a file set with neither file is new; one with a file missing is damaged, not new.
  if (e == store::kOpenFailed && !exists(base + ".dat") && !exists(base + ".idx")) {
    if (const store::Error c = store_.isam_create_files(def)) {
      return ReviewStatus::store_failed(c, "making the review files " + base);
    }
    // The files come out of creation open to this copy alone; opened again, they are shared.
    if (const store::Error c = store_.isam_close_files(def)) {
      return ReviewStatus::store_failed(c, "closing the new review files " + base);
    }
    if (const store::Error o = store_.isam_open_files(def)) {
      return ReviewStatus::store_failed(o, "opening the new review files " + base);
    }
    return ReviewStatus::success();
  }
  return ReviewStatus::store_failed(e, "opening the review files " + base);
}

ReviewStatus ReviewStore::close() {
  if (!is_open()) return ReviewStatus::success();
  due_cache_.clear();
  const store::Error c = store_.isam_close_files(def_->def());
  const store::Error s = store_.isam_shutdown();
  const std::string base = def_->base_name();
  def_.reset();
  ::close(lock_fd_);
  lock_fd_ = -1;
  if (c != store::kOk) return ReviewStatus::store_failed(c, "closing the review files " + base);
  if (s != store::kOk) return ReviewStatus::store_failed(s, "closing the store for " + base);
  return ReviewStatus::success();
}

ReviewStatus ReviewStore::read_current(ReviewRecord* out) {
  // Zero-filled, so that a record cut short shows as an unknown verdict (review_record.h).
  std::vector<uint8_t> buffer(kMaxReviewRecordLength, 0);
  const store::Error e =
      store_.isam_reread_vrecord(data_no(), buffer.data(), static_cast<int32_t>(buffer.size()));
  if (e == store::kBufferTooSmall) {
    return ReviewStatus::undecodable("a review record is longer than any this program writes");
  }
  if (e != store::kOk) return ReviewStatus::store_failed(e, "reading a review record");
  ReviewKey key;
  if (const ReviewDecode d = decode_review(buffer.data(), buffer.size(), out, &key);
      d != ReviewDecode::kOk) {
    return ReviewStatus::undecodable("the " + name_of(key) + ": " + review_decode_text(d));
  }
  return ReviewStatus::success();
}

ReviewStatus ReviewStore::find(const ReviewKey& key, bool* found,
                               std::optional<ReviewRecord>* record) {
  *found = false;
  record->reset();
  if (!is_open()) return ReviewStatus::location("the review files are not open");
  // A set over the whole key is an equal search: its first entry is the question or none.
  const std::vector<uint8_t> target = review_index_key(key);
  uint8_t fixed[kReviewFixedLength];
  // The index may lead to a block another copy has since moved the record out of (160 from the
  // search or the reread): the search is then made again, over the index as it now is.
  ReviewStatus s;
  for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
    *found = false;
    const store::Error e =
        store_.isam_first_in_set(index_no(), target.data(), fixed, static_cast<int>(target.size()));
    if (e == store::kNotFound) return ReviewStatus::success();
    s = ReviewStatus::store_failed(e, "finding the " + name_of(key));
    if (e == store::kRecordMismatch) continue;
    if (e != store::kOk) return s;
    *found = true;
    ReviewRecord r;
    s = read_current(&r);
    if (s.failure == ReviewFailure::kStore && s.store_error == store::kRecordMismatch) continue;
    if (!s.ok()) return s;
    *record = std::move(r);
    return ReviewStatus::success();
  }
  return s;
}

ReviewStatus ReviewStore::get(const ReviewKey& key, std::optional<ReviewRecord>* out) {
  bool found = false;
  return find(key, &found, out);
}

ReviewStatus ReviewStore::put(const ReviewKey& key, const CardState& state,
                              const ReviewEntry& review) {
  return update(key, [&](const std::optional<ReviewRecord>&, CardState* s, ReviewEntry* e) {
    *s = state;
    *e = review;
    return ReviewStatus::success();
  });
}

void ReviewStore::set_operation_bracket(store::OperationBracket* bracket) {
  bracket_ = bracket;
  store_.set_operation_bracket(bracket);
}

ReviewStatus ReviewStore::update(const ReviewKey& key, const Maker& make) {
  if (!is_open()) return ReviewStatus::location("the review files are not open");
  const store::BracketScope whole(bracket_);
  const FileLock lock(lock_fd_);
  if (ReviewStatus s = lock.status(); !s.ok()) return s;
  bool found = false;
  std::optional<ReviewRecord> current;
  if (ReviewStatus s = find(key, &found, &current); !s.ok()) return s;
  CardState state;
  ReviewEntry review;
  if (ReviewStatus s = make(current, &state, &review); !s.ok()) return s;
  ReviewRecord r = found ? std::move(*current) : ReviewRecord{key, {}, {}};
  r.state = state;
  r.log.push_back(review);
  if (r.log.size() > kMaxLogEntries) {
    r.log.erase(r.log.begin(), r.log.end() - static_cast<std::ptrdiff_t>(kMaxLogEntries));
  }
  const std::vector<uint8_t> bytes = encode_review(r);
  const auto length = static_cast<int32_t>(bytes.size());
  uint64_t before = 0;
  if (ReviewStatus s = bump_change_count(&before); !s.ok()) return s;
  const store::Error e = found ? store_.isam_rewrite_vrecord(data_no(), bytes.data(), length)
                               : store_.isam_add_vrecord(data_no(), bytes.data(), length);
  if (e != store::kOk) {
    due_cache_.clear();  // the record may or may not have changed
    return ReviewStatus::store_failed(e, "writing the " + name_of(key));
  }
  due_cache_.apply(before, key, state.due);
  return ReviewStatus::success();
}

ReviewStatus ReviewStore::write_whole(const ReviewRecord& record) {
  if (!is_open()) return ReviewStatus::location("the review files are not open");
  const store::BracketScope whole(bracket_);
  const FileLock lock(lock_fd_);
  if (ReviewStatus s = lock.status(); !s.ok()) return s;
  const std::vector<uint8_t> target = review_index_key(record.key);
  uint8_t fixed[kReviewFixedLength];
  const store::Error e =
      store_.isam_first_in_set(index_no(), target.data(), fixed, static_cast<int>(target.size()));
  if (e != store::kOk && e != store::kNotFound) {
    return ReviewStatus::store_failed(e, "finding the " + name_of(record.key));
  }
  const std::vector<uint8_t> bytes = encode_review(record);
  const auto length = static_cast<int32_t>(bytes.size());
  uint64_t before = 0;
  if (ReviewStatus s = bump_change_count(&before); !s.ok()) return s;
  const store::Error w = e == store::kOk
                             ? store_.isam_rewrite_vrecord(data_no(), bytes.data(), length)
                             : store_.isam_add_vrecord(data_no(), bytes.data(), length);
  if (w != store::kOk) {
    due_cache_.clear();
    return ReviewStatus::store_failed(w, "writing the " + name_of(record.key));
  }
  due_cache_.apply(before, record.key, record.state.due);
  return ReviewStatus::success();
}

ReviewStatus ReviewStore::remove(const ReviewKey& key) {
  if (!is_open()) return ReviewStatus::location("the review files are not open");
  const store::BracketScope whole(bracket_);
  const FileLock lock(lock_fd_);
  if (ReviewStatus s = lock.status(); !s.ok()) return s;
  const std::vector<uint8_t> target = review_index_key(key);
  uint8_t fixed[kReviewFixedLength];
  const store::Error e =
      store_.isam_first_in_set(index_no(), target.data(), fixed, static_cast<int>(target.size()));
  if (e == store::kNotFound) return ReviewStatus::success();
  if (e != store::kOk) return ReviewStatus::store_failed(e, "finding the " + name_of(key));
  uint64_t before = 0;
  if (ReviewStatus s = bump_change_count(&before); !s.ok()) return s;
  if (const store::Error d = store_.isam_delete_vrecord(data_no())) {
    due_cache_.clear();
    return ReviewStatus::store_failed(d, "removing the " + name_of(key));
  }
  due_cache_.apply(before, key, std::nullopt);
  return ReviewStatus::success();
}

ReviewStatus ReviewStore::walk(const question::ClassCode* only_class, const Visitor& visit,
                               std::vector<ReviewKey>* undecodable) {
  if (!is_open()) return ReviewStatus::location("the review files are not open");
  uint8_t fixed[kReviewFixedLength];
  store::Error e =
      store_.isam_first_in_set(index_no(), only_class ? only_class->data() : nullptr, fixed,
                               only_class ? static_cast<int>(question::kClassCodeSize) : 0);
  for (; e == store::kOk; e = store_.isam_next_in_set(index_no(), fixed)) {
    ReviewRecord r;
    ReviewStatus s = read_current(&r);
    if (s.failure == ReviewFailure::kUndecodable && undecodable) {
      ReviewKey key;
      (void)decode_review(fixed, sizeof fixed, &r, &key);
      undecodable->push_back(key);
      continue;
    }
    if (!s.ok()) return s;
    if (!visit(r)) return ReviewStatus::success();
  }
  if (e != store::kNotFound) return ReviewStatus::store_failed(e, "walking the review records");
  return ReviewStatus::success();
}

ReviewStatus ReviewStore::read_change_count(uint64_t* count) {
  uint8_t b[8] = {};
  ssize_t n;
  do n = ::pread(lock_fd_, b, sizeof b, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    return ReviewStatus::location(std::string("cannot read the review files' change count: ") +
                                  std::strerror(errno));
  }
  *count = 0;
  for (int i = 0; i < 8; ++i) *count |= uint64_t{b[i]} << (8 * i);
  return ReviewStatus::success();
}

ReviewStatus ReviewStore::bump_change_count(uint64_t* before) {
  if (ReviewStatus s = read_change_count(before); !s.ok()) return s;
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>((*before + 1) >> (8 * i));
  ssize_t n;
  do n = ::pwrite(lock_fd_, b, sizeof b, 0);
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof b)) {
    // Nothing is changed uncounted: the change is not made.
    due_cache_.clear();
    return ReviewStatus::location(std::string("cannot count a change to the review files: ") +
                                  (n < 0 ? std::strerror(errno) : "short write"));
  }
  return ReviewStatus::success();
}

ReviewStatus ReviewStore::fill_due_cache(const question::ClassCode* only_class, uint64_t count) {
  // Room for every key of the index at once: pages of it that one class leaves unused are
  // never touched, and the copy does not grow (and move) as the scan goes.
  store::FileHeader index_header;
  const bool known = store_.file_header(index_no(), &index_header) == store::kOk;
  due_cache_.start_fill(known ? index_header.entry_count : 0);
  // The fixed part's length as the data file has it: a file set made before records were
  // sealed hands back 21 bytes, without the fixed seal.
  const std::size_t fixed = fixed_length();
  std::vector<ReviewKey> read_whole;  // sealed records whose fixed seal was not handed back
  // One scan of the index's leaves with the fixed parts beside their keys, not a set step a key.
  const store::Error e = store_.isam_scan_set(
      index_no(), only_class ? only_class->data() : nullptr,
      only_class ? static_cast<int>(question::kClassCodeSize) : 0,
      [&](const uint8_t*, const uint8_t* fixed_part) {
        ReviewKey key;
        int64_t due = 0;
        const ReviewDecode d = decode_review_fixed(fixed_part, fixed, &key, &due);
        if (d == ReviewDecode::kOk) {
          due_cache_.add(key, due);
        } else if (d == ReviewDecode::kTooShort) {
          read_whole.push_back(key);
        } else {
          due_cache_.add_damaged(key);
        }
        return true;
      });
  if (e != store::kOk) {
    due_cache_.clear();
    return ReviewStatus::store_failed(e, "walking the review records");
  }
  for (const ReviewKey& key : read_whole) {
    std::optional<ReviewRecord> record;
    const ReviewStatus s = get(key, &record);
    if (s.failure == ReviewFailure::kUndecodable) {
      due_cache_.add_damaged(key);
    } else if (!s.ok()) {
      due_cache_.clear();
      return s;
    } else if (record) {
      due_cache_.add(key, record->state.due);
    }
  }
  due_cache_.finish_fill(DueCache::scope_of(only_class), count);
  return ReviewStatus::success();
}

ReviewStatus ReviewStore::visit_due(const question::ClassCode* only_class, int64_t at,
                                    const DueVisitor& visit, std::vector<ReviewKey>* damaged) {
  if (!is_open()) return ReviewStatus::location("the review files are not open");
  uint64_t count = 0;
  {
    // Shared: no change is between its count and its record while the count is read.
    const FileLock lock(lock_fd_, LOCK_SH);
    if (ReviewStatus s = lock.status(); !s.ok()) return s;
    if (ReviewStatus s = read_change_count(&count); !s.ok()) return s;
  }
  if (!due_cache_.serves(DueCache::scope_of(only_class), count)) {
    if (ReviewStatus s = fill_due_cache(only_class, count); !s.ok()) return s;
  }
  const std::vector<ReviewKey>& bad = due_cache_.damaged();
  if (!bad.empty() && damaged == nullptr) {
    return ReviewStatus::undecodable("the " + name_of(bad.front()) +
                                     ": its key and due time do not read as a review record's");
  }
  if (damaged != nullptr) damaged->insert(damaged->end(), bad.begin(), bad.end());
  due_cache_.visit(at, visit);
  return ReviewStatus::success();
}

ReviewStatus ReviewStore::load_settings(LearnerSettings* out) {
  if (!is_open()) return ReviewStatus::location("the review files are not open");
  return study::load_settings(base_name(), out);
}

ReviewStatus ReviewStore::save_settings(const LearnerSettings& settings) {
  if (!is_open()) return ReviewStatus::location("the review files are not open");
  return study::save_settings(base_name(), settings);
}

ReviewStatus ReviewStore::reset_settings() {
  if (!is_open()) return ReviewStatus::location("the review files are not open");
  return study::reset_settings(base_name());
}

}  // namespace study
