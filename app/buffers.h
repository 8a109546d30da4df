// The program's buffers: the records and texts the screens show and the commands fill.
//
// They are static, alive for the whole run and zero at start, as is the record layout that
// points into the current record.
#pragma once

#include "question/record.h"

namespace app {

using question::kClassCodeSize;
using question::kFixedPartSize;
using question::kMinPackedLength;
using question::pack_record;
using question::unpack_record;
using question::kPackedBufferSize;
using question::kRecordFieldCount;
using question::kTextFieldSize;
using question::QuestionRecord;
using question::RecordLayout;

// The program's buffers, static for the whole run.
struct ProgramBuffers {
  QuestionRecord current_record;       // the question last read from or written to the file
  QuestionRecord edit_record;          // what the question and answer areas show and edit
  char response[kTextFieldSize];       // the student's response
  char packed_record[kPackedBufferSize];
  char class_code[kClassCodeSize];     // the selected class
};

extern ProgramBuffers program_buffers;
extern RecordLayout record_layout;  // points into program_buffers.current_record

// Fills the program's `record_layout` for `program_buffers.current_record`.
void init_record_layout();
// Zeroes the program's current record and puts the selected class into it.
void reset_current_record();

}  // namespace app
