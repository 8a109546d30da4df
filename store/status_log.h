// The store's status log and its fatal stop.
//
// The status log is a plain text file, "isam-status.log" in the current directory, written only
// on the way to a fatal stop. Each entry is opened for appending, written and closed at once, and
// the log is never truncated. An entry spans two lines: the local date and time in the fixed
// 26-character form "Wed Jun  3 09:05:01 2026\n", then a tab, the message and, when the number is
// not 0, ": " and the number.
//
// What is deliberately not here:
// - No temporarily closed files. Linux gives a process far more descriptors than the two question
//   files and the log need, so the store never closes a file behind the caller's back to free a
//   descriptor, and the log's retry frees nothing: it simply tries to open the log again.
// - No tagged-memory check (the "Bad memory reference" stop). The store's memory is owned by
//   standard containers and never released by hand, so there is no foreign block to catch.
//
// Not thread-safe; the store runs in the program's single thread.
#pragma once

namespace store {

// Appends a two-line entry to "isam-status.log" in the current directory. Tries to open the log
// 12 times; when all fail, prints "\nStore status log failure: <message> (<number>)" to standard
// output and ends the program with exit code 10.
void write_status_log(const char* message, int number);

// Prints "\nUnexpected internal store error #<internal_error>", logs that text with
// `current_error`, prints "\nstore stop: M0 L0 E<current_error> F0 P0x", flushes standard output
// and ends the program with exit code 100.
[[noreturn]] void internal_error_stop(int internal_error, int current_error);

// A routine that takes over the internal-error stop, for harnesses that feed the store damaged
// files and count the stop as an accepted outcome. It is called first, with the same numbers,
// and must not return (it throws or jumps back to the harness); nothing is printed or logged
// then. If it does return, the normal stop follows. nullptr (the default) is the normal stop.
using InternalStopHook = void (*)(int internal_error, int current_error);
void set_internal_stop_hook(InternalStopHook hook);

// For tests: writes the log to `path` instead; nullptr restores "isam-status.log" in the current
// directory. The path is copied.
void set_status_log_path(const char* path);

}  // namespace store
