#include "question/location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace question {
namespace {

TEST(FileSetBeside, TakesTheDirectoryOfTheProgramsFile) {
  struct Case {
    const char* program;
    const char* expected;
  };
  const Case cases[] = {
      {"/usr/local/bin/drillpad", "/usr/local/bin/derira"},
      {"/drillpad", "/derira"},  // the root directory
      {"build/app/drillpad", "build/app/derira"},
      {"study/", "study/derira"},
      {"a//b", "a//derira"},
      {"drillpad", "derira"},  // no directory: the current one
      {"", "derira"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_set_beside(c.program), c.expected) << c.program;
}

// This test program's own file set would lie beside its real file, whatever path started it.
// (tools/tests start drillpad-admin through links and relative paths.)
TEST(FileSetBeside, TheRunningProgramIsItsRealFile) {
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(file_set_beside_program(), (self.parent_path() / "derira").string());
}

}  // namespace
}  // namespace question
