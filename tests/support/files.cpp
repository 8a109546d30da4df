/*
 * Both directions use binary streams, so no byte is translated, and the stream's destructor closes
 * the file, flushing a write before the caller goes on.
 */
#include "tests/support/files.h"

#include <fstream>
#include <iterator>

namespace test_support {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace test_support
