// Fuzz harness: the flash-card tool's packages, read whole and their cards rendered.
//
// The input is a package (a zip archive) when it starts as one, else the bytes of a collection
// database. Checks: a package or collection either reads or is refused with a reason; one that
// reads renders every card into a row that is taken, skipped or refused with a reason, and a
// row taken has a non-empty question and answer that pass the text checks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "interchange/anki_package.h"
#include "interchange/escape.h"
#include "interchange/package_cards.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  interchange::Collection collection;
  const std::string why =
      interchange::looks_like_zip(bytes)
          ? interchange::read_package(bytes, &collection)
          : interchange::read_collection("fuzz", std::string(bytes), &collection);
  if (!why.empty()) return 0;
  const interchange::PackageRows rows = interchange::package_rows(collection, "");
  for (const interchange::PackageRow& r : rows.rows) {
    if (r.row.place.empty()) std::abort();
    if (!r.row.rejected.empty()) continue;
    if (r.row.question.empty() || r.row.answer.empty()) std::abort();
    if (!interchange::check_text(r.row.question).empty() ||
        !interchange::check_text(r.row.answer).empty())
      std::abort();
  }
  interchange::deck_counts(collection);
  return 0;
}
