// A second copy of a built program, in a directory of the test's choosing. Where a program
// looks for its files beside itself, a test runs such a copy: the files it makes then land in
// the test's directory, never beside the build's own program, and a copy (unlike a symbolic
// link) lies where its path says under any rule for finding "beside itself".
#pragma once

#include <string>

namespace test_support {

// Copies `program` into the existing directory `dir` under the same file name, executable by
// its owner, and returns the copy's path. Throws std::filesystem::filesystem_error when the
// copy cannot be made.
std::string copy_program(const std::string& program, const std::string& dir);

}  // namespace test_support
