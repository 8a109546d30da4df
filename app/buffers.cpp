/*
 * Defines the shared buffers and the layout over them; the layout must be filled before records
 * are packed or unpacked.
 */
#include "app/buffers.h"

namespace app {

screens::ScreenBuffers program_buffers{};
RecordLayout record_layout{};

void init_record_layout() {
  question::init_record_layout(record_layout, program_buffers.current_record);
}

void reset_current_record() {
  question::reset_current_record(program_buffers.current_record, program_buffers.class_code);
}

}  // namespace app
