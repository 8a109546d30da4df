// drillpad-admin: maintenance commands on the question file set.
//
//   drillpad-admin [--files BASE] COMMAND
//
// BASE is the path of the file set without extension; by default "derira" in the directory of
// this program. Subcommands are rows of kCommands; each returns the process exit status:
// 0 done, 1 a store error (reported on stderr with its number and meaning), 2 bad usage.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "store/errors.h"
#include "store/file_header.h"
#include "store/question_file.h"
#include "store/store.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitStoreError = 1;
constexpr int kExitUsage = 2;

struct Context {
  std::string base;
  std::vector<std::string> args;  // arguments after the command name
};

struct Command {
  const char* name;
  const char* summary;
  int max_args;  // arguments the command accepts after its name
  int (*run)(const Context&);
};

int report(const char* what, int16_t error) {
  std::fprintf(stderr, "drillpad-admin: %s: error %d: %s\n", what, error, store::error_text(error));
  return kExitStoreError;
}

// The store as the program sets it up: 6 node buffers, 4 files, 4 node sectors.
int16_t init_store(store::Store& s) { return s.isam_init(6, 4, 4); }

int cmd_create(const Context& ctx) {
  store::Store s;
  store::QuestionFileDef q(ctx.base);
  if (int16_t r = init_store(s)) return report("initialise", r);
  if (int16_t r = s.isam_create_files(q.def())) return report("create", r);
  if (int16_t r = s.isam_close_files(q.def())) return report("close", r);
  // Reopened once in the shared modes, so the files carry them as after the program's first run.
  if (int16_t r = s.isam_open_files(q.def())) return report("open", r);
  if (int16_t r = s.isam_close_files(q.def())) return report("close", r);
  if (int16_t r = s.isam_shutdown()) return report("shutdown", r);
  std::printf("created %s.dat and %s.idx\n", ctx.base.c_str(), ctx.base.c_str());
  return kExitOk;
}

int cmd_info(const Context& ctx) {
  store::Store s;
  store::QuestionFileDef q(ctx.base);
  if (int16_t r = init_store(s)) return report("initialise", r);
  if (int16_t r = s.isam_open_files(q.def())) return report("open", r);
  const int data_no = q.def().data_file_no;
  const struct {
    const char* prefix;
    int file_no;
  } files[] = {{"dat", data_no}, {"idx", data_no + 1}};
  for (const auto& f : files) {
    for (const store::HeaderField& field : store::header_fields(s.header(f.file_no))) {
      std::printf("%s.%s=%u\n", f.prefix, field.name, static_cast<unsigned>(field.value));
    }
  }
  if (int16_t r = s.isam_close_files(q.def())) return report("close", r);
  return kExitOk;
}

const Command kCommands[] = {
    {"create", "create the question file set; fails when it exists", 0, cmd_create},
    {"info", "print every header field of both files", 0, cmd_info},
};

void usage(std::FILE* out) {
  std::fprintf(out, "usage: drillpad-admin [--files BASE] COMMAND\n");
}

void help() {
  usage(stdout);
  std::printf("\nBASE is the file set's path without extension (default: derira beside this program).\n\ncommands:\n");
  for (const Command& c : kCommands) std::printf("  %-8s %s\n", c.name, c.summary);
}

// "derira" in the directory of this program, from /proc/self/exe, else from argv[0].
std::string default_base(const char* argv0) {
  std::string self;
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n > 0) self.assign(buf.data(), static_cast<size_t>(n));
  else if (argv0) self = argv0;
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string("derira") : self.substr(0, slash + 1) + "derira";
}

}  // namespace

int main(int argc, char** argv) {
  Context ctx;
  bool have_base = false;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      help();
      return kExitOk;
    }
    if (std::strcmp(argv[i], "--files") == 0) {
      if (i + 1 >= argc) {
        usage(stderr);
        return kExitUsage;
      }
      ctx.base = argv[++i];
      have_base = true;
      continue;
    }
    break;
  }
  if (i >= argc || argv[i][0] == '-') {
    usage(stderr);
    return kExitUsage;
  }
  if (!have_base) ctx.base = default_base(argv[0]);
  const char* name = argv[i];
  ctx.args.assign(argv + i + 1, argv + argc);
  for (const Command& c : kCommands) {
    if (std::strcmp(c.name, name) != 0) continue;
    if (ctx.args.size() > static_cast<size_t>(c.max_args)) {
      usage(stderr);
      return kExitUsage;
    }
    return c.run(ctx);
  }
  std::fprintf(stderr, "drillpad-admin: unknown command \"%s\"\n", name);
  usage(stderr);
  return kExitUsage;
}
