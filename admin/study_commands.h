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
#include <cstdio>
#include <string>
#include <vector>

#include "question/record.h"
#include "study/review_record.h"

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

// --- what every command says the same way ---

// Names each review record left out as damaged on standard error, with what to run; true when
// there was one (the command then exits 1 once the rest is done).
bool report_damaged_reviews(const char* command, const std::vector<study::ReviewKey>& damaged);

// Arguments of the wrong number or shape: the command's own usage line on standard error; 2.
int usage_refused(const char* command, const char* arguments);

// Empty when the question files of `base` hold a question of `cls`; else what to say: "class
// "CLASS" has no questions", or why the files cannot be read.
std::string class_without_questions(const std::string& base, const question::ClassCode& cls);

// Drops this user's review state of a question just deleted from the file set `base`; empty on
// success, else why not.
std::string forget_reviews(const std::string& base, const question::ClassCode& cls, int32_t number);

// The second section of `check`: when this user has review files for `base`, a store check of
// them and a decode of every record (its layout and its seal), printed as
// check prints its findings. 0 sound or absent, 1 damaged, 2 unreadable.
int check_reviews(const std::string& base);

// The second part of `repair`: when this user has review files for `base`, the store's repair
// of them (index and free space), each record that fails its layout or seal rebuilt from its
// own log when that log reads whole (its entries decode, in time order), else appended to the
// TSV file review_unrebuilt_file() beside them as CLASS<TAB>NUMBER<TAB>HEX (the record's bytes
// in hex), and every record of the unsealed older layout sealed. Prints its lines prefixed
// "reviews: " on `out`, nothing when there are no review files. Exit statuses as run_repair's.
int repair_reviews(const std::string& base, std::FILE* out, std::FILE* err);

// The TSV file repair_reviews() sets records aside in, for the review base `review_base`.
std::string review_unrebuilt_file(const std::string& review_base);

}  // namespace admin
