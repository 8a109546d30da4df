// Opens the review state that belongs to a question bank: for a question file set, the review
// file set under the user's data directory (study/review_store.h, study/review_location.h); for
// a database, the learner's rows in it (study/pg_review_bank.h: the learner named by
// DRILLPAD_LEARNER, else the database role), with nothing kept under the data directory.
//
// `bracket` (may be null) is put around every operation of the opened bank and around each
// update and remove as a whole (store::OperationBracket); it must outlive the bank.
#pragma once

#include <memory>
#include <string>

#include "store/store.h"
#include "study/review_bank.h"
#include "study/review_status.h"

namespace study {

// The review state of the question bank at `question_location` (what question::open_bank
// takes), opened into `*out`; on failure `*out` is left empty. `*notice` (may be null) gets what
// the open changed to keep the review state private (a review directory made 0700), for the
// caller to say; empty when nothing.
ReviewStatus open_review_bank(const std::string& question_location,
                              std::unique_ptr<ReviewBank>* out,
                              store::OperationBracket* bracket = nullptr,
                              std::string* notice = nullptr);

}  // namespace study
