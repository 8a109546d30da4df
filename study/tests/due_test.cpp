// due_list: due at the given instant and not after, oldest first with ties in key order, one
// class or all, orphans left out; and a large class listed quickly.

#include "study/due.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "study/tests/study_fixture.h"

namespace study {
namespace {

using study_test::class_code;
using study_test::kDay;
using study_test::key;
using study_test::kJan1;

CardState due_at(int64_t due) {
  return {.due = due, .stability = 1, .difficulty = 5, .reps = 1, .lapses = 0, .last_review = 0};
}

class DueTest : public study_test::StudyTest {
 protected:
  void put(const ReviewKey& k, int64_t due) {
    ASSERT_TRUE(reviews_.put(k, due_at(due), {0, Verdict::kPass}).ok());
  }
  std::vector<std::pair<int32_t, int64_t>> due(const char* cls, int64_t at,
                                               const QuestionExists& exists) {
    const question::ClassCode c = class_code(cls ? cls : "");
    std::vector<DueItem> items;
    const ReviewStatus s = due_list(reviews_, cls ? &c : nullptr, at, exists, &items);
    EXPECT_TRUE(s.ok()) << s.text();
    std::vector<std::pair<int32_t, int64_t>> out;
    for (const DueItem& i : items) out.emplace_back(i.key.number, i.due);
    return out;
  }
};

const QuestionExists kAll = [](const ReviewKey&) { return true; };

TEST_F(DueTest, OldestFirstTiesInKeyOrderAndOnlyWhatHasCome) {
  put(key("BIO", 5), kJan1 + kDay);
  put(key("BIO", 300), kJan1);
  put(key("BIO", 2), kJan1);
  put(key("BIO", 9), kJan1 + kDay + 1);  // one second too late
  put(key("ART", 1), kJan1 - kDay);      // another class
  using Want = std::vector<std::pair<int32_t, int64_t>>;
  EXPECT_EQ(due("BIO", kJan1 + kDay, kAll), (Want{{2, kJan1}, {300, kJan1}, {5, kJan1 + kDay}}));
  EXPECT_EQ(due("BIO", kJan1 - 1, kAll), Want{});
  EXPECT_EQ(due(nullptr, kJan1, kAll), (Want{{1, kJan1 - kDay}, {2, kJan1}, {300, kJan1}}));
  const QuestionExists not_300 = [](const ReviewKey& k) { return k.number != 300; };
  EXPECT_EQ(due("BIO", kJan1, not_300), (Want{{2, kJan1}}));
}

// A copy that has listed once serves its next lists from memory: each must still show every
// change, its own and another copy's on the same files, and the class or all classes asked for.
TEST_F(DueTest, AListAfterAChangeShowsItWhicheverCopyMadeIt) {
  ReviewStore other;
  ASSERT_TRUE(other.open(base_).ok());
  put(key("BIO", 1), kJan1);
  put(key("BIO", 2), kJan1 + kDay);
  using Want = std::vector<std::pair<int32_t, int64_t>>;
  ASSERT_EQ(due("BIO", kJan1 + kDay, kAll), (Want{{1, kJan1}, {2, kJan1 + kDay}}));
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* cls;
    Want want;
  };
  const Step steps[] = {
      {"own review moves 1 later",
       [&] { put(key("BIO", 1), kJan1 + 2 * kDay); },
       "BIO",
       {{2, kJan1 + kDay}}},
      {"other copy's review brings 1 back",
       [&] {
         ASSERT_TRUE(other.put(key("BIO", 1), due_at(kJan1 - 1), {0, Verdict::kPass}).ok());
       },
       "BIO",
       {{1, kJan1 - 1}, {2, kJan1 + kDay}}},
      {"other copy's first review of 3",
       [&] {
         ASSERT_TRUE(other.put(key("BIO", 3), due_at(kJan1), {0, Verdict::kFail}).ok());
       },
       "BIO",
       {{1, kJan1 - 1}, {3, kJan1}, {2, kJan1 + kDay}}},
      {"other copy forgets 1",
       [&] { ASSERT_TRUE(other.remove(key("BIO", 1)).ok()); },
       "BIO",
       {{3, kJan1}, {2, kJan1 + kDay}}},
      {"own review in another class",
       [&] { put(key("ART", 4), kJan1); },
       "BIO",
       {{3, kJan1}, {2, kJan1 + kDay}}},
      {"every class (ART before BIO)", [] {}, nullptr, {{4, kJan1}, {3, kJan1}, {2, kJan1 + kDay}}},
      {"own forget, every class",
       [&] { ASSERT_TRUE(reviews_.remove(key("BIO", 3)).ok()); },
       nullptr,
       {{4, kJan1}, {2, kJan1 + kDay}}},
  };
  for (const Step& st : steps) {
    st.change();
    EXPECT_EQ(due(st.cls, kJan1 + kDay, kAll), st.want) << st.what;
    // The other copy, listing from the files or its own memory, agrees.
    const question::ClassCode c = class_code(st.cls ? st.cls : "");
    std::vector<DueItem> theirs;
    ASSERT_TRUE(due_list(other, st.cls ? &c : nullptr, kJan1 + kDay, kAll, &theirs).ok());
    Want got;
    for (const DueItem& i : theirs) got.emplace_back(i.key.number, i.due);
    EXPECT_EQ(got, st.want) << st.what << " (other copy)";
  }
}

// A class spread over many leaves of the review index comes out whole and in due order. Its
// speed is measured by the benchmark, not here.
TEST_F(DueTest, ALargeClassIsListedWholeInDueOrder) {
  constexpr int32_t kCount = 10'000;
  for (int32_t n = 1; n <= kCount; ++n) put(key("BIG", n), kJan1 - (n % 977) * 60);
  const question::ClassCode c = class_code("BIG");
  std::vector<DueItem> items;
  ASSERT_TRUE(due_list(reviews_, &c, kJan1, kAll, &items).ok());
  ASSERT_EQ(items.size(), static_cast<size_t>(kCount));
  for (size_t i = 1; i < items.size(); ++i) ASSERT_LE(items[i - 1].due, items[i].due);
}

}  // namespace
}  // namespace study
