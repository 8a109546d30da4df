// due_list: due at the given instant and not after, oldest first with ties in key order, one
// class or all, orphans left out, damaged due times left out and named (in a file set of either
// fixed part); and a large class listed quickly.

#include "study/due.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "store/store.h"
#include "study/tests/raw_review.h"
#include "study/tests/study_fixture.h"
#include "tests/support/files.h"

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

// Flips `flip` into the byte `offset` bytes into the record of BIO `number` in the data file of
// `base` (found by its first 13 bytes: class code, number, version `version`).
void damage(const std::string& base, int32_t number, size_t offset, uint8_t flip,
            char version = 3) {
  const std::string dat = base + ".dat";
  std::string bytes = test_support::read_file(dat);
  const std::string head = std::string("BIO\0\0\0\0\0", 8) + static_cast<char>(number) +
                           std::string("\0\0\0", 3) + version;
  const size_t at = bytes.find(head);
  ASSERT_NE(at, std::string::npos);
  bytes[at + offset] = static_cast<char>(bytes[at + offset] ^ flip);
  test_support::write_file(dat, bytes);
}

// The due list of BIO at `at` through `reviews`, as numbers, with the numbers named damaged.
struct Listed {
  std::vector<int32_t> due;
  std::vector<int32_t> damaged;
  bool operator==(const Listed&) const = default;
};
Listed listed(ReviewBank& reviews, int64_t at) {
  const question::ClassCode c = class_code("BIO");
  std::vector<DueItem> items;
  std::vector<ReviewKey> damaged;
  const ReviewStatus s = due_list(reviews, &c, at, kAll, &items, &damaged);
  EXPECT_TRUE(s.ok()) << s.text();
  Listed out;
  for (const DueItem& i : items) out.due.push_back(i.key.number);
  for (const ReviewKey& k : damaged) out.damaged.push_back(k.number);
  return out;
}

TEST_F(DueTest, ADamagedDueTimeIsLeftOutAndNamed) {
  for (int32_t n = 1; n <= 3; ++n) put(key("BIO", n), kJan1 + n);
  ASSERT_TRUE(reviews_.close().ok());
  damage(base_, 2, 13 + 2, 0x01);  // one bit of BIO 2's due time
  ASSERT_TRUE(reviews_.open(base_).ok());
  const Listed want{{1, 3}, {2}};
  EXPECT_EQ(listed(reviews_, kJan1 + kDay), want);
  EXPECT_EQ(listed(reviews_, kJan1 + kDay), want) << "served again from the kept copy";
  // A caller that asks for no names is told of the damage before any visit; due_list without
  // them (the program's count) leaves the record out and lists the rest.
  int visits = 0;
  const ReviewStatus refused =
      reviews_.visit_due(nullptr, kJan1 + kDay, [&](const ReviewKey&, int64_t) { ++visits; });
  EXPECT_EQ(refused.failure, ReviewFailure::kUndecodable);
  EXPECT_NE(refused.text().find("BIO 2"), std::string::npos) << refused.text();
  EXPECT_EQ(visits, 0);
  EXPECT_EQ(due("BIO", kJan1 + kDay, kAll),
            (std::vector<std::pair<int32_t, int64_t>>{{1, kJan1 + 1}, {3, kJan1 + 3}}));
  // Written whole again (as repair does), the record is listed and no longer named, by the copy
  // that wrote it and by another.
  ASSERT_TRUE(reviews_.write_whole({key("BIO", 2), due_at(kJan1 + 2), {{0, Verdict::kPass}}}).ok());
  const Listed mended{{1, 2, 3}, {}};
  EXPECT_EQ(listed(reviews_, kJan1 + kDay), mended);
  ReviewStore other;
  ASSERT_TRUE(other.open(base_).ok());
  EXPECT_EQ(listed(other, kJan1 + kDay), mended);
}

// A file set made before records were sealed has a 21-byte fixed part: its unsealed records
// list as ever, and a sealed record written into it is checked by reading it whole.
TEST_F(DueTest, AFileSetOfTheUnsealedLayoutListsAndStillFindsDamage) {
  const std::string old_base = dir_.file("old");
  ASSERT_NO_FATAL_FAILURE(study_test::add_raw_review(
      old_base,
      study_test::unsealed_bytes({key("BIO", 1), due_at(kJan1 + 1), {{0, Verdict::kPass}}}),
      kUnsealedFixedLength));
  {
    ReviewStore old;
    ASSERT_TRUE(old.open(old_base).ok());
    ASSERT_TRUE(old.put(key("BIO", 2), due_at(kJan1 + 2), {0, Verdict::kPass}).ok());
    ASSERT_TRUE(old.put(key("BIO", 3), due_at(kJan1 + 3), {0, Verdict::kPass}).ok());
    EXPECT_EQ(listed(old, kJan1 + kDay), (Listed{{1, 2, 3}, {}}));
  }
  damage(old_base, 3, 13 + 2, 0x01);
  ReviewStore old;
  ASSERT_TRUE(old.open(old_base).ok());
  EXPECT_EQ(listed(old, kJan1 + kDay), (Listed{{1, 2}, {3}}));
}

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

// Another process keeps reviewing the class (records growing and moving, questions coming and
// going) while this copy lists it. Every list is whole and in order, and once the writer is done
// the list shows its last change: no copy of a list outlives another copy's change.
TEST_F(DueTest, ListsBesideAWritingProcessStayWholeAndEndCurrent) {
  constexpr int32_t kKept = 300;   // reviewed throughout, never removed
  constexpr int32_t kComing = 30;  // kKept + 1 ...: added in even rounds, removed in odd ones
  constexpr int kRounds = 30;      // even: the last round removes them
  auto due_in = [](int round, int32_t n) { return kJan1 + (n * 31 + round) % 1000; };
  for (int32_t n = 1; n <= kKept; ++n) put(key("BIG", n), due_in(-1, n));
  const pid_t writer = fork();
  if (writer == 0) {
    ReviewStore w;  // its own open: its own locks
    if (!w.open(base_).ok()) _exit(1);
    for (int round = 0; round < kRounds; ++round) {
      for (int32_t n = 1 + round % 2; n <= kKept; n += 2)
        if (!w.put(key("BIG", n), due_at(due_in(round, n)), {0, Verdict::kPass}).ok()) _exit(1);
      for (int32_t n = kKept + 1; n <= kKept + kComing; ++n) {
        const ReviewStatus s = round % 2 == 0
                                   ? w.put(key("BIG", n), due_at(kJan1), {0, Verdict::kPass})
                                   : w.remove(key("BIG", n));
        if (!s.ok()) _exit(1);
      }
    }
    _exit(0);
  }
  const question::ClassCode c = class_code("BIG");
  const int64_t at = kJan1 + kDay;
  long lists = 0;
  long bad = 0;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(writer, &status, WNOHANG)) == 0) {
    std::vector<DueItem> items;
    const ReviewStatus s = due_list(reviews_, &c, at, kAll, &items);
    ASSERT_TRUE(s.ok()) << s.text();
    ++lists;
    std::set<int32_t> numbers;
    bool ordered = true;
    for (size_t i = 0; i < items.size(); ++i) {
      numbers.insert(items[i].key.number);
      if (i > 0)
        ordered = ordered && std::make_pair(items[i - 1].due, items[i - 1].key.number) <
                                 std::make_pair(items[i].due, items[i].key.number);
    }
    // Each question once; every kept one, due by `at`; none but the coming ones besides.
    bool whole = numbers.size() == items.size();
    for (int32_t n = 1; n <= kKept; ++n) whole = whole && numbers.count(n) == 1;
    whole = whole && (numbers.empty() || *numbers.rbegin() <= kKept + kComing);
    if (!ordered || !whole) ++bad;
  }
  ASSERT_EQ(done, writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
  EXPECT_EQ(bad, 0) << "of " << lists << " lists";
  // The last round's dues, for the questions it reviewed; the rest kept the round before's.
  std::vector<std::pair<int32_t, int64_t>> want;
  for (int32_t n = 1; n <= kKept; ++n) {
    int last = -1;
    for (int round = 0; round < kRounds; ++round)
      if ((n - 1) % 2 == round % 2) last = round;
    want.emplace_back(n, due_in(last, n));
  }
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    return std::make_pair(a.second, a.first) < std::make_pair(b.second, b.first);
  });
  EXPECT_EQ(due("BIG", at, kAll), want);
}

}  // namespace
}  // namespace study
