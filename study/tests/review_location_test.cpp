// Where review state lives: the directory the environment names, the file set's name for a
// question base, and the checks on the directory before it is used.

#include "study/review_location.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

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
  ASSERT_EQ(::mkdir(dir.file("open").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir.file("open").c_str(), 0770), 0);
  ASSERT_EQ(::mkdir(dir.file("world").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir.file("world").c_str(), 0702), 0);
  struct Case {
    const char* name;
    const char* says;
  };
  const Case cases[] = {
      {"file", "not a directory"},
      {"open", "writable by other users"},
      {"world", "writable by other users"},
  };
  for (const Case& c : cases) {
    const ReviewStatus s = prepare_review_directory(dir.file(c.name));
    EXPECT_EQ(s.failure, ReviewFailure::kLocation) << c.name;
    EXPECT_NE(s.text().find(c.says), std::string::npos) << c.name << ": " << s.text();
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

}  // namespace
}  // namespace study
