#include "app/drill.h"

#include <cstdio>

namespace app {

int16_t answer_mode = 0;
int32_t correct_count = 0;
int32_t attempted_count = 0;

void format_score(char* out, unsigned long size, int32_t correct, int32_t attempted) {
  const int32_t divisor = attempted == 0 ? 1 : attempted;
  // The product is taken in 64 bits: a 32-bit one would overflow past 21 million correct drills.
  const double percent =
      static_cast<double>(static_cast<int64_t>(correct) * 100) / static_cast<double>(divisor);
  std::snprintf(out, size, "%ld/%ld = %6.2f%%", static_cast<long>(correct),
                static_cast<long>(attempted), percent);
}

int cmd_answer() { return 0; }
int cmd_score() { return 0; }

}  // namespace app
