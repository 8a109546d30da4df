// A zip archive read whole from memory, or written to a file, through libzip; and a Zstandard
// frame unpacked, through libzstd. Both refuse what could not come from a sound archive before
// anything is handed on, so a caller that reads an archive whole changes nothing for a bad one.
//
// ZipReader::open() refuses bytes that are not a zip archive or whose directory and entries do
// not agree (a truncated archive), and any entry name that starts with '/' or holds a ".."
// component: names are only compared, never used as paths. read() unpacks one entry and
// refuses one that would expand past kMaxUnpacked bytes, or past kMaxRatio times its packed
// size once it is over kRatioFloor bytes, stopping at the limit whatever the directory claims.
// unzstd() keeps the same limits for a frame.
//
// Only built when libzip and libzstd were found (DRILLPAD_HAVE_PACKAGES).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace interchange {

inline constexpr uint64_t kMaxUnpacked = uint64_t{512} << 20;
inline constexpr uint64_t kMaxRatio = 200;
// Below this an entry may expand by any ratio: a small file of zeros packs to almost nothing.
inline constexpr uint64_t kRatioFloor = uint64_t{1} << 20;

class ZipReader {
 public:
  ZipReader();
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Opens the archive in `bytes`, which must outlive the reader. Empty, or why it is refused.
  std::string open(std::string_view bytes);
  const std::vector<std::string>& names() const { return names_; }
  bool has(std::string_view name) const;
  // The unpacked entry `name` into `*out`; empty, or why it is refused.
  std::string read(std::string_view name, std::string* out);

 private:
  struct Archive;
  std::unique_ptr<Archive> archive_;
  std::vector<std::string> names_;
};

// Writes `entries` (name, bytes), deflated, as a zip archive at `path`, replacing what is
// there. Empty, or why it failed.
std::string write_zip(const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& entries);

// The content of the Zstandard frame(s) in `packed`; empty, or why they are refused.
std::string unzstd(std::string_view packed, std::string* out);
// `bytes` packed as one Zstandard frame.
std::string zstd(std::string_view bytes);

}  // namespace interchange
