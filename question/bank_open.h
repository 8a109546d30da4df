// Opens the question bank a location names.
//
// A location is a file set's base path (what DRILLPAD_FILES and --files name: question/
// location.h), or a database's: a "postgresql://" or "postgres://" URI, or a key=value string
// starting with a connection key such as "host=" or "dbname=" (question/database_location.h).
// A file set opens as FileSetBank::open does (shared, or read-only for files this user may not
// write); `bracket` (may be null) is put around each of its store operations. A database opens
// as PgBank::open does, waiting DRILLPAD_DB_TIMEOUT seconds at most for its server; in a
// program built without PostgreSQL's client library it answers kOpenFailed with words that say
// the database bank was not built in and how to get it.
#pragma once

#include <memory>
#include <string>

#include "question/bank.h"
#include "store/errors.h"
#include "store/store.h"

namespace question {

// True when `location` names a database rather than a file set.
bool is_database_location(const std::string& location);

// Opens the bank at `location` into `*out`. On failure `*out` is left empty and `*why` (may be
// null) says what went wrong in words (the place, the system's reason, the store's error).
[[nodiscard]] store::Error open_bank(const std::string& location, std::unique_ptr<Bank>* out,
                                     std::string* why, store::OperationBracket* bracket = nullptr);

}  // namespace question
