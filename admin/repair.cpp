/*
 * Repairs a question file set through the store's repair, lending it two things: the question
 * layer's judgement of a record and a callback that saves dropped records as TSV rows. The
 * callback shares the output file and a row count with run_repair(), which closes the file before
 * it judges the outcome. A failure is then explained from the most specific cause known; a success
 * is reported and the files are checked once more.
 */
#include "admin/repair.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "admin/file_hints.h"
#include "admin/questions.h"
#include "question/file_set.h"
#include "question/location.h"
#include "question/packed_question.h"
#include "question/rules.h"
#include "store/errors.h"
#include "store/repair.h"

namespace admin {

std::string unindexed_file(const std::string& base) {
  return base + ".unindexed.tsv";
}

int run_repair(const std::string& base, std::FILE* out, std::FILE* err) {
  question::QuestionFileDef def(base);
  const std::string tsv = unindexed_file(base);
  std::FILE* saved = nullptr;
  unsigned saved_count = 0;
  const store::SaveRecord save = [&](const uint8_t* record, size_t length) {
    // Opened at the first dropped record, so a repair that drops none creates no file; append mode
    // keeps the rows of earlier repairs.
    if (saved == nullptr) saved = std::fopen(tsv.c_str(), "a");
    if (saved == nullptr) return false;
    const question::Question q = question::unpack(record, length);
    const std::string line = question::class_code_text(q.class_code) + "\t" +
                             std::to_string(q.number) + "\t" + escape(q.question) + "\t" +
                             escape(q.answer) + "\n";
    // Flushed row by row, so that true is returned only once the row has left this program's
    // buffer; false tells the store that the record was not saved.
    if (std::fwrite(line.data(), 1, line.size(), saved) != line.size() || std::fflush(saved) != 0)
      return false;
    ++saved_count;
    return true;
  };
  store::RepairResult result;
  const store::Error e = store::repair_file_set(def.def(), *store::default_env(),
                                                question::packed_record_fault, save, &result);
  // Closing can fail too, and then the saved rows are in doubt, so it counts as a failure even
  // when the repair itself returned kOk.
  const bool closed = saved == nullptr || std::fclose(saved) == 0;
  if (e != store::kOk || !closed) {
    if (!result.refused.empty()) {
      std::fprintf(err, "drillpad-admin: repair refused: %s\n", result.refused.c_str());
    } else if (e == store::kOpenFailed) {
      // The store's repair does not say why the open failed: the files themselves do.
      const std::string dat = store::Store::file_name(base, ".dat");
      const std::string idx = store::Store::file_name(base, ".idx");
      int why = 0;
      // The first file that fails the test gives the reason: with .dat accessible and .idx
      // missing, `why` becomes ENOENT and the hint is told that a file is missing. It stays 0 when
      // both can be read and written.
      for (const std::string& path : {dat, idx}) {
        if (why == 0 && ::access(path.c_str(), R_OK | W_OK) != 0) why = errno;
      }
      std::fprintf(err, "drillpad-admin: repair: %s%s\n",
                   question::open_failure_text(base, e, why).c_str(),
                   file_hint(e, why == ENOENT).c_str());
    } else if (e != store::kOk) {
      std::fprintf(err, "drillpad-admin: repair: %s and .idx: %s\n",
                   store::Store::file_name(base, ".dat").c_str(), question::error_words(e).c_str());
    } else {
      // Reached only when the repair succeeded and closing the TSV file failed.
      std::fprintf(err, "drillpad-admin: repair: %s could not be written\n", tsv.c_str());
    }
    return 1;
  }
  for (const std::string& fix : result.fixes) std::fprintf(out, "%s\n", fix.c_str());
  if (saved_count != 0) std::fprintf(out, "saved to %s: %u\n", tsv.c_str(), saved_count);
  std::fprintf(out, "%s\n", result.fixes.empty() ? "nothing to repair" : "repaired");
  // The verdict comes from a fresh check of the files, not from the list of fixes, so 2 is
  // possible even after "repaired" was printed.
  const store::CheckReport after = question::check_question_files(base, *store::default_env());
  if (!after.sound()) {
    std::fprintf(err, "drillpad-admin: repair: check still finds damage; run check\n");
    return 2;
  }
  return 0;
}

}  // namespace admin
