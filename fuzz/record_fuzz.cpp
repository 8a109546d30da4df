// Fuzz harness: unpack_record on any bytes, with the question layout.
//
// The input is the packed record, copied to a buffer of exactly its length so that a read past
// the end is caught. Each field lives in its own buffer of its field width (the two fixed fields
// share one, as the layout requires them adjacent), so a write past a field is caught too.
// Checks: every string field ends with a NUL inside its width; a record reported well-formed
// packs back to exactly the bytes it was unpacked from.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/harness.h"
#include "question/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace question;
  if (size > 4096) return 0;
  const auto packed_in = std::make_unique<char[]>(size == 0 ? 1 : size);
  if (size != 0) std::memcpy(packed_in.get(), data, size);

  QuestionRecord shape{};
  RecordLayout layout{};
  init_record_layout(layout, shape);
  std::vector<std::unique_ptr<char[]>> fields;
  char* address[kRecordFieldCount];
  fields.push_back(std::make_unique<char[]>(kFixedPartSize));
  address[0] = fields.back().get();
  address[1] = address[0] + layout.field_length[0];
  for (int i = 2; i < kRecordFieldCount; ++i) {
    fields.push_back(std::make_unique<char[]>(static_cast<size_t>(layout.field_length[i])));
    std::memset(fields.back().get(), 0x5A, static_cast<size_t>(layout.field_length[i]));
    address[i] = fields.back().get();
  }

  const bool well_formed = unpack_record(packed_in.get(), static_cast<int32_t>(size), address,
                                         layout.field_length, layout.field_type, kRecordFieldCount);
  size_t consumed = kFixedPartSize;
  for (int i = 2; i < kRecordFieldCount; ++i) {
    const size_t width = static_cast<size_t>(layout.field_length[i]);
    const void* nul = std::memchr(address[i], 0, width);
    if (nul == nullptr) std::abort();
    consumed += std::strlen(address[i]) + 1;
  }
  if (well_formed) {
    if (consumed > size) std::abort();
    std::vector<char> repacked(kPackedBufferSize);
    const int32_t n = pack_record(repacked.data(), address, layout.field_length, layout.field_type,
                                  kRecordFieldCount);
    if (n != static_cast<int32_t>(consumed) || std::memcmp(repacked.data(), data, consumed) != 0)
      std::abort();
  }
  return 0;
}
