/*
 * Describes the question file set to the store as linked structures: the file definition points at
 * one index, and the index at its two key segments. Field offsets come from QuestionRecord, so the
 * key follows the record's layout. The same definition serves the record check.
 */
#include "question/file_set.h"

#include <cstddef>
#include <utility>

#include "question/packed_question.h"

namespace question {

namespace {

constexpr auto kClassAt = static_cast<int16_t>(offsetof(QuestionRecord, ts_classno));
constexpr auto kNumberAt = static_cast<int16_t>(offsetof(QuestionRecord, ts_questno));

}  // namespace

// Members are initialised in the order the class declares them, so base_name_ and segments_ are
// ready before index_ and file_ take pointers to them. Those pointers lead back into this object,
// which is why it cannot be copied.
QuestionFileDef::QuestionFileDef(std::string base_name)
    : base_name_(std::move(base_name)),
      segments_{{kClassAt, static_cast<int16_t>(kClassCodeSize), 0},
                {kNumberAt, static_cast<int16_t>(sizeof(int32_t)), 1}},
      index_{.key_len = static_cast<int16_t>(kKeyLength),
             .key_kind = 0,
             .allow_duplicates = 0,
             .skip_null_keys = 1,
             .pad_char = 0x20,
             .segment_count = 2,
             .segment_defs = segments_,
             .index_name = "derira",  // the index's own name, kept in the definition image
             .index_file_name = nullptr,
             .collating_table = nullptr,
             .pad_byte_source = nullptr},
      file_{.file_name = base_name_.c_str(),
            .requested_file_no = -1,
            .fixed_length = kFixedLength,
            .data_extension = 0,
            .data_mode = store::kModeShared | store::kModeVariable,
            .index_count = 1,
            .index_extension = 0,
            .index_mode = store::kModeShared,
            .index_defs = &index_,
            .first_field = "ts_classno",
            .last_field = "ts_unused",
            .data_file_no = 0} {}

store::Error init_store(store::Store& store, int node_buffers) {
  return store.isam_init(node_buffers, kOpenFiles, kNodeSectors);
}

// Passes packed_record_fault along as the judge of a record's contents.
store::CheckReport check_question_files(const std::string& base, store::Env& env) {
  const QuestionFileDef def(base);
  return store::check_file_set(def.def(), base, env, packed_record_fault);
}

}  // namespace question
