// Writes the seed corpora of the fuzz harnesses: `drillpad_fuzz_seeds <dir>` fills
// <dir>/fileset, <dir>/record and <dir>/import. The file sets are made by the store itself (in
// memory), so the seeds start the fuzzer from real files rather than from noise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/mem_env.h"
#include "question/file_set.h"
#include "question/packed_question.h"
#include "store/store.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A seed the store could not make would start the fuzzer from the wrong files: stop instead.
void must(store::Error e, const char* what) {
  if (e == store::kOk) return;
  std::fprintf(stderr, "drillpad_fuzz_seeds: %s: error %d: %s\n", what, e, store::error_text(e));
  std::exit(1);
}

// Texts are packed whole, so a seed may hold one longer than the program writes.
Bytes make_question(const char* cls, int32_t number, const std::string& q, const std::string& a) {
  return question::pack({question::class_code_of(cls), number, q, a});
}

void put_u16(Bytes& b, size_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void write_file(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A file set with `count` questions in two classes, every `delete_every`th of them deleted
// again (0: none), in the harness's input form followed by `script`.
Bytes file_set_seed(int count, int delete_every, const Bytes& script) {
  fuzz::MemEnv env;
  {
    store::Store st(&env);
    question::QuestionFileDef def("/mem/derira");
    must(question::init_store(st), "initialise");
    must(st.isam_create_files(def.def()), "create");
    must(st.isam_close_files(def.def()), "close");
    must(st.isam_open_files(def.def()), "open");
    for (int i = 1; i <= count; ++i) {
      const Bytes r = make_question(i % 3 == 0 ? "A" : "TEST101", i,
                                    std::string(static_cast<size_t>(i % 17), 'q'), "ans");
      must(st.isam_add_vrecord(0, r.data(), static_cast<int32_t>(r.size())), "add");
      if (delete_every != 0 && i % delete_every == 0) must(st.isam_delete_vrecord(0), "delete");
    }
    must(st.isam_close_files(def.def()), "close");
    must(st.isam_shutdown(), "shutdown");
  }
  const Bytes& dat = *env.file("/mem/derira.dat");
  const Bytes& idx = *env.file("/mem/derira.idx");
  Bytes seed;
  put_u16(seed, dat.size());
  put_u16(seed, idx.size());
  seed.insert(seed.end(), dat.begin(), dat.end());
  seed.insert(seed.end(), idx.begin(), idx.end());
  seed.insert(seed.end(), script.begin(), script.end());
  return seed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path root = argv[1];
  for (const char* sub : {"fileset", "record", "import"}) fs::create_directories(root / sub);

  // Scripts: operation byte, then its arguments (see fileset_fuzz.cpp).
  const Bytes walk = {0, 0, 8, 2, 2, 4, 200, 0, 2, 3, 1, 0, 8, 3, 3, 4, 0, 5, 2};
  const Bytes change = {0, 0, 8, 2, 6, 30, 4, 255, 7, 2, 7, 5, 0, 77, 10, 6, 100, 8, 1, 1, 8, 3, 7};
  const Bytes grow = {5, 1, 0, 1, 3, 5, 0, 2, 60, 5, 0, 3, 250,
                      6, 0, 7, 0, 2, 8, 2, 2, 2,  7, 1, 0, 8};
  write_file(root / "fileset" / "fresh_walk", file_set_seed(0, 0, walk));
  write_file(root / "fileset" / "fresh_grow", file_set_seed(0, 0, grow));
  write_file(root / "fileset" / "split_walk", file_set_seed(45, 0, walk));
  write_file(root / "fileset" / "freed_change", file_set_seed(45, 4, change));
  write_file(root / "fileset" / "freed_grow", file_set_seed(70, 3, grow));

  const Bytes plain = make_question("TEST101", 1, "What is two and two?", "Four");
  write_file(root / "record" / "plain", plain);
  write_file(root / "record" / "empty", make_question("", 0, "", ""));
  write_file(root / "record" / "long_question",
             make_question("X", -1, std::string(1200, 'q'), std::string(999, 'a')));
  Bytes cut(plain.begin(), plain.begin() + 20);
  write_file(root / "record" / "cut", cut);

  const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  write_file(root / "import" / "simple",
             text("TEST101,1,What is 2+2?,4\r\nTEST101,2,Capital of France?,Paris\n"));
  write_file(root / "import" / "quoted",
             text("A,3,\"Say \"\"hi\"\", then, go\",\"line one\nline two\"\n\nB,4,x,y"));
  write_file(root / "import" / "broken", text("A,1,\"open quote,never closed\nB,\"x\"y,z\n"));
  write_file(root / "import" / "anki_notes",
             text("#separator:tab\n#html:true\n#guid column:1\n#tags column:4\n"
                  "g1\t<div>Cell?</div>\t\"Unit [sound:u.mp3]<br><img src=\"\"u.png\"\">\"\tbio\n"
                  "# comment\ng2\tCaf&#xE9; &amp; &nbsp;x\tanswer&#39;s\t\n"));
  write_file(root / "import" / "anki_semicolon",
             text("\xEF\xBB\xBF#separator:Semicolon\r\n#html:false\r\n#columns:Front;Back\r\n"
                  "\"two\r\nlines\";b\r\n#separator:dash\r\nq;a\r\n"));
  std::printf("seeds written to %s\n", root.c_str());
  return 0;
}
