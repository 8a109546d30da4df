/*
 * Reads zip entries and Zstandard frames into strings and writes them the other way, reporting
 * most failures as a sentence and success as an empty string. ZipReader::open() must succeed
 * before read(): it keeps the libzip handle and a name list whose positions are the entry indexes
 * read() uses. Both unpacking paths work in chunks and share one size limit, derived from the
 * packed size and tested before each chunk is appended.
 */
#include "interchange/zip_archive.h"

#include <zip.h>
#include <zstd.h>

#include <algorithm>

namespace interchange {
namespace {

// The most an entry or frame of `packed` bytes may unpack to.
uint64_t unpack_limit(uint64_t packed) {
  // The floor governs small inputs and the cap large ones: 1,000 packed bytes may become
  // 1,048,576, 10,000 may become 2,000,000, and 3,000,000 stop at 536,870,912 instead of
  // 600,000,000.
  const uint64_t by_ratio = std::max(kRatioFloor, packed * kMaxRatio);
  return std::min(kMaxUnpacked, by_ratio);
}

// The figures in the closing words are plain text, so they must be changed along with kMaxUnpacked
// and kMaxRatio.
std::string too_large(uint64_t packed) {
  return "it would expand past " + std::to_string(unpack_limit(packed)) + " bytes (" +
         std::to_string(packed) + " packed; at most 512 MiB, or 200 times the packed size)";
}

// Splits at either kind of slash and compares whole components, so "a/../b" and "a\..\b" are
// refused while "a..b" passes. An empty name is refused too.
bool unsafe_name(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

struct ZipReader::Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    // Discarding closes the archive without writing anything and also releases the source it was
    // opened from.
    if (zip != nullptr) zip_discard(zip);
  }
};

ZipReader::ZipReader() = default;
ZipReader::~ZipReader() = default;

std::string ZipReader::open(std::string_view bytes) {
  // Opening again drops the previous archive and its names first.
  archive_ = std::make_unique<Archive>();
  names_.clear();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source != nullptr) {
    archive_->zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    // libzip takes over the source only when opening succeeds; after a failure it still has to be
    // freed here.
    if (archive_->zip == nullptr) zip_source_free(source);
  }
  if (archive_->zip == nullptr) {
    const int code = zip_error_code_zip(&error);
    // A zip's directory sits at its end, so a truncated archive can also give ZIP_ER_NOZIP. If the
    // bytes still begin with a local file header, the message speaks of damage instead.
    std::string why =
        code == ZIP_ER_NOZIP && bytes.substr(0, 4) != std::string_view("PK\x03\x04", 4)
            ? "it is not a zip archive"
            : std::string("the zip archive is damaged or cut short: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return why;
  }
  zip_error_fini(&error);
  const zip_int64_t count = zip_get_num_entries(archive_->zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive_->zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name == nullptr) return "entry " + std::to_string(i) + " has no readable name";
    if (unsafe_name(name))
      return "entry \"" + std::string(name) + "\" is named outside the archive";
    // Each entry is added in archive order and none is skipped, so a position in names_ is also
    // the libzip index; read() depends on that.
    names_.emplace_back(name);
  }
  return {};
}

bool ZipReader::has(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

std::string ZipReader::read(std::string_view name, std::string* out) {
  out->clear();
  // If a name occurs twice, the first entry is the one read.
  const auto at = std::find(names_.begin(), names_.end(), name);
  if (archive_ == nullptr || at == names_.end()) return "it has no entry " + std::string(name);
  const auto index = static_cast<zip_uint64_t>(at - names_.begin());
  const std::string label = "entry " + std::string(name) + ": ";
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_->zip, index, 0, &st) != 0) return label + zip_strerror(archive_->zip);
  // An unknown packed size counts as 0, which leaves the entry the floor of 1 MiB.
  const uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  const uint64_t limit = unpack_limit(packed);
  // A declared size over the limit is refused before unpacking, which also bounds the reserve()
  // below.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > limit) return label + too_large(packed);
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive_->zip, index, 0));
  if (file == nullptr) return label + zip_strerror(archive_->zip);
  if (st.valid & ZIP_STAT_SIZE) out->reserve(st.size);
  char buf[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
    if (n < 0) return label + "it does not unpack: " + zip_file_strerror(file.get());
    if (n == 0) break;
    // The declared size is only a claim, so the bytes really produced are counted as well, before
    // they are appended.
    if (out->size() + static_cast<uint64_t>(n) > limit) {
      out->clear();
      return label + too_large(packed);
    }
    out->append(buf, static_cast<size_t>(n));
  }
  return {};
}

std::string write_zip(const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
  int code = 0;
  // Nothing reaches the file until zip_close, so the error paths in the loop can discard the
  // archive and leave an existing file as it was.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (zip == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return why;
  }
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    if (source == nullptr || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      // The message belongs to `zip` and must be copied before the discard. The source is freed
      // here because the archive owns it only once zip_file_add succeeds.
      std::string why = zip_strerror(zip);
      zip_source_free(source);
      zip_discard(zip);
      return why;
    }
  }
  // The sources point into `entries`, which live until zip_close has written them.
  if (zip_close(zip) != 0) {
    std::string why = zip_strerror(zip);
    // A failed zip_close leaves the archive open, so it still has to be released.
    zip_discard(zip);
    return why;
  }
  return {};
}

std::string unzstd(std::string_view packed, std::string* out) {
  out->clear();
  const uint64_t limit = unpack_limit(packed.size());
  std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(),
                                                                  ZSTD_freeDStream);
  if (stream == nullptr) return "no memory for a Zstandard stream";
  ZSTD_initDStream(stream.get());
  ZSTD_inBuffer in{packed.data(), packed.size(), 0};
  std::string buf(ZSTD_DStreamOutSize(), '\0');
  // Starting at 1 makes empty input count as unfinished: the first loop is skipped, the flush
  // yields nothing, and the result is "cut short".
  size_t last = 1;  // 0 once a frame has ended
  while (in.pos < in.size) {
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    // The result is 0 when a frame is complete and fully flushed, otherwise a hint that more is
    // expected. With input left after a 0, the next call starts the following frame.
    last = ZSTD_decompressStream(stream.get(), &o, &in);
    if (ZSTD_isError(last))
      return std::string("the Zstandard frame is broken: ") + ZSTD_getErrorName(last);
    if (out->size() + o.pos > limit) {
      out->clear();
      return too_large(packed.size());
    }
    out->append(buf.data(), o.pos);
  }
  // Flush what the decoder still holds for a frame not yet ended.
  while (last != 0) {
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    last = ZSTD_decompressStream(stream.get(), &o, &in);
    if (ZSTD_isError(last))
      return std::string("the Zstandard frame is broken: ") + ZSTD_getErrorName(last);
    // With the input used up, a call that yields no bytes means the frame can't be finished, and
    // without this the loop would never end.
    if (o.pos == 0) break;
    if (out->size() + o.pos > limit) {
      out->clear();
      return too_large(packed.size());
    }
    out->append(buf.data(), o.pos);
  }
  if (last != 0) {
    out->clear();
    return "the Zstandard frame is cut short";
  }
  return {};
}

std::string zstd(std::string_view bytes) {
  // The buffer has the worst-case packed size, so compression can't run out of room; it is then
  // cut to the size used. A failure gives an empty string, which unzstd() refuses.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

}  // namespace interchange
