// Runs the built drillpad-admin and checks its output, its files and its exit status.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "admin/tests/admin_harness.h"
#include "tests/support/program_copy.h"

namespace {

using admin_test::TempDir;

using AdminRun = admin_test::Result;

// Runs `program` with `args`. With `cwd` it starts there; with `path` it gets that PATH (the
// program is looked up in PATH when its name holds no "/").
AdminRun run_admin(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd = "", const std::string& path = "") {
  // The program's name goes first, as argv[0], in the form the caller gave; the tests of the
  // default location depend on a relative name or a bare one arriving unchanged.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  test_support::RunOptions options;
  options.cwd = cwd;
  if (!path.empty()) options.env.push_back("PATH=" + path);
  return test_support::run_program(argv, options);
}

// Passes the arguments through as they are, unlike admin_test::admin, which adds --files itself.
// The usage tests need that, as they run without a file set.
AdminRun admin(const std::vector<std::string>& args) {
  return run_admin(DRILLPAD_ADMIN_PATH, args);
}

// Splits each line at its first "=", so "dat.node_size=256" gives the key dat.node_size and the
// value 256. Lines without "=" are dropped, and a repeated key keeps its last value.
std::map<std::string, std::string> parse_info(const std::string& out) {
  std::map<std::string, std::string> fields;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

TEST(DrillpadAdmin, CreateThenInfo) {
  TempDir dir;
  const std::string base = dir.path() + "/derira";
  AdminRun r = admin({"--files", base, "create"});
  ASSERT_EQ(r.status, 0) << r.err;
  // One more than the dat.physical_end of 2334 expected below, which is the offset of the last
  // byte. The index file does not follow this: it has 543 bytes while its physical_end is 1023.
  EXPECT_EQ(std::filesystem::file_size(base + ".dat"), 2335u);
  EXPECT_EQ(std::filesystem::file_size(base + ".idx"), 543u);

  r = admin({"--files", base, "info"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto f = parse_info(r.out);
  // Counts distinct names, since the map folds repeated ones together. A field added to or dropped
  // from info changes this number even when it is not in the list below.
  EXPECT_EQ(f.size(), 66u);
  const std::map<std::string, std::string> want = {
      {"dat.physical_end", "2334"},    {"dat.logical_end", "2334"},
      {"dat.resource_anchor", "256"},  {"dat.serial_counter", "2"},
      {"dat.node_size", "256"},        {"dat.file_mode", "5"},
      {"dat.permanent_mode", "4"},     {"dat.leaf_capacity", "216"},
      {"dat.file_kind", "2"},          {"dat.definition_flags", "1"},
      {"idx.physical_end", "1023"},    {"idx.resource_anchor", "512"},
      {"idx.node_size", "512"},        {"idx.file_mode", "1"},
      {"idx.leaf_capacity", "468"},    {"idx.padding_byte", "32"},
      {"idx.leaf_entry_limit", "128"}, {"idx.name_limit", "255"},
      {"idx.format_stamp", "129"},     {"idx.definition_flags", "0"},
  };
  // The map is const, so operator[] is not available; a field that is absent shows up as
  // "(missing)" beside its name instead of throwing from at().
  for (const auto& [k, v] : want) EXPECT_EQ(f.count(k) ? f.at(k) : "(missing)", v) << k;
  // The map sorts its keys, so the order of the output can only be checked on the text itself.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "dat.physical_end=2334");
}

// Goes through three failures on one base: no files yet, files that exist already, and a header
// with a changed byte. Each must end with 1 and give its own error number on standard error.
TEST(DrillpadAdmin, StoreErrorsExitWithOne) {
  TempDir dir;
  const std::string base = dir.path() + "/derira";
  AdminRun r = admin({"--files", base, "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error 12"), std::string::npos) << r.err;
  ASSERT_EQ(admin({"--files", base, "create"}).status, 0);
  r = admin({"--files", base, "create"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error 19: the data file exists already"), std::string::npos) << r.err;
  // A damaged header gives its error through the store's own checks.
  {
    // Opened for input and output so that only the byte at offset 40 changes. The enclosing block
    // closes the stream, which writes the byte out before the next child reads the file.
    std::fstream f(base + ".dat", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40);
    f.put(static_cast<char>(130));
  }
  r = admin({"--files", base, "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error 43"), std::string::npos) << r.err;
  // The header is refused before any field is printed, so a caller never gets part of the listing.
  EXPECT_TRUE(r.out.empty());
}

// Every message about files that are missing or damaged names them and what to run.
TEST(DrillpadAdmin, MissingOrDamagedFilesAreNamedWithWhatToRun) {
  TempDir dir;
  const std::string base = dir.path() + "/derira";
  const struct Case {
    std::vector<std::string> args;
    bool damaged;      // the data file's format stamp changed first, else no files at all
    const char* says;  // besides the files' names
    int status = 1;
  } cases[] = {
      {{"repair"}, false, "\"drillpad-admin create\""},
      {{"list", "BIO"}, false, "\"drillpad-admin create\""},
      {{"due", "BIO"}, false, "\"drillpad-admin create\""},
      {{"export"}, false, "\"drillpad-admin create\""},
      {{"check"}, false, "\"drillpad-admin create\"", 2},
      {{"list", "BIO"}, true, "\"drillpad-admin repair\""},
      {{"schedule", "BIO"}, true, "\"drillpad-admin repair\""},
      {{"check"}, true, "\"drillpad-admin repair\""},
  };
  // The order of the table matters: the cases without files come first, because the first damaged
  // case creates the file set and it stays for the rest.
  for (const Case& c : cases) {
    // True only for the first damaged case. The later ones meet the same changed stamp, as none of
    // the commands before them is a repair.
    if (c.damaged && !std::filesystem::exists(base + ".dat")) {
      ASSERT_EQ(admin({"--files", base, "create"}).status, 0);
      std::fstream f(base + ".dat", std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(40);
      f.put(static_cast<char>(130));
    }
    std::vector<std::string> args = {"--files", base};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const AdminRun r = admin(args);
    // The status defaults to 1 in the table; only check without any files differs, with 2.
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE(r.err.find(base + ".dat and .idx"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The system's own reason is expected only when the files are missing, and check is left out
    // of this requirement.
    if (!c.damaged && c.args[0] != "check") {
      EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    }
  }
}

// Help that was asked for goes to standard output with status 0. For a wrong call, such as --files
// without its value or info with an extra word, the same usage text goes to standard error with
// status 2.
TEST(DrillpadAdmin, Usage) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{}, 2},          {{"frobnicate"}, 2}, {{"--files"}, 2}, {{"info", "extra"}, 2},
               {{"--bogus"}, 2}, {{"--help"}, 0}};
  for (const Case& c : cases) {
    const AdminRun r = admin(c.args);
    // The first case has no arguments, so args[0] must not be touched there.
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "(none)" : c.args[0]);
    const std::string& text = c.status == 0 ? r.out : r.err;
    EXPECT_NE(text.find("usage: drillpad-admin"), std::string::npos);
  }
}

// Without --files the file set lies beside the program's real file, however it was started: in
// a fresh directory, the copy in real/, links to it in links/, started from links/ or
// links/work/.
TEST(DrillpadAdmin, DefaultFilesLieBesideTheRealProgram) {
  namespace fs = std::filesystem;
  // One way of starting the program: the name it is called by, the directory it is started from
  // and, for a bare name, where PATH leads.
  struct Case {
    const char* name;
    std::string program;  // "{top}" stands for the directory
    const char* cwd;      // under the directory
    const char* path;     // PATH, under the directory; null keeps the test's own
  };
  const Case cases[] = {
      {"the copy by its absolute path", "{top}/real/drillpad-admin", "links/work", nullptr},
      {"the copy by a relative path", "../../real/drillpad-admin", "links/work", nullptr},
      {"a link in another directory", "{top}/links/drillpad-admin", "links/work", nullptr},
      {"a link by a relative path", "./drillpad-admin", "links", nullptr},
      {"a link to a link", "../admin-again", "links/work", nullptr},
      {"a link found through PATH", "drillpad-admin", "links/work", "links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case: create refuses a data file that exists already, and files
    // left by an earlier case would hide a wrong location.
    TempDir top;
    const fs::path real = fs::path(top.path()) / "real", links = fs::path(top.path()) / "links";
    fs::create_directories(real);
    fs::create_directories(links / "work");
    // A real copy, not a link, so that the program's real directory is real/ and not the build
    // directory.
    fs::copy_file(DRILLPAD_ADMIN_PATH, real / "drillpad-admin");
    fs::permissions(real / "drillpad-admin", fs::perms::owner_all);
    fs::create_symlink(real / "drillpad-admin", links / "drillpad-admin");
    // Makes a chain of two: admin-again leads to links/drillpad-admin, which leads to
    // real/drillpad-admin. Following only one link would place the files in links/.
    fs::create_symlink(links / "drillpad-admin", links / "admin-again");

    std::string program = c.program;
    // Replaces the five characters of "{top}" at the start; relative names and the bare name stay
    // as they are.
    if (program.rfind("{top}", 0) == 0) program.replace(0, 5, top.path());
    const std::string path = c.path != nullptr ? top.path() + "/" + c.path : "";
    const AdminRun r = run_admin(program, {"create"}, top.path() + "/" + c.cwd, path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(real / "derira.dat"));
    EXPECT_TRUE(fs::exists(real / "derira.idx"));
    // The temporary directory may itself be reached through a link, so the expected path is
    // resolved before it is compared with what the program prints.
    const std::string base = fs::canonical(real).string() + "/derira";
    EXPECT_EQ(r.out, "created " + base + ".dat and " + base + ".idx\n");
    // Covers links/ and links/work/, and so each starting directory in the table. rfind with
    // position 0 gives 0 exactly when the name begins with "derira".
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(links)) {
      EXPECT_NE(e.path().filename().string().rfind("derira", 0), 0u)
          << e.path() << " made beside a link or in the current directory";
    }
  }
}

}  // namespace
