// Fuzz harness: a question file set built from the fuzzer's bytes, opened and worked on.
//
// Input: data-file length (2 bytes, little-endian), index-file length (2 bytes), the data file's
// bytes, the index file's bytes, then a script: each step is an operation byte and its
// arguments (first/last/next/previous in set, re-read with a chosen buffer size, add, rewrite,
// delete, close and open again). Every result must be 0 or an error number the store knows;
// the internal-error stop ends the input as an accepted outcome. The file-set check and the dump
// with every node then read what the files have become, raw, and must leave them as they are.
// Crashes, hangs and sanitizer reports are the faults this looks for.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "admin/dump.h"
#include "fuzz/harness.h"
#include "fuzz/mem_env.h"
#include "question/file_set.h"
#include "question/packed_question.h"
#include "store/check.h"
#include "store/errors.h"
#include "store/store.h"

namespace {

constexpr int kMaxSteps = 64;
constexpr int kDataNo = 0;
constexpr int kIndexNo = 1;

void expect_known(int16_t e) {
  if (e != 0 && std::strcmp(store::error_text(e), "unknown error") == 0) std::abort();
}

// A packed question with a question of `length` bytes (longer than the program writes, at
// times) and an empty answer; the class code's 8 bytes go in as they are.
std::vector<uint8_t> packed(const question::ClassCode& cls, int32_t number, size_t length) {
  return question::pack(
      {cls, number, std::string(length, static_cast<char>('a' + length % 26)), ""});
}

question::ClassCode class_code(fuzz::ByteReader& in) {
  static const char* const kClasses[] = {"TEST101", "A", "ZZZZZZZ"};
  question::ClassCode c{};
  const uint8_t pick = in.u8();
  if (pick % 4 < 3) {
    std::strncpy(c.data(), kClasses[pick % 4], c.size());
  } else {
    for (char& ch : c) ch = static_cast<char>(in.u8());
  }
  return c;
}

void run(fuzz::MemEnv& env, fuzz::ByteReader& in) {
  store::Store st(&env);
  question::QuestionFileDef def("/mem/derira");
  if (question::init_store(st) != 0) std::abort();
  int16_t e = st.isam_open_files(def.def());
  expect_known(e);
  bool open = e == 0;
  std::vector<uint8_t> buffer(question::kPackedBufferSize);
  question::ClassCode last_class{};
  int32_t last_number = 1;
  try {
    for (int step = 0; open && step < kMaxSteps && !in.empty(); ++step) {
      const int op = in.u8() % 9;
      switch (op) {
        case 0:
        case 1: {
          // The target holds as many bytes as the longest prefix asked for.
          last_class = class_code(in);
          std::array<uint8_t, 16> target{};
          std::memcpy(target.data(), last_class.data(), last_class.size());
          for (size_t i = last_class.size(); i < target.size(); ++i) target[i] = in.u8();
          const int prefix = in.u8() % (target.size() + 1);
          e = op == 0 ? st.isam_first_in_set(kIndexNo, target.data(), buffer.data(), prefix)
                      : st.isam_last_in_set(kIndexNo, target.data(), buffer.data(), prefix);
          break;
        }
        case 2:
          e = st.isam_next_in_set(kIndexNo, buffer.data());
          break;
        case 3:
          e = st.isam_prev_in_set(kIndexNo, buffer.data());
          break;
        case 4:
          e = st.isam_reread_vrecord(kDataNo, buffer.data(), in.u8() * 8 + in.u8() % 8);
          break;
        case 5: {
          if (in.u8() & 1) last_class = class_code(in);
          last_number = static_cast<int8_t>(in.u8());
          const auto r = packed(last_class, last_number, in.u8() * 4u);
          e = st.isam_add_vrecord(kDataNo, r.data(), static_cast<int32_t>(r.size()));
          break;
        }
        case 6: {
          const auto r = packed(last_class, last_number, in.u8() * 4u);
          e = st.isam_rewrite_vrecord(kDataNo, r.data(), static_cast<int32_t>(r.size()));
          break;
        }
        case 7:
          e = st.isam_delete_vrecord(kDataNo);
          break;
        case 8:
          expect_known(st.isam_close_files(def.def()));
          e = st.isam_open_files(def.def());
          open = e == 0;
          break;
      }
      expect_known(e);
    }
    if (open) expect_known(st.isam_close_files(def.def()));
  } catch (const fuzz::InternalStop&) {
    // The program would end here with exit 100. The store dropped its buffered node changes
    // on the way to the stop, so closing the files below does not stop a second time.
  }
  expect_known(st.isam_shutdown());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StopGuard guard;
  fuzz::ByteReader in(data, size);
  const size_t data_length = in.u16();
  const size_t index_length = in.u16();
  fuzz::MemEnv env;
  size_t got = 0;
  const uint8_t* p = in.take(data_length, &got);
  env.put("/mem/derira.dat", p, got);
  p = in.take(index_length, &got);
  env.put("/mem/derira.idx", p, got);
  try {
    run(env, in);
  } catch (const fuzz::InternalStop&) {
    // A stop while opening or closing: accepted, as above.
  }
  // The raw readers read whatever the files have become; they never stop and never change them.
  static std::FILE* const sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) std::abort();
  const std::vector<uint8_t> dat = *env.file("/mem/derira.dat");
  const std::vector<uint8_t> idx = *env.file("/mem/derira.idx");
  question::check_question_files("/mem/derira", env);
  admin::dump_file_set("/mem/derira", true, sink, env);
  if (*env.file("/mem/derira.dat") != dat || *env.file("/mem/derira.idx") != idx) std::abort();
  return 0;
}
