/*
 * Measures a flash-card package import in two ways, or only reports that packages are not built
 * in, depending on DRILLPAD_HAVE_PACKAGES. Generated notes become a package file in a scratch
 * directory; its bytes are parsed and rendered in this process, then the admin program imports the
 * same file twice into one question file set. The second import depends on the first, as it times
 * cards that are already there. Once made, the scratch directory is removed on every way out.
 */
#include "bench/package_import.h"

#ifdef DRILLPAD_HAVE_PACKAGES

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/scratch_dir.h"
#include "interchange/anki_package.h"
#include "interchange/package_cards.h"
#include "interchange/package_writer.h"

extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the program with `args` with its output thrown away; its exit status, or -1.
int run_quietly(const std::vector<std::string>& args) {
  // The pointers refer to the strings in args, which must stay unchanged until the spawn. The list
  // has to end with a null pointer.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only descriptor 1 is redirected, so the program's messages on standard error still show.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the first argument must be a path to the program.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A program ended by a signal has no exit status and also gives -1, which callers comparing with
  // 0 take as a failure.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void row(const char* phase, long cards, double secs) {
  std::printf("| %s | %.2f | %.0f |\n", phase, secs, static_cast<double>(cards) / secs);
}

}  // namespace

bool run_package_import(long cards, const std::string& parent, const std::string& admin_path) {
  const std::string dir = make_scratch_dir(parent);
  if (dir.empty()) return false;
  // Texts as decks have them: a little markup, an entity, a line break.
  std::vector<interchange::ExportNote> notes;
  notes.reserve(static_cast<size_t>(cards));
  for (long i = 0; i < cards; ++i) {
    const std::string n = std::to_string(i);
    notes.push_back({"Bench::Deck " + std::to_string(i % 10),
                     "What is item " + n + " of the list, in <b>bold</b> & plain words?",
                     "It is number " + n + "\nof the list.", "bench:" + n});
  }
  const std::string package = dir + "/bench.apkg";
  std::string why = interchange::write_package(package, notes, 1767225600);
  notes.clear();
  // An empty string from the package functions means success; otherwise it holds the reason.
  if (!why.empty()) {
    std::fprintf(stderr, "drillpad-bench: writing the package: %s\n", why.c_str());
    remove_scratch_dir(dir);
    return false;
  }
  // The file is loaded before the clock starts, so the first row times parsing from memory and not
  // the disk.
  std::FILE* f = std::fopen(package.c_str(), "rb");
  std::string bytes;
  if (f != nullptr) {
    char buf[65536];
    for (size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, k);
    std::fclose(f);
  }
  std::printf("\n## A package of %ld cards (%zu bytes) imported\n\n", cards, bytes.size());
  std::printf("| phase | seconds | cards/s |\n|---|---:|---:|\n");
  auto start = Clock::now();
  interchange::Collection collection;
  why = interchange::read_package(bytes, &collection);
  if (!why.empty()) {
    std::fprintf(stderr, "drillpad-bench: reading the package: %s\n", why.c_str());
    remove_scratch_dir(dir);
    return false;
  }
  row("read whole (unzip, SQLite)", cards, seconds_since(start));
  start = Clock::now();
  const interchange::PackageRows rows = interchange::package_rows(collection, "");
  row("cards rendered and made text", cards, seconds_since(start));
  const std::string base = dir + "/q";
  // Creating the file set is left out of the timing. From here on ok short-circuits: after one
  // failure the later commands are not run.
  bool ok = run_quietly({admin_path, "--files", base, "create"}) == 0;
  start = Clock::now();
  ok = ok && run_quietly({admin_path, "--files", base, "import", package, "--class", "BENCH"}) == 0;
  row("drillpad-admin import, end to end", cards, seconds_since(start));
  start = Clock::now();
  ok = ok && run_quietly({admin_path, "--files", base, "import", package, "--class", "BENCH"}) == 0;
  row("the same again: every card already present", cards, seconds_since(start));
  remove_scratch_dir(dir);
  // Each note should have given exactly one row, so a different count fails the run even when both
  // imports exited with 0.
  if (!ok || rows.rows.size() != static_cast<size_t>(cards)) {
    std::fprintf(stderr, "drillpad-bench: the import failed\n");
    return false;
  }
  return true;
}

}  // namespace bench

#else

#include <cstdio>

namespace bench {

// Same signature as the real one, so callers need no conditional code; it fails without touching
// its arguments.
bool run_package_import(long, const std::string&, const std::string&) {
  std::fprintf(stderr,
               "drillpad-bench: packages are not built in (Debian: libzip-dev "
               "libzstd-dev libsqlite3-dev)\n");
  return false;
}

}  // namespace bench

#endif
