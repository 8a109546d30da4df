// The read-only scan of a set: on a quiet file set it hands over exactly what a walk of set
// steps reads, whatever the prefix, and leaves the set where it was; a record another copy
// moves or deletes behind the scan's leaf is found again or left out; and scans beside a
// writing process stay whole and in order.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "store/byte_order.h"
#include "store/tests/file_set_helpers.h"
#include "store/tests/record_helpers.h"

namespace store {
namespace {

using filetest::TempDir;
using rectest::class_target;
using rectest::Copy;
using rectest::number_of;

constexpr size_t kFixed = 12;  // a question's fixed part: class code and number

struct Scanned {
  std::vector<uint8_t> key;
  std::vector<uint8_t> fixed;
};

// What the scan hands over, up to `stop_after` entries.
std::vector<Scanned> scan(StoreImpl& s, const std::vector<uint8_t>& target, int prefix,
                          Error* error, size_t stop_after = SIZE_MAX) {
  std::vector<Scanned> out;
  const size_t key_length = s.slot(1).header.key_length;
  *error = s.isam_scan_set(1, target.data(), prefix, [&](const uint8_t* key, const uint8_t* fixed) {
    out.push_back({{key, key + key_length}, {fixed, fixed + kFixed}});
    return out.size() < stop_after;
  });
  return out;
}

std::vector<std::vector<uint8_t>> fixed_parts(const std::vector<Scanned>& scanned) {
  std::vector<std::vector<uint8_t>> out;
  for (const Scanned& s : scanned) out.push_back(s.fixed);
  return out;
}

// The fixed parts a walk of first and next steps reads.
std::vector<std::vector<uint8_t>> stepped(StoreImpl& s, const std::vector<uint8_t>& target,
                                          int prefix) {
  std::vector<std::vector<uint8_t>> out;
  uint8_t fixed[kFixed];
  for (Error e = s.isam_first_in_set(1, target.data(), fixed, prefix); e == kOk;
       e = s.isam_next_in_set(1, fixed))
    out.emplace_back(fixed, fixed + kFixed);
  return out;
}

TEST(SetScan, GivesWhatAWalkOfSetStepsGives) {
  TempDir dir;
  Copy c(dir, true);
  // Some 220 keys over several leaves, classes sharing a first letter side by side.
  for (int32_t n = 1; n <= 40; ++n) ASSERT_EQ(c.add("A", n), 0);
  for (int32_t n = 100; n >= 1; --n) ASSERT_EQ(c.add("AB", n), 0);
  for (int32_t n = 5; n <= 400; n += 5) ASSERT_EQ(c.add("B", n), 0);
  for (int32_t n = 1; n <= 3; ++n) ASSERT_EQ(c.add("Z", n), 0);
  struct Case {
    const char* target;
    int prefix;
    size_t count;
  };
  const Case cases[] = {
      {"", 0, 223}, {"A", 8, 40}, {"AB", 8, 100}, {"A", 1, 140}, {"B", 8, 80},
      {"Z", 8, 3},  {"ZZ", 8, 0}, {"AA", 8, 0},   {"", -5, 223},  // a negative prefix is none
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.target) + " prefix " + std::to_string(k.prefix));
    const std::vector<uint8_t> t = class_target(k.target);
    Error e = kOk;
    const std::vector<Scanned> got = scan(c.store(), t, k.prefix, &e);
    ASSERT_EQ(e, kOk);
    EXPECT_EQ(got.size(), k.count);
    EXPECT_EQ(fixed_parts(got), stepped(c.store(), t, k.prefix));
    for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1].key, got[i].key) << i;
    // A visitor that says no ends the scan there.
    const std::vector<Scanned> first7 = scan(c.store(), t, k.prefix, &e, 7);
    ASSERT_EQ(e, kOk);
    EXPECT_EQ(first7.size(), std::min<size_t>(7, k.count));
  }

  // The set and the current question stay where the steps left them.
  const std::vector<uint8_t> ab = class_target("AB");
  uint8_t fixed[kFixed];
  ASSERT_EQ(c.store().isam_first_in_set(1, ab.data(), fixed, 8), 0);
  ASSERT_EQ(c.store().isam_next_in_set(1, fixed), 0);
  Error e = kOk;
  (void)scan(c.store(), class_target("B"), 8, &e);
  ASSERT_EQ(e, kOk);
  ASSERT_EQ(c.store().isam_next_in_set(1, fixed), 0);
  EXPECT_EQ(number_of(fixed), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fixed)), "AB");

  // Errors come as a set step's would.
  EXPECT_EQ(c.store().isam_scan_set(0, ab.data(), 8, [](auto, auto) { return true; }),
            kBadFileNumber);
  EXPECT_EQ(c.store().isam_scan_set(1, nullptr, 8, [](auto, auto) { return true; }), kNoBuffer);
}

// The other copy changes records of the leaf the scan has just read: one is deleted and its
// space taken by a question of another class, one rewritten longer so that it moves to another
// block. The scan reads the first from the index as it now is and leaves out the second.
TEST(SetScan, RecordsMovedOrDeletedBehindItsLeafAreFoundAgainOrLeftOut) {
  TempDir dir;
  Copy a(dir, true, 6, /*map_files=*/true);
  Copy b(dir, false);
  for (int32_t n = 1; n <= 8; ++n) ASSERT_EQ(a.add("TEST101", n, "q" + std::to_string(n)), 0);
  const std::vector<uint8_t> longer = rectest::packed("TEST101", 5, std::string(150, 'x'));
  bool changed = false;
  std::vector<int32_t> seen;
  const std::vector<uint8_t> t = class_target("TEST101");
  const Error e = a.store().isam_scan_set(1, t.data(), 8, [&](const uint8_t*, const uint8_t* f) {
    seen.push_back(number_of(f));
    if (!changed) {
      changed = true;
      EXPECT_EQ(b.select("TEST101", 3), 0);
      EXPECT_EQ(b.store().isam_delete_vrecord(0), 0);
      EXPECT_EQ(b.add("OTHER", 1, "q3"), 0);
      EXPECT_EQ(b.select("TEST101", 5), 0);
      const uint32_t before = b.store().current_position(0);
      EXPECT_EQ(
          b.store().isam_rewrite_vrecord(0, longer.data(), static_cast<int32_t>(longer.size())), 0);
      EXPECT_NE(b.store().current_position(0), before);  // it moved
    }
    return true;
  });
  EXPECT_EQ(e, kOk);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 4, 5, 6, 7, 8}));
}

// B's descent reads the root before A splits the leaf it goes to: the key sought moved to the
// new leaf on the right, and the scan follows it there.
TEST(SetScan, StartsRightOfALeafSplitSinceItsDescent) {
  TempDir dir;
  Copy a(dir, true, 6, /*map_files=*/true);
  Copy b(dir, false);
  for (int32_t n = 1; n <= 44; ++n) ASSERT_EQ(a.add("TEST101", n), 0);
  ASSERT_EQ(filetest::peek(a.index_path(), 28, 4), 2048u);  // the root, over leaf 1536
  bool split = false;
  b.env().before_read = [&](int fd, uint64_t offset, size_t) {
    if (fd != b.index_fd() || offset != 1536 || split) return;
    split = true;
    ASSERT_EQ(a.add("TEST101", 45), 0);
  };
  std::vector<uint8_t> target = class_target("TEST101");
  target.resize(12);
  put_be32(target.data() + 8, 43);
  std::vector<int32_t> seen;
  const Error e = b.store().isam_scan_set(1, target.data(), 12, [&](auto, const uint8_t* f) {
    seen.push_back(number_of(f));
    return true;
  });
  b.env().before_read = nullptr;
  EXPECT_TRUE(split);
  EXPECT_EQ(e, kOk);
  EXPECT_EQ(seen, std::vector<int32_t>{43});
  EXPECT_EQ(filetest::peek(a.index_path(), 1536 + 8, 2), 15u);  // the leaf B read had split
}

// A writer process keeps adding and deleting the even questions, which splits and rewrites
// the leaves, and rewrites the odd ones ever longer, which moves them to other blocks. Every
// scan beside it, over forty of its rounds, must hand over each odd question once, in
// order, with its own fixed part, and no error.
TEST(SetScan, ScansStayWholeBesideAWritingProcess) {
  TempDir dir;
  constexpr int32_t kLast = 99;
  constexpr long kRounds = 40;
  {
    Copy c(dir, true);
    for (int32_t n = 1; n <= kLast; n += 2) ASSERT_EQ(c.add("TEST101", n), 0);
  }
  int rounds_done[2];
  ASSERT_EQ(pipe(rounds_done), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    ::close(rounds_done[0]);
    Copy w(dir, false);
    for (size_t round = 1;; ++round) {
      for (int32_t n = 2; n <= kLast; n += 2)
        if (w.add("TEST101", n) != 0) _exit(1);
      const std::string text((round * 9) % 200, 'r');
      for (int32_t n = 1; n <= kLast; n += 2) {
        const auto r = rectest::packed("TEST101", n, text);
        if (w.select("TEST101", n) != 0 ||
            w.store().isam_rewrite_vrecord(0, r.data(), static_cast<int32_t>(r.size())) != 0)
          _exit(1);
      }
      for (int32_t n = 2; n <= kLast; n += 2)
        if (w.select("TEST101", n) != 0 || w.store().isam_delete_vrecord(0) != 0) _exit(1);
      if (::write(rounds_done[1], "r", 1) != 1) _exit(2);
    }
  }
  ::close(rounds_done[1]);
  ASSERT_EQ(fcntl(rounds_done[0], F_SETFL, O_NONBLOCK), 0);
  Copy r(dir, false, 6, /*map_files=*/true);
  const std::vector<uint8_t> t = class_target("TEST101");
  std::vector<int32_t> odd_numbers;
  for (int32_t n = 1; n <= kLast; n += 2) odd_numbers.push_back(n);
  long rounds = 0;
  long scans = 0;
  long bad = 0;
  long errors = 0;
  Error last_error = kOk;
  bool writer_alive = true;
  while (rounds < kRounds && writer_alive) {
    Error e = kOk;
    const std::vector<Scanned> got = scan(r.store(), t, 8, &e);
    ++scans;
    if (e != kOk) {
      ++errors;
      last_error = e;
    } else {
      std::vector<int32_t> odd;
      bool whole = true;
      for (size_t i = 0; i < got.size(); ++i) {
        // The key handed over is the one its fixed part makes, and keys only ascend.
        whole = whole && std::memcmp(got[i].key.data(), got[i].fixed.data(), 8) == 0;
        whole = whole && (i == 0 || got[i - 1].key < got[i].key);
        const int32_t n = number_of(got[i].fixed.data());
        if (n % 2 == 1) odd.push_back(n);
      }
      if (!whole || odd != odd_numbers) ++bad;
    }
    char done[64];
    const ssize_t k = ::read(rounds_done[0], done, sizeof done);
    if (k > 0) rounds += k;
    int status = 0;
    writer_alive = waitpid(writer, &status, WNOHANG) == 0;
  }
  kill(writer, SIGKILL);
  int status = 0;
  waitpid(writer, &status, 0);
  ::close(rounds_done[0]);
  EXPECT_TRUE(writer_alive) << "the writer stopped early";
  EXPECT_EQ(bad, 0) << "of " << scans << " scans";
  EXPECT_EQ(errors, 0) << "of " << scans << " scans, last error " << last_error;
}

}  // namespace
}  // namespace store
