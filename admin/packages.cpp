// drillpad-admin decks and export --format apkg: the flash-card tool's packages, when built in
// (admin/import.h).

#include <cerrno>
#include <cstring>
#include <ctime>

#include "admin/file_hints.h"
#include "admin/import.h"
#include "question/location.h"
#include "store/errors.h"

#ifdef DRILLPAD_HAVE_PACKAGES
#include "interchange/anki_package.h"
#include "interchange/package_cards.h"
#include "interchange/package_writer.h"
#endif

namespace admin {

#ifdef DRILLPAD_HAVE_PACKAGES

// The input is read and parsed whole before the first line is printed, so a refused package leaves
// `out` empty.
int run_decks(const std::string& input, std::FILE* out, std::FILE* err) {
  std::string bytes, why;
  if (!read_all(input, &bytes, &why)) {
    std::fprintf(err, "drillpad-admin: decks: cannot read %s: %s\n", input.c_str(), why.c_str());
    return 2;
  }
  interchange::Collection collection;
  why = interchange::read_package(bytes, &collection);
  if (!why.empty()) {
    std::fprintf(err, "drillpad-admin: decks: %s: not a package this program reads: %s\n",
                 input.c_str(), why.c_str());
    return 2;
  }
  for (const auto& [deck, cards] : interchange::deck_counts(collection))
    std::fprintf(out, "%zu\t%s\n", cards, escape(deck).c_str());
  // Buffered output may fail only when it is flushed, for instance on a full disk; that gives 1,
  // apart from the 2 of bad input.
  return std::fflush(out) == 0 ? 0 : 1;
}

// Every note is gathered in memory first and the package written last, so a failed open or walk
// returns before `path` is touched.
int run_export_package(const std::string& base, const std::optional<ClassCode>& cls,
                       const std::string& path, std::FILE* err) {
  QuestionFiles files(base);
  if (const int16_t e = files.open()) {
    say_export_open_failure(base, e, files, err);
    return 1;
  }
  std::vector<interchange::ExportNote> notes;
  const bool walked = export_each(files, cls, err, [&](const Question& q) {
    const std::string deck = question::class_code_text(q.class_code);
    // The last field is built from class and number alone, so it stays the same when the
    // question's text or answer is rewritten: number 7 of class C gives "drillpad:C:7".
    notes.push_back(
        {deck, q.question, q.answer, "drillpad:" + deck + ":" + std::to_string(q.number)});
  });
  // export_each() has already said the error on `err`.
  if (!walked) return 1;
  const std::string why = interchange::write_package(path, notes, std::time(nullptr));
  if (!why.empty()) {
    std::fprintf(err, "drillpad-admin: export: cannot write %s: %s\n", path.c_str(), why.c_str());
    return 1;
  }
  return 0;
}

#else

// Same signature as the built-in one, so callers need no condition of their own; the input is
// never opened.
int run_decks(const std::string& input, std::FILE*, std::FILE* err) {
  std::fprintf(err, "drillpad-admin: decks: %s: %s\n", input.c_str(), kNoPackages);
  return 2;
}

// Neither `base` nor `path` is opened here.
int run_export_package(const std::string&, const std::optional<ClassCode>&, const std::string& path,
                       std::FILE* err) {
  std::fprintf(err, "drillpad-admin: export: %s: %s\n", path.c_str(), kNoPackages);
  return 2;
}

#endif

}  // namespace admin
