// A crash writer's journal read back after the kill: what returned, what was cut off, and a
// line the kill cut short.

#include "stress/crash_journal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace stress {
namespace {

// A journal text and what read_journal must make of it; last_returned is not looked at when
// entries is 0.
struct Case {
  const char* what;
  const char* text;
  size_t entries;
  bool last_returned;  // of the last entry
  size_t faults;
};

TEST(CrashJournal, ReadsWhatReturnedAndTakesACutLastLineAsNotWritten) {
  // A B line cut before its numbers gives no entry, while one whose E line is missing or lacks its
  // result stays as an entry that has not returned. An F line needs all three numbers to count: "F
  // 1 5 4" gives one fault, "F 1 5" none.
  const Case cases[] = {
      {"two operations returned", "B add 1 5 0 40\nE 0\nB rewrite 1 5 1 60\nE 0\n", 2, true, 0},
      {"the last one cut off", "B add 1 5 0 40\nE 0\nB delete 1 5 0 0\n", 2, false, 0},
      {"its begin line cut short", "B add 1 5 0 40\nE 0\nB rewr", 1, true, 0},
      {"a begin line cut before its numbers", "B add", 0, false, 0},
      {"its result line cut short", "B add 1 5 0 40\nE 0\nB add 2 9 0 70\nE", 2, false, 0},
      {"a question not found", "B add 1 5 0 40\nE 0\nF 1 5 4\n", 1, true, 1},
      {"a not-found line cut short", "B add 1 5 0 40\nE 0\nF 1 5", 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    const std::string path = dir.file("journal.3");
    // The temporary stream closes when this statement ends, so the text is written out before
    // read_journal opens the file.
    std::ofstream(path) << c.text;
    std::vector<std::string> faults;
    const std::vector<Entry> got = read_journal(path, 3, &faults);
    ASSERT_EQ(got.size(), c.entries);
    EXPECT_EQ(faults.size(), c.faults);
    if (got.empty()) continue;
    EXPECT_EQ(got.back().returned, c.last_returned);
    EXPECT_EQ(got.front().op, "add");
    EXPECT_EQ(got.front().key, (QKey{1, 5}));
    // The writer comes from the argument 3, as the journal line does not name it.
    EXPECT_EQ(got.front().v.writer, 3);
    EXPECT_EQ(got.front().v.length, 40u);
    EXPECT_TRUE(got.front().returned);
    EXPECT_EQ(got.front().result, 0);
  }
}

}  // namespace
}  // namespace stress
