// A fresh directory for one test, made by mkdtemp under /tmp and removed with everything in it
// when the object goes, also where the test took away its own permissions on a folder inside.
// The constructor throws std::runtime_error when no directory can be made; a fixture member
// then fails the test before its body runs.
#pragma once

#include <string>

namespace test_support {

class TempDir {
 public:
  // `tag` starts the directory's name, so that one left behind by a crash says whose it was.
  explicit TempDir(const std::string& tag = "drillpad-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory; nothing is made.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace test_support
