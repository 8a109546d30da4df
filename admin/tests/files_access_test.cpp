// drillpad-admin's first minute: the version, DRILLPAD_FILES against --files, the messages when
// the files cannot be made or opened, and a file set this user may read but not write.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "admin/tests/admin_harness.h"

namespace {

using admin_test::read_file;
using admin_test::Result;
using admin_test::TempDir;
using admin_test::write_file;

// drillpad-admin ARGS (no --files added) with DRILLPAD_FILES set to `files`, or unset when
// null, and `input` on standard input.
Result admin_with(const TempDir&, const char* files, std::vector<std::string> args,
                  const std::string& input = "") {
  test_support::RunOptions options;
  options.input = input;
  // An entry with "=" sets the variable and a bare name unsets it, so null and "" are different
  // cases: "" yields "DRILLPAD_FILES=", present but empty.
  options.env.push_back(files != nullptr ? std::string("DRILLPAD_FILES=") + files
                                         : std::string("DRILLPAD_FILES"));
  return admin_test::start_admin(args, options).finish();
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The directory of the built drillpad-admin, where its default files lie.
std::string beside_admin() {
  // canonical resolves symbolic links and throws if the program is not there, so the expected base
  // is the resolved path.
  return std::filesystem::canonical(DRILLPAD_ADMIN_PATH).parent_path().string() + "/derira";
}

TEST(AdminFirstMinute, VersionAndUnknownOptions) {
  TempDir dir;
  Result r = admin_with(dir, nullptr, {"--version"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::string("drillpad-admin ") + DRILLPAD_VERSION + "\n", r.out);
  // The line above follows the build's version macro; this literal pins the number itself, so a
  // version change must be made here too.
  EXPECT_EQ("drillpad-admin 0.91\n", r.out);

  r = admin_with(dir, nullptr, {"--bogus"});
  // These tests expect status 2 for a command line or file set name that is refused, and 1 for a
  // command that fails on the files.
  EXPECT_EQ(2, r.status);
  EXPECT_TRUE(has(r.err, "unknown option \"--bogus\"")) << r.err;
  EXPECT_TRUE(has(r.err, "usage: drillpad-admin")) << r.err;
  EXPECT_EQ("", r.out);
}

TEST(AdminFirstMinute, DrillpadFilesNamesTheSetAndFilesOptionWins) {
  TempDir dir;
  const std::string named = dir.path() + "/named", given = dir.path() + "/given";
  Result r = admin_with(dir, named.c_str(), {"create"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("created " + named + ".dat and " + named + ".idx\n", r.out);
  // Each set gets one question, which becomes number 1 in both. Only the texts "named q" and
  // "given q" differ, so the list output below shows which set was opened.
  ASSERT_EQ(0, admin_with(dir, named.c_str(), {"add", "BIO", "next", "named q", "a"}).status);

  // --files wins over the variable.
  ASSERT_EQ(0, admin_with(dir, named.c_str(), {"--files", given, "create"}).status);
  ASSERT_EQ(
      0,
      admin_with(dir, named.c_str(), {"--files", given, "add", "BIO", "1", "given q", "a"}).status);
  EXPECT_EQ("1\tnamed q\n", admin_with(dir, named.c_str(), {"list", "BIO"}).out);
  EXPECT_EQ("1\tgiven q\n", admin_with(dir, named.c_str(), {"--files", given, "list", "BIO"}).out);
  EXPECT_EQ("1\tgiven q\n", admin_with(dir, nullptr, {"--files", given, "list", "BIO"}).out);

  // help tells the files of this run.
  r = admin_with(dir, named.c_str(), {"--help"});
  EXPECT_EQ(0, r.status);
  EXPECT_TRUE(has(r.out, "This run: " + named + ".dat and .idx")) << r.out;
  r = admin_with(dir, named.c_str(), {"--files", given, "--help"});
  EXPECT_TRUE(has(r.out, "This run: " + given + ".dat and .idx")) << r.out;
  // An empty variable counts as unset: the files beside the program.
  r = admin_with(dir, "", {"--help"});
  // Only the help is asked for here, since a create would put files into the build directory.
  EXPECT_TRUE(has(r.out, "This run: " + beside_admin() + ".dat and .idx")) << r.out;
}

TEST(AdminFirstMinute, NamesTheStoreWouldCutAreRefused) {
  TempDir dir;
  // The excess length is all in the last path component, so a cut name would still lie directly in
  // this directory, as a shorter run of q. That is where the loop below looks for it.
  const std::string too_long = dir.path() + "/" + std::string(300, 'q');
  Result r = admin_with(dir, too_long.c_str(), {"create"});
  EXPECT_EQ(2, r.status);
  // The message names the source of the bad name: the variable here, the option in the next run.
  EXPECT_TRUE(has(r.err, "drillpad-admin: DRILLPAD_FILES: the file set's name is ")) << r.err;
  EXPECT_TRUE(has(r.err, "be cut")) << r.err;
  r = admin_with(dir, nullptr, {"--files", too_long, "list", "BIO"});
  EXPECT_EQ(2, r.status);
  EXPECT_TRUE(has(r.err, "drillpad-admin: --files: ")) << r.err;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(".dat", entry.path().extension()) << entry.path() << " made under a cut name";
  }
  // The help still answers, and says why.
  r = admin_with(dir, too_long.c_str(), {"--help"});
  EXPECT_EQ(0, r.status);
  EXPECT_TRUE(has(r.out, "This run: DRILLPAD_FILES: ")) << r.out;
}

TEST(AdminFirstMinute, CreateAndOpenFailuresSayWhereAndWhy) {
  TempDir dir;
  const std::string missing_dir = dir.path() + "/missing";
  Result r = admin_with(dir, nullptr, {"--files", missing_dir + "/derira", "create"});
  EXPECT_EQ(1, r.status);
  // The expected text joins the directory, the system's reason and the store's own error in one
  // string, so their order is checked too. strerror supplies the wording, so none of the C
  // library's text is copied here.
  EXPECT_TRUE(has(r.err, "drillpad-admin: create: cannot create the question files in " +
                             missing_dir + ": " + std::strerror(ENOENT) +
                             "; error 17: the data file could not be created"))
      << r.err;
  EXPECT_TRUE(has(r.err, "give --files BASE or set DRILLPAD_FILES=BASE")) << r.err;

  const std::string none = dir.path() + "/none";
  for (const char* command : {"list", "info", "run"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args{"--files", none, command};
    // list needs a class; without it the run would test the argument handling instead of the
    // failed open.
    if (std::string(command) == "list") args.push_back("BIO");
    r = admin_with(dir, nullptr, args);
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(has(r.err, "cannot open the question files " + none +
                               ".dat and .idx: " + std::strerror(ENOENT) + "; error 12: "))
        << r.err;
    EXPECT_TRUE(has(r.err, "\"drillpad-admin create\" makes an empty file set")) << r.err;
  }
}

// Run as a user who may not write: into an unwritable directory, and on files without write
// permission. Skipped as root, who may write anyway.
bool may_write_anyway(const std::string& path) {
  // access asks the kernel about this user instead of comparing user ids, so it also covers
  // privileges that override the mode bits. It returns nonzero for a missing path too, so the path
  // must exist before the call.
  return ::access(path.c_str(), W_OK) == 0;
}

TEST(AdminFirstMinute, UnwritableDirectoryIsNamedWithTheReason) {
  TempDir dir;
  const std::string locked = dir.path() + "/locked";
  // The umask can only take bits away from 0555, so the directory never gains write permission.
  ASSERT_EQ(0, ::mkdir(locked.c_str(), 0555));
  if (may_write_anyway(locked)) GTEST_SKIP() << "this user may write a read-only directory";
  const Result r = admin_with(dir, (locked + "/derira").c_str(), {"create"});
  EXPECT_EQ(1, r.status);
  // Error 17 is also what a missing directory gives; the system's reason, EACCES here and ENOENT
  // there, tells the two apart.
  EXPECT_TRUE(has(r.err, "cannot create the question files in " + locked + ": " +
                             std::strerror(EACCES) + "; error 17: "))
      << r.err;
  EXPECT_TRUE(has(r.err, "DRILLPAD_FILES=BASE")) << r.err;
}

TEST(AdminFirstMinute, ReadOnlyFilesServeTheReadCommandsAndRefuseChanges) {
  TempDir dir;
  const std::string base = dir.path() + "/derira";
  // This points into base, which must stay unchanged and alive as long as files is used.
  const char* files = base.c_str();
  ASSERT_EQ(0, admin_with(dir, files, {"create"}).status);
  ASSERT_EQ(0, admin_with(dir, files, {"add", "BIO", "1", "What is DNA?", "A molecule"}).status);
  // The set has to be created and filled before this. The directory stays writable, so the files'
  // own modes are what stops a change.
  ASSERT_EQ(0, ::chmod((base + ".dat").c_str(), 0444));
  ASSERT_EQ(0, ::chmod((base + ".idx").c_str(), 0444));
  if (may_write_anyway(base + ".dat")) GTEST_SKIP() << "this user may write a read-only file";

  Result r = admin_with(dir, files, {"list", "BIO"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("1\tWhat is DNA?\n", r.out);
  r = admin_with(dir, files, {"show", "BIO", "1"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("What is DNA?\tA molecule\n", r.out);
  r = admin_with(dir, files, {"export"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("BIO\t1\tWhat is DNA?\tA molecule\n", r.out);
  for (const char* command : {"dump", "check", "info"}) {
    r = admin_with(dir, files, {command});
    EXPECT_EQ(0, r.status) << command << ": " << r.err;
  }
  // A dry run writes nothing, so it must pass on read-only files; the same row without --dry-run
  // is refused further down.
  r = admin_with(dir, files, {"import", "--class", "BIO", "--dry-run", "-"}, "q\ta\n");
  EXPECT_EQ(0, r.status) << r.err;

  const std::string refused = "the question files are read-only: this user may read " + base +
                              ".dat and .idx but not change them";
  // rewrite and delete aim at the stored question BIO 1, so a refusal cannot be mistaken for a
  // missing question. add is tried both with "next" and with a free number.
  const std::vector<std::vector<std::string>> changes = {
      {"add", "BIO", "next", "q", "a"},
      {"add", "BIO", "2", "q", "a"},
      {"rewrite", "BIO", "1", "q", "a"},
      {"delete", "BIO", "1"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change[0] + " " + change[2]);
    r = admin_with(dir, files, change);
    EXPECT_EQ(1, r.status);
    // Standard error is compared whole, so any extra line fails the test.
    EXPECT_EQ("drillpad-admin: " + change[0] + ": " + refused + "\n", r.err);
    EXPECT_EQ("", r.out);
  }
  r = admin_with(dir, files, {"import", "--class", "BIO", "-"}, "q\ta\n");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("drillpad-admin: import: " + refused + "\n", r.err);
  r = admin_with(dir, files, {"run"}, "show\tBIO\t1\nadd\tBIO\tnext\tq\ta\n");
  EXPECT_EQ(1, r.status);
  // The session opens and answers the show with its row and "ok" before the add is refused with
  // error 54. That one refusal makes the exit status 1.
  EXPECT_EQ("What is DNA?\tA molecule\nok\nerror 54: " + refused + "\n", r.out);

  // Had a change got through, the list would show it: a second row from an add, "q" from the
  // rewrite, or no row 1 after the delete.
  r = admin_with(dir, files, {"list", "BIO"});
  EXPECT_EQ("1\tWhat is DNA?\n", r.out);
}

}  // namespace
