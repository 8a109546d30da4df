// drillpad-admin's scheduling commands: the FSRS-6 weights fitted to this user's own review log
// (study/fsrs_optimizer.h), and the user's scheduling settings (study/learner_settings.h).
//
// Like the study commands (admin/study_commands.h) each takes the question file set's base name
// and the arguments after its name, prints one result a line on standard output and returns the
// exit status: 0 done, 1 too little history to fit or a review-file failure (said on standard
// error), 2 input refused before anything was read or written. The log and the settings are the
// user's review state (study/review_bank.h: the review files, or the learner's rows of a
// database bank); the question files are opened only to say, as every command says it, that a class
// given with --class has no questions. A damaged review record is left out of the fit, named on
// standard error, and makes the exit 1.
#pragma once

#include <string>

#include "admin/study_commands.h"
#include "study/fsrs.h"
#include "study/review_bank.h"

namespace admin {

// optimize [--class CLASS] [--apply]
int run_optimize(const std::string& base, const Args& args);
// settings [retention R | reset]
int run_settings(const std::string& base, const Args& args);

// The scheduler this user's settings in `reviews` ask for; empty on success, else why not.
std::string user_scheduler(study::ReviewBank& reviews, study::Scheduler* out);

}  // namespace admin
