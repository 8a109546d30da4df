// DueCache against a plain map of key to due: the same visits after a fill in any order and
// after thousands of own changes (enough to fold them in several times), with due times that
// tie, lie before 1970 or far apart; and the tag that says whose changes it has seen.

#include "study/due_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "study/tests/study_fixture.h"

namespace study {
namespace {

using study_test::key;

using Visit = std::vector<std::pair<int32_t, int64_t>>;  // number, due

Visit visited(const DueCache& cache, int64_t at) {
  Visit out;
  cache.visit(at, [&](const ReviewKey& k, int64_t due) { out.emplace_back(k.number, due); });
  return out;
}

// What a visit must give: due <= at, by due and then number (one class: key order).
Visit expected(const std::map<int32_t, int64_t>& model, int64_t at) {
  Visit out;
  for (const auto& [n, due] : model)
    if (due <= at) out.emplace_back(n, due);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second, a.first) < std::tie(b.second, b.first);
  });
  return out;
}

TEST(DueCacheTest, VisitsMatchAMapThroughFillsAndManyOwnChanges) {
  std::mt19937_64 rng(15);
  // Due times from a few that tie to ones far apart and before the epoch.
  const std::vector<int64_t> spreads = {3, 86'400 * 30, int64_t{1} << 40};
  for (const int64_t spread : spreads) {
    for (const bool key_order : {true, false}) {
      SCOPED_TRACE("spread " + std::to_string(spread) + (key_order ? " in key order" : ""));
      std::uniform_int_distribution<int64_t> due_of(-spread, spread);
      std::uniform_int_distribution<int32_t> number_of(1, 6000);
      std::map<int32_t, int64_t> model;
      for (int i = 0; i < 4000; ++i) model[number_of(rng)] = due_of(rng);
      std::vector<std::pair<int32_t, int64_t>> entries(model.begin(), model.end());
      if (!key_order) std::shuffle(entries.begin(), entries.end(), rng);

      DueCache cache;
      const question::ClassCode bio = study_test::class_code("BIO");
      const DueCache::Scope scope = DueCache::scope_of(&bio);
      cache.start_fill();
      for (const auto& [n, due] : entries) cache.add(key("BIO", n), due);
      cache.finish_fill(scope, 7);
      ASSERT_TRUE(cache.serves(scope, 7));
      for (const int64_t at : {-spread - 1, int64_t{0}, spread})
        ASSERT_EQ(visited(cache, at), expected(model, at)) << at;

      // Own changes: new keys, changed ones (again and again), removals, another class.
      uint64_t count = 7;
      for (int i = 0; i < 5000; ++i) {
        const int32_t n = number_of(rng);
        const int what = static_cast<int>(rng() % 8);
        if (what == 0) {
          cache.apply(count++, key("ART", n), due_of(rng));  // outside the scope
        } else if (what == 1) {
          cache.apply(count++, key("BIO", n), std::nullopt);
          model.erase(n);
        } else {
          const int64_t due = due_of(rng);
          cache.apply(count++, key("BIO", n), due);
          model[n] = due;
        }
        if (i % 997 == 0) {
          ASSERT_EQ(visited(cache, 0), expected(model, 0)) << "change " << i;
        }
      }
      ASSERT_TRUE(cache.serves(scope, count));
      EXPECT_EQ(visited(cache, spread), expected(model, spread));

      // A change counted from another tag means another copy's change came between: dropped.
      cache.apply(count + 1, key("BIO", 1), 0);
      EXPECT_FALSE(cache.serves(scope, count + 2));
      EXPECT_FALSE(cache.serves(scope, count));
    }
  }
}

}  // namespace
}  // namespace study
