// Review records put into the review files straight through the store, past the review store's
// checks, as another writer or an older copy of the program would have put them: for the tests
// of what reading, check and repair make of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"
#include "study/review_record.h"

namespace study_test {

// `record` as a copy made before records were sealed wrote it: layout version 2, with neither
// the fixed seal nor the seal. REQUIRES: the record's log holds one review.
inline std::vector<uint8_t> unsealed_bytes(const study::ReviewRecord& record) {
  EXPECT_EQ(record.log.size(), 1u);
  std::vector<uint8_t> bytes = study::encode_review(record);
  bytes[12] = study::kUnsealedReviewRecordVersion;
  bytes.erase(bytes.begin() + 59 + 9, bytes.begin() + 59 + 9 + 4);  // the seal
  bytes.erase(bytes.begin() + 21, bytes.begin() + 25);              // the fixed seal
  return bytes;
}

// Adds `bytes` as one record to the review files at `base`: to the files as they are, or, given
// `fixed_length`, to new files made with a fixed part of that length.
inline void add_raw_review(const std::string& base, const std::vector<uint8_t>& bytes,
                           std::optional<std::size_t> fixed_length = std::nullopt) {
  store::Store raw;
  study::ReviewFileDef def(base);
  if (fixed_length) def.def().fixed_length = static_cast<uint16_t>(*fixed_length);
  ASSERT_EQ(raw.isam_init(6, 2, 4), store::kOk);
  if (fixed_length) {
    ASSERT_EQ(raw.isam_create_files(def.def()), store::kOk);
  } else {
    ASSERT_EQ(raw.isam_open_files(def.def()), store::kOk);
  }
  ASSERT_EQ(raw.isam_add_vrecord(def.def().data_file_no, bytes.data(),
                                 static_cast<int32_t>(bytes.size())),
            store::kOk);
  ASSERT_EQ(raw.isam_close_files(def.def()), store::kOk);
  ASSERT_EQ(raw.isam_shutdown(), store::kOk);
}

}  // namespace study_test
