// The import of a flash-card package, timed: a package of N Basic cards written (schema 11,
// interchange/package_writer.h), then read whole and its cards rendered in this process, then
// imported by the built drillpad-admin into a fresh question file set, end to end as a user runs
// it. Prints one table row per phase with cards per second. Only built when drillpad-admin
// reads packages (DRILLPAD_HAVE_PACKAGES).
#pragma once

#include <string>

namespace bench {

// False, with the reason on standard error, when a phase fails.
bool run_package_import(long cards, const std::string& dir, const std::string& admin_path);

}  // namespace bench
