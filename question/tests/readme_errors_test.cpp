// README.md's table of error numbers is generated from the store's own texts: this test holds
// the numbers a user can meet and when, builds the table with store::error_text, and checks that
// the README carries exactly that table. On a difference it prints the table to paste.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store/errors.h"

namespace {

// Pairs error numbers with the situations that lead to them, and compares two renderings of that
// list as plain strings. generated_table builds the expected Markdown from the constant list,
// while readme_table cuts the matching block out of the file on disk. The first test needs both
// strings equal byte for byte, so spacing, row order and line ends all count. The second test
// looks at the list alone, and neither depends on the other having run.
struct UserError {
  int16_t number;
  const char* when;
};

// In number order.
constexpr UserError kUserErrors[] = {
    {store::kDuplicateKey, "adding a question whose number the class has already"},
    {store::kOpenFailed,
     "the files are missing or may not be read; the message adds the system's reason"},
    {store::kBadHeader, "a file that is not a question file"},
    {store::kUpdateFlagSet,
     "a copy stopped while changing the files; `drillpad-admin check` tells more"},
    {store::kUpdateFlag63, "the files were marked damaged; `drillpad-admin check` tells more"},
    {store::kIndexCreateFailed,
     "the index file cannot be made; the message names the directory and why"},
    {store::kDataCreateFailed,
     "the data file cannot be made; the message names the directory and why"},
    {store::kIndexExists, "`drillpad-admin create` on an existing file set"},
    {store::kDataExists, "`drillpad-admin create` on an existing file set"},
    {store::kShortRead, "a file cut short, or a read error of the disk"},
    {store::kShortWrite, "the disk is full, or a write error"},
    {store::kFileTooLarge, "a file would grow past 4 GiB"},
    {store::kRecordLockRefused, "another copy holds the question: try again"},
    {store::kBadFormatStamp, "a file of another format, or a damaged header"},
    {store::kHeaderLockRefused,
     "another copy keeps the files busy, or the file system has no locks"},
    {store::kReadOnly, "a change to files you may read but not write"},
    {store::kWrongNodeMember, "a damaged index; `drillpad-admin check` tells more"},
    {store::kDamagedNode, "a damaged index; `drillpad-admin check` tells more"},
    {store::kNodeUnsettled, "another copy kept changing the index: try again"},
    {store::kFileGone, "the files were deleted or replaced while the program ran"},
    {store::kWriterElsewhere,
     "a copy seeing the files through a network file system while another writes them, or a "
     "copy beside one that does: this copy only reads them"},
    {store::kNoCurrentRecord, "modify or delete before any question was shown"},
    {store::kNotFound, "an empty class, or no question with that number"},
    {store::kBufferTooSmall, "a question stored by another program, longer than drillpad reads"},
    {store::kNotActiveRecord, "another copy deleted the question meanwhile: show it again"},
    {store::kRecordMismatch, "another copy changed the question meanwhile: show it again"},
    {store::kContainerName, "a file set path holding \"!\""},
};

std::string generated_table() {
  std::string table = "| number | meaning | when |\n|---:|---|---|\n";
  for (const UserError& e : kUserErrors) {
    // Both texts go into the cell unescaped: a "|" in either would split the row into more
    // columns, and a line break would end the row early.
    table += "| " + std::to_string(e.number) + " | " + store::error_text(e.number) + " | " +
             e.when + " |\n";
  }
  return table;
}

// The table in README.md that starts with the header line, up to the first line that is no
// table row.
std::string readme_table() {
  // Three steps up from the source path: question/tests, then question, then the root that holds
  // README.md. A relative __FILE__ is resolved against the working directory of the test run.
  const std::filesystem::path readme =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "README.md";
  std::ifstream in(readme);
  // ASSERT_TRUE would not compile in a function that returns a value, so an unreadable file is
  // recorded as a failure and the loop then yields an empty table.
  EXPECT_TRUE(in.good()) << readme;
  std::string table;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // The header must match the first line of generated_table exactly; otherwise nothing is
    // collected and the result is empty.
    if (!inside && line == "| number | meaning | when |") inside = true;
    if (!inside) continue;
    if (line.empty() || line[0] != '|') break;
    // getline drops the line break, so it is put back to match the generated rows.
    table += line + "\n";
  }
  return table;
}

TEST(ReadmeErrors, TheTableIsTheStoresOwnTexts) {
  const std::string want = generated_table();
  // The table is streamed again because gtest prints compared strings with escaped line breaks,
  // which could not be pasted.
  EXPECT_EQ(want, readme_table()) << "README.md's table of error numbers should read:\n" << want;
}

TEST(ReadmeErrors, EveryListedNumberHasItsOwnMeaning) {
  int16_t last = -1;
  for (const UserError& e : kUserErrors) {
    // Strictly less, so a number listed twice fails too; starting from -1 admits 0 as the lowest
    // number.
    EXPECT_LT(last, e.number) << "keep the list in number order";
    last = e.number;
    EXPECT_STRNE("unknown error", store::error_text(e.number)) << e.number;
  }
}

}  // namespace
