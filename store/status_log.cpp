/*
 * Appends time-stamped entries to a text log and ends the process after an internal error.
 * internal_error_stop offers its numbers to the hook first, then prints, logs through
 * write_status_log and exits. The log path and the hook are process-wide, so every store in the
 * program shares them.
 */
#include "store/status_log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace store {
namespace {

constexpr const char* kDefaultLogPath = "isam-status.log";
constexpr int kOpenAttempts = 12;

std::string& log_path_override() {
  static std::string path;
  return path;
}

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The local time as "Www Mmm dd hh:mm:ss yyyy\n". Written out by hand rather than through the
// locale, so the names stay English whatever locale the screen set up, and any year fits.
std::string time_line() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&now, &tm) == nullptr) return "??? ??? ?? ??:??:?? ????\n";
  char buf[64];
  // The double modulo keeps both name indexes inside their tables even for a negative field: a
  // tm_wday of -1 gives 6, "Sat". tm_year counts from 1900, so 126 prints as 2026.
  std::snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n",
                kDays[(tm.tm_wday % 7 + 7) % 7], kMonths[(tm.tm_mon % 12 + 12) % 12], tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
  return buf;
}

InternalStopHook& stop_hook() {
  static InternalStopHook hook = nullptr;
  return hook;
}

}  // namespace

void set_internal_stop_hook(InternalStopHook hook) {
  stop_hook() = hook;
}

void set_status_log_path(const char* path) {
  log_path_override() = path != nullptr ? path : "";
}

void write_status_log(const char* message, int number) {
  if (message == nullptr) message = "";
  const std::string& override_path = log_path_override();
  const char* path = override_path.empty() ? kDefaultLogPath : override_path.c_str();
  File log;
  for (int attempt = 0; attempt < kOpenAttempts && !log; ++attempt) {
    // The loop ends at the first success; attempts follow each other without a pause.
    log.reset(std::fopen(path, "a"));
  }
  if (!log) {
    std::printf("\nStore status log failure: %s (%d)", message, number);
    std::exit(10);
  }
  std::fprintf(log.get(), "%s\t%s", time_line().c_str(), message);
  if (number != 0) std::fprintf(log.get(), ": %d", number);
  std::fputs("\n", log.get());
}

void internal_error_stop(int internal_error, int current_error) {
  if (const InternalStopHook hook = stop_hook()) hook(internal_error, current_error);
  char text[64];
  std::snprintf(text, sizeof text, "Unexpected internal store error #%d", internal_error);
  // Shown before logging, because write_status_log may itself exit with code 10, and then neither
  // the closing line nor code 100 follows.
  std::printf("\n%s", text);
  write_status_log(text, current_error);
  std::printf("\nstore stop: M%d L%d E%d F%d P%lxx", 0, 0, current_error, 0, 0L);
  std::fflush(stdout);
  std::exit(100);
}

}  // namespace store
