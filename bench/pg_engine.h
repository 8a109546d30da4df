// The database bank as the benchmark's engine, and a class's load on it.
//
// The engine runs the question phases through question::PgBank over the location it is given
// (a Unix socket or TCP), in a schema of its own (drillpad_bench) that it drops and makes again
// at each open, so a run never touches a bank's own tables. Each operation is one statement,
// complete and visible to other clients when it returns.
//
// The class load: `clients` copies at once, each on its own connection, each making one change
// a second (an add, then rewrites of it, in turn) for `seconds` seconds, the latency of every
// change kept; then the same clients as fast as they can for up to five seconds, which says what
// one server holds. Built only with the client library.
#pragma once

#include <memory>
#include <string>

#include "bench/engines.h"

namespace bench {

std::unique_ptr<Engine> make_database_engine(const std::string& location, const char* name);

// The location with the benchmark's schema first in its search_path.
std::string bench_schema_location(const std::string& location);

// Runs the class load against `location`, printing its table. False on failure.
bool run_class_load(const std::string& location, int clients, int seconds);

}  // namespace bench
