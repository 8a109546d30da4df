/*
 * Writes settings to disk and reads them back, and gives the loader texts it must refuse. Each
 * test has its own temporary directory, and loaded() goes to the file each time, so comparisons
 * see what was stored and not what the test still holds in memory.
 */
#include "study/learner_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using study::LearnerSettings;

class LearnerSettingsTest : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the text is on file before a load
  // follows. Opening truncates, so each text replaces the last.
  void write_file(const std::string& text) { std::ofstream(study::settings_path(base_)) << text; }
  LearnerSettings loaded() {
    LearnerSettings s;
    s.retention = 0.5;  // overwritten by a successful load
    const study::ReviewStatus status = study::load_settings(base_, &s);
    EXPECT_TRUE(status.ok()) << status.text();
    return s;
  }

  test_support::TempDir dir_;
  // Declared after dir_, which must exist before this initialiser runs.
  std::string base_ = dir_.file("reviews");
};

TEST_F(LearnerSettingsTest, NoneStoredIsTheDefaults) {
  EXPECT_EQ(loaded(), LearnerSettings{});
  EXPECT_EQ(loaded().weights_in_use(), study::kFsrs6Weights);
  // With nothing stored, a reset has nothing to remove and still succeeds.
  EXPECT_TRUE(study::reset_settings(base_).ok());
}

TEST_F(LearnerSettingsTest, SavedSettingsComeBackAndResetDropsThem) {
  LearnerSettings s;
  s.retention = 0.85;
  // Changed in two places, the last weight included, so that defaults cannot pass for the saved
  // set.
  study::FsrsWeights w = study::kFsrs6Weights;
  w[2] = 5.1234;
  w[20] = 0.3;
  s.weights = w;
  ASSERT_TRUE(study::save_settings(base_, s).ok());
  EXPECT_EQ(loaded(), s);
  EXPECT_EQ(loaded().scheduler().retention(), 0.85);

  // Saving without weights must also drop the weights stored before.
  s.weights.reset();
  ASSERT_TRUE(study::save_settings(base_, s).ok());  // replaces the file
  EXPECT_EQ(loaded(), s);

  ASSERT_TRUE(study::reset_settings(base_).ok());
  EXPECT_EQ(loaded(), LearnerSettings{});
}

TEST_F(LearnerSettingsTest, RefusesWhatItDidNotWrite) {
  const std::string in_bounds = study::weights_line(study::kFsrs6Weights);
  const char* const texts[] = {
      "retention 0.5\n",                 // below the least retention
      "retention 0.98\n",                // above the most
      "retention\n",                     // no value
      "retention 0.9\nretention 0.8\n",  // twice
      "weights 1 2 3\n",                 // too few weights
      "colour blue\n",                   // unknown
      "retention 0.9\nweights 0 1 2 8 6 0.8 3 0.001 1.8 0.1 0.7 1.4 0.06 0.2 1.6 0.6 1.8 0.5 "
      "0.09 0.06 0.15\n",  // w0 below its bound
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    write_file(text);
    LearnerSettings s;
    const study::ReviewStatus status = study::load_settings(base_, &s);
    EXPECT_EQ(status.failure, study::ReviewFailure::kUndecodable);
  }
  // The counterpart to the refusals: both lines together, with values in range, are accepted.
  write_file("retention 0.9\n" + in_bounds + "\n");
  EXPECT_EQ(loaded().weights, study::kFsrs6Weights);
}

}  // namespace
