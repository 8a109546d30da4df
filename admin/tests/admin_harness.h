// Test support for the tools tests: the built drillpad-admin run as a child process by the
// shared runner (tests/support/process.h), on a given file set with a given standard input, and
// the shared temporary directory and whole-file helpers under the names these tests use.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace admin_test {

using Result = test_support::RunResult;
using TempDir = test_support::TempDir;
using test_support::read_file;
using test_support::write_file;

// Starts drillpad-admin ARGS; finish() on the child waits for it and collects what it wrote.
inline test_support::Child start_admin(const std::vector<std::string>& args,
                                       const test_support::RunOptions& options = {}) {
  std::vector<std::string> argv{DRILLPAD_ADMIN_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::Child(argv, options);
}

// drillpad-admin --files BASE ARGS with `input` on standard input.
inline Result admin(const std::string& base, std::vector<std::string> args,
                    const std::string& input = "") {
  args.insert(args.begin(), {"--files", base});
  test_support::RunOptions options;
  options.input = input;
  return start_admin(args, options).finish();
}

// The lines of a program's output, without their line breaks.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace admin_test
