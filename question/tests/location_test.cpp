#include "question/location.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "question/packed_question.h"
#include "store/env.h"
#include "store/errors.h"

namespace question {
namespace {

// Owns one new directory and removes it with everything in it when destroyed. Copying is deleted
// because two owners would both remove the same directory. When mkdtemp fails, the path stays
// empty.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/drillpad-location-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal there instead of throwing, which
    // would end the program inside a destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets an environment variable for one scope, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, since setenv and unsetenv may invalidate the
    // pointer getenv returned. An unset variable leaves `old_` without a value, so the destructor
    // can tell it from one set to the empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_.has_value()) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass a constant.
  const char* name_;
  std::optional<std::string> old_;
};

// Everything up to the last slash is kept exactly as written, so "a//b" keeps both slashes, and a
// path ending in a slash counts as a directory as a whole.
TEST(FileSetBeside, TakesTheDirectoryOfTheProgramsFile) {
  struct Case {
    const char* program;
    const char* expected;
  };
  const Case cases[] = {
      {"/usr/local/bin/drillpad", "/usr/local/bin/derira"},
      {"/drillpad", "/derira"},  // the root directory
      {"build/app/drillpad", "build/app/derira"},
      {"study/", "study/derira"},
      {"a//b", "a//derira"},
      {"drillpad", "derira"},  // no directory: the current one
      {"", "derira"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_set_beside(c.program), c.expected) << c.program;
}

// This test program's own file set would lie beside its real file, whatever path started it.
// (admin/tests start drillpad-admin through links and relative paths.)
TEST(FileSetBeside, TheRunningProgramIsItsRealFile) {
  // On Linux /proc/self/exe links to the running executable; canonical resolves it to the real
  // path, whatever name or link was used to start it.
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(file_set_beside_program(), (self.parent_path() / "derira").string());
}

// The two generated names sit on either side of the length limit: 250 bytes plus ".dat" makes 254
// and passes, 251 makes 255 and is refused.
TEST(FileSetPlace, BaseNamesTheStoreWouldCutOrCannotTakeAreRefused) {
  const std::string dir = "/tmp/";
  struct Case {
    std::string base;
    const char* refused;  // a part of the reason; null: accepted
  } cases[] = {
      {"/srv/derira", nullptr},
      {"derira", nullptr},
      {dir + std::string(250 - dir.size(), 'b'), nullptr},  // 250 + ".dat": 254 bytes, the limit
      {dir + std::string(251 - dir.size(), 'b'), "is 251 bytes long; with \".dat\" it would pass"},
      {std::string(400, 'b'), "be cut"},
      {"", "empty"},
      {"/srv/drill/", "names a directory; add the file set's name, as in \"/srv/drill/derira\""},
      {"/srv/a!b/derira", "holds a \"!\""},
  };
  for (const Case& c : cases) {
    // Long generated names appear in a failure as their length, which says more than a run of b's.
    SCOPED_TRACE(c.base.size() > 60 ? std::to_string(c.base.size()) + " bytes" : c.base);
    const std::string why = base_problem(c.base);
    if (c.refused == nullptr) {
      EXPECT_EQ("", why);
    } else {
      EXPECT_NE(std::string::npos, why.find(c.refused)) << why;
    }
  }
}

// An empty variable counts as unset, but an empty option is refused. A refused choice does not
// fall through to the next source: the 300-byte option is an error although the variable beside it
// is good, and `from` still names the option.
TEST(FileSetPlace, OptionThenVariableThenBesideTheProgram) {
  using From = FileSetPlace::From;
  const std::string too_long(300, 'x');
  struct Case {
    const char* option;
    const char* variable;
    std::string base;  // empty: refused
    From from;
    const char* refused;
  } cases[] = {
      {nullptr, nullptr, "/opt/bin/derira", From::kBesideProgram, ""},
      {nullptr, "", "/opt/bin/derira", From::kBesideProgram, ""},  // empty: unset
      {nullptr, "/srv/bio", "/srv/bio", From::kVariable, ""},
      {"/tmp/mine", "/srv/bio", "/tmp/mine", From::kOption, ""},  // --files wins
      {"/tmp/mine", nullptr, "/tmp/mine", From::kOption, ""},
      {"/tmp/mine", "", "/tmp/mine", From::kOption, ""},
      {nullptr, too_long.c_str(), "", From::kVariable,
       "DRILLPAD_FILES: the file set's name is 300"},
      {too_long.c_str(), "/srv/bio", "", From::kOption, "--files: the file set's name is 300"},
      {"", "/srv/bio", "", From::kOption, "--files: the file set's name is empty"},
      {nullptr, "/srv/", "", From::kVariable, "DRILLPAD_FILES: \"/srv/\" names a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option ? c.option : "(none)").substr(0, 20) + " / " +
                 std::string(c.variable ? c.variable : "(unset)").substr(0, 20));
    const FileSetPlace place = choose_file_set(c.option, c.variable, "/opt/bin/derira");
    EXPECT_EQ(c.base, place.base);
    EXPECT_EQ(c.from, place.from);
    if (c.refused[0] == '\0') {
      EXPECT_EQ("", place.refused);
    } else {
      // rfind with position 0 can match only at the start, so this checks that the reason begins
      // with the source at fault.
      EXPECT_EQ(0u, place.refused.rfind(c.refused, 0)) << place.refused;
    }
  }
  // The program's own directory is refused too when the store could not take it.
  const FileSetPlace beside = choose_file_set(nullptr, nullptr, "/a!b/derira");
  EXPECT_EQ(0u, beside.refused.rfind("the program's directory: ", 0)) << beside.refused;
}

TEST(FileSetPlace, ThisRunReadsDrillpadFilesFromTheEnvironment) {
  {
    // The braces end each setting before the next begins, so every block starts from the
    // environment the test was given.
    const ScopedEnv env(kFilesVariable, "/srv/questions");
    EXPECT_EQ("/srv/questions", file_set_for_run().base);
    // The argument wins although the variable is still set.
    EXPECT_EQ("/tmp/given", file_set_for_run("/tmp/given").base);
  }
  {
    const ScopedEnv env(kFilesVariable, "");
    EXPECT_EQ(file_set_beside_program(), file_set_for_run().base);
  }
  {
    const ScopedEnv env(kFilesVariable, nullptr);
    EXPECT_EQ(file_set_beside_program(), file_set_for_run().base);
    EXPECT_EQ(FileSetPlace::From::kBesideProgram, file_set_for_run().from);
  }
}

// One file that exists but refuses writing is enough for read-only, whichever of the two it is. An
// errno saying that the file is not there does not count as a refusal, so two missing files give
// shared mode, while a missing data file beside a protected index gives read-only.
TEST(OpenMode, ReadOnlyWhenAFileExistsButMayNotBeWritten) {
  struct Case {
    int data, index;  // what access(W_OK) gives for each file: 0 or an errno
    OpenMode mode;
  } cases[] = {
      {0, 0, OpenMode::kShared},
      {EACCES, 0, OpenMode::kReadOnly},
      {0, EACCES, OpenMode::kReadOnly},
      {EACCES, EACCES, OpenMode::kReadOnly},
      {EROFS, EROFS, OpenMode::kReadOnly},  // a read-only file system, also for root
      {EPERM, 0, OpenMode::kReadOnly},
      {ENOENT, ENOENT, OpenMode::kShared},  // missing: the open says so, drillpad creates them
      {ENOENT, EACCES, OpenMode::kReadOnly},
      {ENOTDIR, 0, OpenMode::kShared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.data) + " " + std::to_string(c.index));
    EXPECT_EQ(c.mode, choose_open_mode(c.data, c.index));
  }
  // The check is asked about both files by their full names.
  std::vector<std::string> asked;
  const OpenMode mode = choose_open_mode("/srv/derira", [&](const std::string& path) {
    asked.push_back(path);
    return path == "/srv/derira.idx" ? EACCES : 0;
  });
  EXPECT_EQ(OpenMode::kReadOnly, mode);
  EXPECT_EQ((std::vector<std::string>{"/srv/derira.dat", "/srv/derira.idx"}), asked);
}

// A file set with one question in a temporary directory.
class OpenFileSetTest : public ::testing::Test {
 protected:
  // Creates the files with a store of its own and closes them again, so that each test opens them
  // afresh. The checks are EXPECT because ASSERT returns from the function, which a constructor
  // does not allow.
  OpenFileSetTest() {
    store::Store s;
    QuestionFileDef q(base());
    EXPECT_EQ(0, init_store(s));
    EXPECT_EQ(0, s.isam_create_files(q.def()));
    // Twelve fixed bytes, two for each text and eleven empty strings: 27 bytes. Tests that add a
    // question use number 2, so its key differs from this one.
    const std::vector<uint8_t> r = pack({class_code("BIO"), 1, "q", "a"});
    EXPECT_EQ(0,
              s.isam_add_vrecord(q.def().data_file_no, r.data(), static_cast<int32_t>(r.size())));
    EXPECT_EQ(0, s.isam_close_files(q.def()));
  }
  std::string base() const { return dir_.path() + "/derira"; }
  static ClassCode class_code(const char* text) {
    ClassCode c{};
    // At most 7 bytes are copied into a zeroed array, so the eighth stays NUL, and strncpy fills
    // the rest of a shorter code with NULs.
    std::strncpy(reinterpret_cast<char*>(c.data()), text, 7);
    return c;
  }
  // Reads the class's first question and tries to add another.
  static void expect_reads_but_refuses_changes(store::Store& s, QuestionFileDef& q) {
    uint8_t fixed[kPackedBufferSize] = {};
    const int data = q.def().data_file_no;
    // The target is the class code alone, 8 bytes, so the question's number plays no part in the
    // match. This search must come first: the re-read and the delete below name no record and work
    // on the one found here.
    EXPECT_EQ(0, s.isam_first_in_set(data + 1, class_code("BIO").data(), fixed, 8));
    uint8_t record[kPackedBufferSize] = {};
    EXPECT_EQ(0, s.isam_reread_vrecord(data, record, sizeof record));
    EXPECT_EQ("q", unpack(record, sizeof record).question);
    const std::vector<uint8_t> r = pack({class_code("BIO"), 2, "q2", "a2"});
    EXPECT_EQ(store::kReadOnly, s.isam_add_vrecord(data, r.data(), static_cast<int32_t>(r.size())));
    // Adding and deleting are tried separately, since each has to be refused for itself.
    EXPECT_EQ(store::kReadOnly, s.isam_delete_vrecord(data));
  }

  // GoogleTest builds a new fixture for each test, so a question added in one is not seen by
  // another. The directory goes with the fixture, after the stores local to the test body are
  // gone.
  TempDir dir_;
};

TEST_F(OpenFileSetTest, SharedWhenWritable) {
  store::Store s;
  QuestionFileDef q(base());
  ASSERT_EQ(0, init_store(s));
  // Starts at the opposite of the expected mode, so the check below passes only if open_file_set
  // wrote it.
  OpenMode mode = OpenMode::kReadOnly;
  ASSERT_EQ(0, open_file_set(s, q, &mode, [](const std::string&) { return 0; }));
  EXPECT_EQ(OpenMode::kShared, mode);
  const std::vector<uint8_t> r = pack({class_code("BIO"), 2, "q2", "a2"});
  EXPECT_EQ(0, s.isam_add_vrecord(q.def().data_file_no, r.data(), static_cast<int32_t>(r.size())));
  EXPECT_EQ(0, s.isam_close_files(q.def()));
}

TEST_F(OpenFileSetTest, ReadOnlyWhenTheCheckSaysNotWritable) {
  store::Store s;
  QuestionFileDef q(base());
  ASSERT_EQ(0, init_store(s));
  OpenMode mode = OpenMode::kShared;
  ASSERT_EQ(0, open_file_set(s, q, &mode, [](const std::string&) { return EACCES; }));
  EXPECT_EQ(OpenMode::kReadOnly, mode);
  expect_reads_but_refuses_changes(s, q);
  EXPECT_EQ(0, s.isam_close_files(q.def()));
  // A later open of the same definition chooses again.
  ASSERT_EQ(0, open_file_set(s, q, &mode, [](const std::string&) { return 0; }));
  // A definition that held on to the read-only choice of its first open would fail here.
  EXPECT_EQ(OpenMode::kShared, mode);
  EXPECT_EQ(0, s.isam_close_files(q.def()));
}

TEST_F(OpenFileSetTest, MissingFilesAreReportedAsTheOpenFindsThem) {
  store::Store s;
  // The directory exists but holds no files of this name, so the failure is a missing file and not
  // a missing directory.
  QuestionFileDef q(dir_.path() + "/none");
  ASSERT_EQ(0, init_store(s));
  OpenMode mode = OpenMode::kReadOnly;
  EXPECT_EQ(store::kOpenFailed, open_file_set(s, q, &mode));
  // The mode is set even though the open failed: missing files do not count as write-protected, so
  // the shared open was the one tried.
  EXPECT_EQ(OpenMode::kShared, mode);
  EXPECT_EQ(ENOENT, s.last_errno());
}

// The real system's answers, with every read-write open refused as for a user without write
// permission.
class RefusingEnv : public store::Env {
 public:
  int open(const char* path, Access access) override {
    if (access == Access::kReadWrite) {
      ++refused;
      errno = EACCES;
      return -1;
    }
    return real_->open(path, access);
  }
  int create_new(const char* path) override { return real_->create_new(path); }
  ssize_t pread(int fd, void* buf, size_t len, uint64_t offset) override {
    return real_->pread(fd, buf, len, offset);
  }
  ssize_t pwrite(int fd, const void* buf, size_t len, uint64_t offset) override {
    return real_->pwrite(fd, buf, len, offset);
  }
  int close(int fd) override { return real_->close(fd); }
  int unlink(const char* path) override { return real_->unlink(path); }
  bool ofd_lock(int fd, uint64_t offset, uint64_t len, bool lock) override {
    return real_->ofd_lock(fd, offset, len, lock);
  }
  int64_t file_size(int fd) override { return real_->file_size(fd); }
  void retry_pause() override { real_->retry_pause(); }
  int64_t link_count(int fd) override { return real_->link_count(fd); }
  void* map_shared(int fd, uint64_t length) override { return real_->map_shared(fd, length); }
  void unmap(void* address, uint64_t length) override { real_->unmap(address, length); }

  int refused = 0;

 private:
  // Borrowed from the store library and not deleted here.
  store::Env* real_ = store::default_env();
};

TEST_F(OpenFileSetTest, ASharedOpenRefusedForAccessIsRetriedReadOnly) {
  // Declared before the store that uses it, so it is destroyed after it.
  RefusingEnv env;
  store::Store s(&env);
  QuestionFileDef q(base());
  ASSERT_EQ(0, init_store(s));
  OpenMode mode = OpenMode::kShared;
  // access() says writable, the open says otherwise.
  ASSERT_EQ(0, open_file_set(s, q, &mode, [](const std::string&) { return 0; }));
  EXPECT_EQ(OpenMode::kReadOnly, mode);
  // One refusal for two files: the shared attempt ends at the first file it cannot open, and the
  // retry asks for no read-write access.
  EXPECT_EQ(1, env.refused);
  expect_reads_but_refuses_changes(s, q);
  EXPECT_EQ(0, s.isam_close_files(q.def()));
}

// As a user without write permission. Skipped as root, whom access() lets write any file.
TEST_F(OpenFileSetTest, FilesWithoutWritePermissionOpenReadOnly) {
  // Both files are closed by now, and the directory keeps its own permissions. Removing a file
  // needs write permission on its directory and not on the file, so the clean-up still works.
  ASSERT_EQ(0, ::chmod((base() + ".dat").c_str(), 0444));
  ASSERT_EQ(0, ::chmod((base() + ".idx").c_str(), 0444));
  // Asks the system rather than comparing user ids, so any user with such rights skips the test
  // too.
  if (::access((base() + ".dat").c_str(), W_OK) == 0) {
    GTEST_SKIP() << "this user may write a file without write permission";
  }
  EXPECT_EQ(EACCES, write_access_error(base() + ".dat"));
  EXPECT_EQ(OpenMode::kReadOnly, choose_open_mode(base()));
  store::Store s;
  QuestionFileDef q(base());
  ASSERT_EQ(0, init_store(s));
  OpenMode mode = OpenMode::kShared;
  // No check is passed, unlike in the tests above, so the default one has to find the real file
  // modes.
  ASSERT_EQ(0, open_file_set(s, q, &mode));
  EXPECT_EQ(OpenMode::kReadOnly, mode);
  expect_reads_but_refuses_changes(s, q);
  EXPECT_EQ(0, s.isam_close_files(q.def()));
}

TEST(Messages, NameThePlaceTheSystemsReasonAndTheErrorInWords) {
  struct Case {
    const char* base;
    const char* directory;
  } dirs[] = {{"/usr/bin/derira", "/usr/bin"}, {"/derira", "/"}, {"derira", "."}, {"a/b", "a"}};
  // A file directly under the root gives "/" and a bare name gives ".", so the message has a
  // directory to name in both cases.
  for (const Case& c : dirs) EXPECT_EQ(c.directory, directory_of(c.base)) << c.base;

  // A failed create names the directory, where permission is usually lacking; a failed open,
  // below, names the files.
  EXPECT_EQ(std::string("cannot create the question files in /usr/bin: ") + std::strerror(EACCES) +
                "; error 17: the data file could not be created",
            create_failure_text("/usr/bin/derira", store::kDataCreateFailed, EACCES));
  // The last argument is what stands between the file names and the reason, here a colon and a
  // line break.
  EXPECT_EQ(std::string("cannot open the question files /srv/q.dat and .idx:\n") +
                std::strerror(ENOENT) + "; error 12: " + store::error_text(store::kOpenFailed),
            open_failure_text("/srv/q", store::kOpenFailed, ENOENT, ":\n"));
  // No system reason for an error that no failed system call caused, nor without an errno.
  EXPECT_EQ("error 43: the file's format stamp is not 129", failure_reason(43, EACCES));
  // With errno 0 the text starts directly at the error number, without a system reason in front.
  EXPECT_EQ("error 36: " + std::string(store::error_text(36)), failure_reason(36, 0));
  EXPECT_EQ(
      "the question files are read-only: this user may read /srv/q.dat and .idx but not change "
      "them",
      read_only_text("/srv/q"));
  EXPECT_NE(std::string::npos, elsewhere_hint().find("set DRILLPAD_FILES=BASE"));
  // The caller's own advice is put in front of the variable and joined to it with "or"; without an
  // argument the variable stands alone.
  EXPECT_NE(std::string::npos,
            elsewhere_hint("give --files BASE").find("give --files BASE or set DRILLPAD_FILES"));
}

}  // namespace
}  // namespace question
