#include "admin/repair.h"

#include <cstdint>
#include <string>

#include "admin/questions.h"
#include "question/file_set.h"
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
    if (saved == nullptr) saved = std::fopen(tsv.c_str(), "a");
    if (saved == nullptr) return false;
    const question::Question q = question::unpack(record, length);
    const std::string line = escape(question::class_code_text(q.class_code)) + "\t" +
                             std::to_string(q.number) + "\t" + escape(q.question) + "\t" +
                             escape(q.answer) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), saved) != line.size() || std::fflush(saved) != 0)
      return false;
    ++saved_count;
    return true;
  };
  store::RepairResult result;
  const store::Error e = store::repair_file_set(def.def(), *store::default_env(),
                                                question::packed_record_fault, save, &result);
  const bool closed = saved == nullptr || std::fclose(saved) == 0;
  if (e != store::kOk || !closed) {
    if (!result.refused.empty()) {
      std::fprintf(err, "drillpad-admin: repair refused: %s\n", result.refused.c_str());
    } else if (e != store::kOk) {
      std::fprintf(err, "drillpad-admin: repair: error %d: %s\n", e, store::error_text(e));
    } else {
      std::fprintf(err, "drillpad-admin: repair: %s could not be written\n", tsv.c_str());
    }
    return 1;
  }
  for (const std::string& fix : result.fixes) std::fprintf(out, "%s\n", fix.c_str());
  if (saved_count != 0) std::fprintf(out, "saved to %s: %u\n", tsv.c_str(), saved_count);
  std::fprintf(out, "%s\n", result.fixes.empty() ? "nothing to repair" : "repaired");
  const store::CheckReport after = question::check_question_files(base, *store::default_env());
  if (!after.sound()) {
    std::fprintf(err, "drillpad-admin: repair: check still finds damage; run check\n");
    return 2;
  }
  return 0;
}

}  // namespace admin
