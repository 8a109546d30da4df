/*
 * Copies one file into a directory, replacing its namesake there.
 */
#include "tests/support/program_copy.h"

#include <filesystem>

namespace test_support {

namespace fs = std::filesystem;

std::string copy_program(const std::string& program, const std::string& dir) {
  const fs::path copy = fs::path(dir) / fs::path(program).filename();
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  // Adds the owner's bits only: those of group and others stay as they are.
  fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
  return copy.string();
}

}  // namespace test_support
