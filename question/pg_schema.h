// The tables a database bank keeps, made on first use, and the version they are at.
//
// Version 1, in the connection's current schema (the first of its search_path):
//   drillpad_schema     one row: the version of the tables below
//   drillpad_questions  class, number, question, answer and the row's version, keyed by class
//                       and number; the rules of question/rules.h as CHECK constraints
//   drillpad_reviews    each learner's review state of a question, keyed by learner, class and
//                       number, with the log of its reviews, and an index over due times
//   drillpad_settings   each learner's scheduling settings, keyed by learner: the requested
//                       retention and the fitted weights (NULL: the defaults), within their
//                       bounds as CHECK constraints
//   drillpad_versions   the sequence every stored question's row version comes from, so a
//                       version is never given twice, not even to a question added again
//
// `ensure_schema` makes them all in one transaction when drillpad_schema is missing (under an
// advisory lock, so two first uses at once make them once), or checks the version that is
// there. A database at another version, or one whose encoding is not UTF8, is refused with a
// message and left as it was.
#pragma once

#include <string>

#include "question/pg_connection.h"

namespace question {

inline constexpr int kSchemaVersion = 1;

// Makes or checks the tables; `*read_only` (may be null) true when the role may read the
// questions but not change them.
PgStatus ensure_schema(PgConnection& connection, bool* read_only);

}  // namespace question
