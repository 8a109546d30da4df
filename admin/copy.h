// drillpad-admin's copy: a question bank, and this learner's review state of it, into another
// bank that holds none, between a file set and a database either way, text for text.
//
// Every question of every class goes over as it is (class, number, question, answer); then each
// review record of this learner (this user's review file set, or the database's rows of
// DRILLPAD_LEARNER or the role) goes over with its whole log, replayed entry by entry, and ends
// with the same state, and so do the learner's scheduling settings. A file set named as the
// destination that does not exist yet is made. The destination must hold no question and no review
// of this learner: a copy never mixes two banks. A failure stops the copy and says what was copied
// so far; nothing is undone.
#pragma once

#include <string>

namespace admin {

struct CopyCounts {
  long questions = 0;
  long reviews = 0;
};

// Copies the bank at `from` into the one at `to` (each a file set base or a database location).
// False with `*why` in words on failure; `*counts` says how far it came either way.
bool copy_bank(const std::string& from, const std::string& to, CopyCounts* counts,
               std::string* why);

}  // namespace admin
