// Where review state lives: the directory the environment names, the file set's name for a
// question base, and the checks on the directory before it is used.

#include "study/review_location.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "study/review_store.h"
#include "tests/support/temp_dir.h"

namespace study {
namespace {

using test_support::TempDir;

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ReviewLocation, DirectoryFromTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/data", "/home/u", "/data/drillpad"},
      {nullptr, "/home/u", "/home/u/.local/share/drillpad"},
      {"", "/home/u", "/home/u/.local/share/drillpad"},
      {"relative/data", "/home/u", "/home/u/.local/share/drillpad"},
      {nullptr, nullptr, ""},
      {"rel", "also-rel", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(review_directory_from(c.xdg, c.home), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST(ReviewLocation, NameIsReadableSafeAndOnePerQuestionFileSet) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.file("b").c_str(), 0700), 0);
  std::ofstream(dir.file("a/derira.dat")) << "x";
  ASSERT_EQ(::symlink(dir.file("a").c_str(), dir.file("link").c_str()), 0);

  const std::string a = review_file_set_name(dir.file("a/derira"));
  EXPECT_EQ(a.rfind("derira-", 0), 0u) << a;
  EXPECT_EQ(a.size(), 7u + 16u) << a;
  // Reached another way, the same question file set has the same name.
  EXPECT_EQ(review_file_set_name(dir.file("link/derira")), a);
  EXPECT_EQ(review_file_set_name(dir.file("b/../a/derira")), a);
  // Another directory, or another base in the same one, is another file set.
  EXPECT_NE(review_file_set_name(dir.file("b/derira")), a);
  EXPECT_NE(review_file_set_name(dir.file("a/other")), a);
  // Nothing but [A-Za-z0-9._-] in the name, and never a hidden file.
  const std::string odd = review_file_set_name(dir.file("b/.we ird/\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(
      odd.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-"),
      std::string::npos)
      << odd;
  EXPECT_NE(odd[0], '.');
}

TEST(ReviewLocation, DirectoryIsMadePrivateWithItsParents) {
  TempDir dir;
  const std::string deep = dir.file("x/y/drillpad");
  ASSERT_TRUE(prepare_review_directory(deep).ok());
  EXPECT_EQ(mode_of(dir.file("x")), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  // A second use finds it ready.
  EXPECT_TRUE(prepare_review_directory(deep).ok());
}

TEST(ReviewLocation, RefusesAnUnsafeDirectory) {
  TempDir dir;
  std::ofstream(dir.file("file")) << "x";
  struct Case {
    const char* name;
    const char* says;
  };
  std::vector<Case> cases = {{"file", "not a directory"}};
  // Another user's directory; only root can make one here.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir(dir.file("theirs").c_str(), 0700), 0);
    ASSERT_EQ(::chown(dir.file("theirs").c_str(), 65534, 65534), 0);
    cases.push_back({"theirs", "belongs to another user"});
  }
  for (const Case& c : cases) {
    std::string notice;
    const ReviewStatus s = prepare_review_directory(dir.file(c.name), &notice);
    EXPECT_EQ(s.failure, ReviewFailure::kLocation) << c.name;
    EXPECT_NE(s.text().find(c.says), std::string::npos) << c.name << ": " << s.text();
    EXPECT_EQ(notice, "") << c.name;
  }
}

TEST(ReviewLocation, AnOwnOpenDirectoryIsMadePrivateAndSaysSo) {
  TempDir dir;
  // Group-writable, world-writable, and the common 0755 that lets anyone read the history.
  const mode_t modes[] = {0770, 0702, 0755};
  for (const mode_t mode : modes) {
    const std::string d = dir.file("d" + std::to_string(mode));
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(d.c_str(), mode), 0);
    std::string notice;
    const ReviewStatus s = prepare_review_directory(d, &notice);
    ASSERT_TRUE(s.ok()) << mode << ": " << s.text();
    EXPECT_EQ(mode_of(d), 0700u) << mode;
    char was[8];
    std::snprintf(was, sizeof was, "%04o", static_cast<unsigned>(mode));
    EXPECT_EQ(notice, "made the review directory " + d + " private: mode 0700, was " + was);
    // Private now: the next use has nothing to say.
    notice.clear();
    ASSERT_TRUE(prepare_review_directory(d, &notice).ok());
    EXPECT_EQ(notice, "");
  }
}

// XDG_DATA_HOME set for one test and put back after it.
class DataHome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = ::getenv("XDG_DATA_HOME")) {
      saved_ = old;
      had_ = true;
    }
    ASSERT_EQ(::setenv("XDG_DATA_HOME", data_.path().c_str(), 1), 0);
  }
  void TearDown() override {
    if (had_) {
      (void)::setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    } else {
      (void)::unsetenv("XDG_DATA_HOME");
    }
  }
  TempDir data_;
  TempDir questions_;
  std::string saved_;
  bool had_ = false;
};

TEST_F(DataHome, FirstUseMakesThePrivateDirectoryAndTheFiles) {
  const std::string question_base = questions_.file("derira");
  const std::string dir = data_.file("drillpad");
  ASSERT_NE(mode_of(dir), 0700u);  // not there yet

  ReviewStore reviews;
  const ReviewStatus s = reviews.open_for(question_base);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(mode_of(dir), 0700u);
  const std::string base = dir + "/" + review_file_set_name(question_base);
  EXPECT_EQ(reviews.base_name(), base);
  EXPECT_EQ(::access((base + ".dat").c_str(), F_OK), 0);
  EXPECT_EQ(::access((base + ".idx").c_str(), F_OK), 0);
  // Nothing appears beside the question files.
  EXPECT_NE(::access((question_base + ".dat").c_str(), F_OK), 0);
  ASSERT_TRUE(reviews.close().ok());

  // The next use opens what the first one made.
  ReviewStore again;
  ASSERT_TRUE(again.open_for(question_base).ok());
  EXPECT_EQ(again.base_name(), base);
}

TEST_F(DataHome, ReviewFilesArePrivateWhateverTheUmask) {
  const std::string question_base = questions_.file("derira");
  const mode_t old_mask = ::umask(0);
  ReviewStore reviews;
  const ReviewStatus s = reviews.open_for(question_base);
  ::umask(old_mask);
  ASSERT_TRUE(s.ok()) << s.text();
  const std::string base = reviews.base_name();
  ASSERT_TRUE(reviews.close().ok());
  for (const char* ext : {".dat", ".idx", ".lock"}) {
    EXPECT_EQ(mode_of(base + ext), 0600u) << ext;
    // Files an older copy left readable by all are made private on the next open.
    ASSERT_EQ(::chmod((base + ext).c_str(), 0666), 0);
  }
  ReviewStore again;
  ASSERT_TRUE(again.open_for(question_base).ok());
  for (const char* ext : {".dat", ".idx", ".lock"}) EXPECT_EQ(mode_of(base + ext), 0600u) << ext;
}

}  // namespace
}  // namespace study
