// A bank's location that names a PostgreSQL database rather than a file set, shown without its
// password, and the time the database bank gives its server to answer.
//
// A database location is a connection URI (`postgresql://` or `postgres://`, any of the client
// library's forms: user, password, host, port, dbname, parameters such as `sslmode` or `host=`
// a socket directory), or a key=value connection string whose first key is one of the library's
// connection keys (`host=/run/postgresql dbname=class`). Anything else is a file set's base path.
// Which server and which role the location means is the client library's business: its
// environment (PGHOST, PGUSER, PGPASSFILE, ...) and password file (~/.pgpass) fill in what the
// location leaves out, as users of its own tools expect.
//
// A password is never shown: `masked_location` writes a URI's password (in the authority or as
// a `password=` parameter) and a key=value string's `password` value as "***"; messages, --help
// and `Bank::where()` show only that form.
//
// Plain functions over strings; built with or without the client library.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace question {

// True when `location` names a database (see the top), not a file set.
bool is_database_location(const std::string& location);

// `location` with any password in it replaced by "***".
std::string masked_location(std::string_view location);

// What a database location meets in a program built without the client library.
inline constexpr char kDatabaseNotBuiltIn[] =
    "the database bank was not built in: rebuild with PostgreSQL's client library installed "
    "(Debian: apt-get install libpq-dev, then run cmake again)";

// The environment variable that sets how long the database bank waits for its server, in whole
// seconds from 1 to 3600: the connection's set-up and each statement. A partition or a stopped
// server thus fails an operation in words after at most that time.
inline constexpr char kDatabaseTimeoutVariable[] = "DRILLPAD_DB_TIMEOUT";
inline constexpr std::chrono::seconds kDefaultDatabaseTimeout{10};

// The wait `value` (the variable's value; null or empty: unset) asks for, or the default when it
// is unset. `*problem` says why a value that is not a whole number from 1 to 3600 was refused
// (the default is then returned), and is emptied otherwise.
std::chrono::seconds database_timeout(const char* value, std::string* problem);

// The environment variable naming the learner whose reviews a database keeps; unset or empty,
// the learner is the database role the connection logs in as.
inline constexpr char kLearnerVariable[] = "DRILLPAD_LEARNER";

}  // namespace question
