// Whole-file reads and writes for tests that prepare a program's input or inspect what it left.
// A file that cannot be read reads as empty; a failed write shows up in the test's next check.
#pragma once

#include <string>

namespace test_support {

std::string read_file(const std::string& path);
// Replaces the file's contents with `bytes`, making the file when it is missing.
void write_file(const std::string& path, const std::string& bytes);

}  // namespace test_support
