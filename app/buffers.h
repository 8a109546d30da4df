// The program's buffers: the records and texts the main screen shows (screens/screen_buffers.h)
// and the commands fill.
//
// They are static, alive for the whole run and zero at start, as is the record layout that
// points into the current record.
#pragma once

#include "question/record.h"
#include "screens/screen_buffers.h"

namespace app {

using question::kClassCodeSize;
using question::kFixedPartSize;
using question::kMinPackedLength;
using question::kPackedBufferSize;
using question::kRecordFieldCount;
using question::kTextFieldSize;
using question::pack_record;
using question::QuestionRecord;
using question::RecordLayout;
using question::unpack_record;

extern screens::ScreenBuffers program_buffers;
extern RecordLayout record_layout;  // points into program_buffers.current_record

// Fills the program's `record_layout` for `program_buffers.current_record`.
void init_record_layout();
// Zeroes the program's current record and puts the selected class into it.
void reset_current_record();

}  // namespace app
