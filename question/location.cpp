#include "question/location.h"

#include <cstdlib>
#include <memory>

#include "question/file_set.h"

namespace question {

std::string file_set_beside_program() {
  // realpath resolves the kernel's own link to the running file, with every symbolic link on the
  // way; it allocates the result, so no path is too long for it.
  const std::unique_ptr<char, decltype(&std::free)> self(realpath("/proc/self/exe", nullptr),
                                                         &std::free);
  return file_set_beside(self != nullptr ? self.get() : "");
}

std::string file_set_beside(const std::string& program) {
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return kFileSetName;
  return program.substr(0, slash + 1) + kFileSetName;
}

}  // namespace question
