/*
 * Reads, writes and removes the settings file with plain POSIX calls, turning each failure into a
 * ReviewStatus, with the errno text where a system call failed. Loading gathers the bytes up to a
 * limit and hands them to a strict parser, which fills the caller's settings only when the whole
 * text is accepted. Saving formats the text, writes it to a temporary file and renames that over
 * the real one.
 */
#include "study/learner_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include "study/fsrs_optimizer.h"

namespace study {

namespace {

constexpr std::size_t kMaxFileBytes = 4096;

std::string system_words(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; false when the close failed (a write that did not reach the file).
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  // Set to -1 by close(), so that the destructor does not close again a number the system may
  // since have given to another file.
  int fd_;
};

// Takes the two keywords in either order and each at most once: a second "retention" or "weights"
// falls through to the refusal, as does an unknown word. Empty text parses as the defaults.
bool parse(const std::string& text, LearnerSettings* out) {
  std::istringstream in(text);
  std::string word;
  bool has_retention = false;
  LearnerSettings s;
  while (in >> word) {
    if (word == "retention" && !has_retention) {
      if (!(in >> s.retention)) return false;
      // Written as a negated range check so that a NaN, for which each comparison is false, is
      // refused too.
      if (!(s.retention >= kMinRetention && s.retention <= kMaxRetention)) return false;
      has_retention = true;
    } else if (word == "weights" && !s.weights) {
      FsrsWeights w{};
      for (double& x : w) {
        if (!(in >> x)) return false;
      }
      // Clamping leaves a weight within its bounds unchanged, so a difference means that at least
      // one was outside.
      if (clamp_to_bounds(w) != w) return false;
      s.weights = w;
    } else {
      return false;
    }
  }
  *out = s;
  return true;
}

}  // namespace

std::string settings_path(const std::string& review_base) {
  return review_base + ".settings";
}

std::string weights_line(const FsrsWeights& w) {
  std::string line = "weights";
  for (const double x : w) {
    char buf[32];
    // The bounds have at most 3 decimals, so rounding to 4 cannot carry a weight past one, and
    // parse accepts the result.
    std::snprintf(buf, sizeof buf, " %.4f", x);
    line += buf;
  }
  return line;
}

ReviewStatus load_settings(const std::string& review_base, LearnerSettings* out) {
  const std::string path = settings_path(review_base);
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      *out = LearnerSettings{};
      return ReviewStatus::success();
    }
    return ReviewStatus::location(system_words("reading " + path));
  }
  std::string text;
  char buf[1024];
  // Stops soon after the limit, at 4096 + 1024 bytes at most, however large the file is.
  while (text.size() <= kMaxFileBytes) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReviewStatus::location(system_words("reading " + path));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (text.size() > kMaxFileBytes || !parse(text, out)) {
    return ReviewStatus::undecodable("the settings file " + path +
                                     " is not one this program wrote");
  }
  return ReviewStatus::success();
}

ReviewStatus save_settings(const std::string& review_base, const LearnerSettings& settings) {
  const std::string path = settings_path(review_base);
  // The process id keeps two programs saving at once from writing into the same temporary file.
  const std::string temp = path + ".new." + std::to_string(::getpid());
  char retention[48];
  std::snprintf(retention, sizeof retention, "retention %.6g\n", settings.retention);
  std::string text = retention;
  if (settings.weights) text += weights_line(*settings.weights) + "\n";
  Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return ReviewStatus::location(system_words("writing " + temp));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is built before unlink, which may overwrite errno.
      const ReviewStatus failed = ReviewStatus::location(system_words("writing " + temp));
      ::unlink(temp.c_str());
      return failed;
    }
    done += static_cast<std::size_t>(n);
  }
  // The order matters: the data must be on disk before the rename makes it the settings file, or a
  // crash could leave a truncated one. A failure at any of the three leaves the old file in place.
  if (::fsync(fd.get()) != 0 || !fd.close() || ::rename(temp.c_str(), path.c_str()) != 0) {
    const ReviewStatus failed = ReviewStatus::location(system_words("writing " + path));
    ::unlink(temp.c_str());
    return failed;
  }
  return ReviewStatus::success();
}

ReviewStatus reset_settings(const std::string& review_base) {
  const std::string path = settings_path(review_base);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return ReviewStatus::location(system_words("removing " + path));
  }
  return ReviewStatus::success();
}

}  // namespace study
