// Test support for the study tests over a review file set: one open in a temporary directory,
// the local time zone set to UTC for the test's length (days are then 24 hours from midnight
// UTC), and a key helper.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "study/review_store.h"
#include "tests/support/temp_dir.h"

namespace study_test {

inline study::ReviewKey key(const char* cls, int32_t number) {
  study::ReviewKey k;
  std::memcpy(k.class_code.data(), cls, std::strlen(cls));
  k.number = number;
  return k;
}

inline question::ClassCode class_code(const char* cls) {
  return key(cls, 0).class_code;
}

// 2026-01-01T09:00:00Z and a day, for readable times.
inline constexpr int64_t kJan1 = 1767258000;
inline constexpr int64_t kDay = 86'400;

class StudyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) saved_tz_ = old;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const study::ReviewStatus s = reviews_.open(base_);
    ASSERT_TRUE(s.ok()) << s.text();
  }
  void TearDown() override {
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  test_support::TempDir dir_;
  std::string base_ = dir_.file("reviews");
  study::ReviewStore reviews_;
  std::optional<std::string> saved_tz_;
};

}  // namespace study_test
