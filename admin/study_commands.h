// drillpad-admin's study commands: the user's review state of the question file set, read and
// changed through the study layer (study/), and the questions found by their text.
//
// Each command takes the question file set's base name and the arguments after its name, prints
// one line per result on standard output and returns the exit status: 0 done, 1 a missing
// question or a store or review-file failure (said on standard error), 2 input refused before
// anything was read or written (a class code, number, verdict or time). The review state lives
// in the user's own files (study/review_location.h); the question files are only read, never
// written, by every command here. Times are printed in UTC, as review prints them; stats counts
// days in the local time zone, as the scheduler does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "question/record.h"

namespace admin {

using Args = std::vector<std::string>;

// review CLASS NUM pass|fail [--at TIME]
int run_review(const std::string& base, const Args& args);
// schedule CLASS [NUM]
int run_schedule(const std::string& base, const Args& args);
// due CLASS [--at TIME]
int run_due(const std::string& base, const Args& args);
// stats [CLASS] [--at TIME]
int run_stats(const std::string& base, const Args& args);
// find TEXT [--class CLASS]
int run_find(const std::string& base, const Args& args);
// prune
int run_prune(const std::string& base, const Args& args);

// Drops this user's review state of a question just deleted from the file set `base`; empty on
// success, else why not.
std::string forget_reviews(const std::string& base, const question::ClassCode& cls, int32_t number);

// The second section of `check`: when this user has review files for `base`, a store check of
// them and a decode of every record, printed as check prints its findings. 0 sound or absent,
// 1 damaged, 2 unreadable.
int check_reviews(const std::string& base);

}  // namespace admin
