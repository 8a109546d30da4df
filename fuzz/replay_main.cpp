// Runs a harness over corpus files, for builds without libFuzzer: each argument is a file or a
// directory whose regular files are all run, in name order. Exits 0 when every input ran; a
// fault in the harness shows as a sanitizer report or a failed run.
//
// Without AddressSanitizer (which reserves address space of its own) the run is held to 3 GiB of
// address space, as the fuzzer holds its runs to a memory limit: an input that makes the code
// allocate a length read from a damaged file then fails here as an uncaught std::bad_alloc
// instead of passing on a machine with memory to spare.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/harness.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr rlim_t kAddressSpaceLimit = rlim_t{3} << 30;

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (!kAddressSanitizer) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur > kAddressSpaceLimit) {
      limit.rlim_cur = kAddressSpaceLimit;
      (void)::setrlimit(RLIMIT_AS, &limit);
    }
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg = argv[i];
    if (fs::is_directory(arg)) {
      for (const auto& entry : fs::directory_iterator(arg))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    } else {
      inputs.push_back(arg);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 1;
  }
  for (const fs::path& p : inputs) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", p.c_str());
      return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu inputs ran\n", inputs.size());
  return 0;
}
