// Instants as drillpad-admin's review commands read and print them: ISO 8601 date and time to
// the second, in UTC ("2026-01-04T09:00:00Z") or with an offset from it ("...T10:00:00+01:00").
#pragma once

#include <cstdint>
#include <string>

namespace admin {

// Seconds since the epoch of `text` into `*out`; empty on success, else why the text is
// refused. Accepts YYYY-MM-DDTHH:MM:SS followed by Z or +HH:MM / -HH:MM.
std::string parse_time(const std::string& text, int64_t* out);

// "YYYY-MM-DDTHH:MM:SSZ" of the instant `t`.
std::string format_time(int64_t t);

// The local calendar date `days_after` days after that of `t`, "YYYY-MM-DD".
std::string format_local_date(int64_t t, int days_after = 0);

}  // namespace admin
