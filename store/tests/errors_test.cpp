/*
 * Pins the exact wording error_text gives for three named codes and for one unknown number.
 */
#include "store/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace store {
namespace {

TEST(ErrorText, NamesKnownNumbersAndFlagsUnknownOnes) {
  // Wrapping in std::string makes EXPECT_EQ compare characters, not addresses.
  EXPECT_EQ(std::string(error_text(kOk)), "no error");
  EXPECT_EQ(std::string(error_text(kNotFound)), "no question found");
  EXPECT_EQ(std::string(error_text(kContainerName)), "the file name contains \"!\"");
  EXPECT_EQ(std::string(error_text(9999)), "unknown error");
}

}  // namespace
}  // namespace store
