/*
 * Works out the path of a user's review file set from the environment and a question base, and
 * makes the directory for it ready. `review_base_for` runs the whole chain: it chooses the
 * directory, makes or tightens it, then appends a name derived from the question base's canonical
 * path. Nothing is cached, so each call reads the environment and the file system again. The name
 * depends on which files exist at that moment, because the canonical path does.
 */
#include "study/review_location.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace study {

namespace {

// Bytes of the name kept for a human reader. Cutting loses nothing that tells bases apart, since
// the hash is taken over the whole canonical path.
constexpr std::size_t kReadableLength = 32;

bool absolute(const char* path) {
  return path && path[0] == '/';
}

// The real path of `path`, empty when it cannot be resolved.
std::string real_path(const std::string& path) {
  // With a null buffer realpath allocates the result, which is freed below once copied. It fails
  // when a component of the path is missing.
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return {};
  std::string out(r);
  ::free(r);
  return out;
}

uint64_t fnv1a64(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : text) {
    // The cast keeps a byte of 0x80 or more from being sign-extended into the upper bits where
    // char is signed. Any change to this arithmetic would give existing review files a different
    // name.
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string errno_text(int e) {
  return std::strerror(e);
}

}  // namespace

std::string review_directory_from(const char* xdg_data_home, const char* home) {
  if (absolute(xdg_data_home)) return std::string(xdg_data_home) + "/drillpad";
  if (absolute(home)) return std::string(home) + "/.local/share/drillpad";
  return {};
}

ReviewStatus review_directory(std::string* out) {
  const char* home = ::getenv("HOME");
  if (!home || !*home) {
    // The entry lies in storage that a later getpwuid call may overwrite; `home` points into it
    // and is used up just below.
    const passwd* pw = ::getpwuid(::geteuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  *out = review_directory_from(::getenv("XDG_DATA_HOME"), home);
  if (out->empty()) {
    return ReviewStatus::location(
        "no place for review state: neither XDG_DATA_HOME nor the home directory is an "
        "absolute path");
  }
  return ReviewStatus::success();
}

std::string canonical_question_base(const std::string& question_base) {
  namespace fs = std::filesystem;
  // Resolving the data file itself follows a symbolic link on the file, not just on its directory:
  // if /a/x.dat links to /b/bank.dat, base /a/x gives /b/bank. A target not ending in .dat falls
  // through to the directory rule.
  if (std::string data = real_path(question_base + ".dat");
      data.size() > 4 && data.ends_with(".dat")) {
    data.resize(data.size() - 4);
    return data;
  }
  const fs::path base(question_base);
  const fs::path parent = base.has_parent_path() ? base.parent_path() : fs::path(".");
  if (const std::string dir = real_path(parent.string()); !dir.empty()) {
    return (fs::path(dir) / base.filename()).string();
  }
  std::error_code ec;
  const fs::path abs = fs::absolute(base, ec);
  // If even the current directory cannot be had, the base is normalised as given and may stay
  // relative.
  return (ec ? base : abs).lexically_normal().string();
}

std::string review_file_set_name(const std::string& question_base) {
  const std::string canonical = canonical_question_base(question_base);
  std::string readable = std::filesystem::path(canonical).filename().string();
  for (char& c : readable) {
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    if (!safe) c = '_';
  }
  if (readable.size() > kReadableLength) readable.resize(kReadableLength);
  // Keeps the name from being empty or a hidden file: ".bank" becomes "q.bank".
  if (readable.empty() || readable[0] == '.') readable.insert(0, "q");
  // 16 hex digits, zero-padded by the format, and the terminating null.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(canonical)));
  return readable + "-" + hash;
}

ReviewStatus prepare_review_directory(const std::string& dir, std::string* notice) {
  // Parents first, each made 0700 when missing; an existing parent is left as it is.
  for (std::size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
    const std::string parent = dir.substr(0, at);
    // EEXIST also comes back when the parent is a plain file; the next mkdir below it then fails
    // and reports that. For /home/u/.local the parents tried are /home and /home/u.
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
      return ReviewStatus::location("cannot make " + parent + ": " + errno_text(errno));
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return ReviewStatus::location("cannot make the review directory " + dir + ": " +
                                  errno_text(errno));
  }
  struct stat st;
  // stat follows a symbolic link, so the checks below judge the directory it points to.
  if (::stat(dir.c_str(), &st) != 0) {
    return ReviewStatus::location("cannot look at the review directory " + dir + ": " +
                                  errno_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    return ReviewStatus::location("the review directory " + dir + " is not a directory");
  }
  if (st.st_uid != ::geteuid()) {
    return ReviewStatus::location("the review directory " + dir +
                                  " belongs to another user; it holds this user's review "
                                  "history, so it must be this user's own, mode 0700");
  }
  // The mask takes in the setuid, setgid and sticky bits, so 01700 counts as different from 0700
  // too. A directory just made under a umask that strips owner bits is also put right here.
  const mode_t mode = st.st_mode & 07777;
  if (mode != 0700) {
    if (::chmod(dir.c_str(), 0700) != 0) {
      return ReviewStatus::location("cannot make the review directory " + dir +
                                    " private (mode 0700): " + errno_text(errno));
    }
    if (notice) {
      char was[8];
      std::snprintf(was, sizeof was, "%04o", static_cast<unsigned>(mode));
      *notice = "made the review directory " + dir + " private: mode 0700, was " + was;
    }
  }
  return ReviewStatus::success();
}

ReviewStatus review_base_for(const std::string& question_base, std::string* out,
                             std::string* notice) {
  std::string dir;
  if (ReviewStatus s = review_directory(&dir); !s.ok()) return s;
  // Must come after the directory is chosen and before the caller opens files there; a failure
  // leaves `*out` unset.
  if (ReviewStatus s = prepare_review_directory(dir, notice); !s.ok()) return s;
  *out = dir + "/" + review_file_set_name(question_base);
  return ReviewStatus::success();
}

}  // namespace study
