// drillpad-admin: maintenance commands on the question file set.
//
//   drillpad-admin [--files BASE] COMMAND [ARGUMENTS]
//
// BASE is the path of the file set without extension; by default "derira" in the directory of
// this program. Subcommands are rows of kCommands; each returns the process exit status:
// 0 done, 1 a store error (reported on stderr with its number and meaning), 2 bad usage or
// input refused before the store was called (a class code, number or text the program could
// not have stored). `check` has its own statuses: 0 sound, 1 damaged, 2 unreadable.
//
// The question commands (add, rewrite, delete, show, list) each open the file set shared, do
// one thing and close it; `run` does many within one open, reading one operation per line from
// standard input:
//
//   OP<TAB>CLASS[<TAB>NUMBER[<TAB>QUESTION<TAB>ANSWER]]
//
// with texts escaped (\n, \t, \\). Each line prints its output (show: QUESTION<TAB>ANSWER;
// list: NUMBER<TAB>QUESTION per question, texts escaped the same way), then "ok", or
// "error N" for a store error N, or "error: WHY" for a line refused before the store was
// called; the script goes on after an error and the status is 1 when any line failed.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <iostream>

#include "store/check.h"
#include "store/errors.h"
#include "store/file_header.h"
#include "store/question_file.h"
#include "store/store.h"
#include "tools/questions.h"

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
  const char* arguments;
  const char* summary;
  int min_args;  // arguments the command needs after its name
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

// --- question operations, shared by the single commands and by run ---

struct Outcome {
  std::string refused;  // input refused before the store was called, and why
  int16_t error = 0;    // else the store's result
  std::string output;   // lines to print on success
  int32_t number = 0;   // the question's number (add: the one given or chosen)
};

// Arguments an operation takes after its name: class, then number, then question and answer.
int operation_arity(const std::string& op) {
  if (op == "add" || op == "rewrite") return 4;
  if (op == "delete" || op == "show") return 2;
  if (op == "list") return 1;
  return -1;
}

Outcome perform(admin::QuestionFiles& files, const std::string& op,
                const std::vector<std::string>& f) {
  Outcome out;
  admin::ClassCode cls{};
  out.refused = admin::parse_class(f.at(0), &cls);
  if (!out.refused.empty()) return out;
  if (op == "list") {
    std::vector<admin::Question> all;
    out.error = files.list(cls, &all);
    for (const admin::Question& q : all)
      out.output += std::to_string(q.number) + "\t" + admin::escape(q.question) + "\n";
    return out;
  }
  const bool next = op == "add" && f.at(1) == "next";
  if (!next) {
    out.refused = admin::parse_number(f.at(1), &out.number);
    if (!out.refused.empty()) return out;
  }
  if (op == "add" || op == "rewrite") {
    for (const std::string& text : {f.at(2), f.at(3)}) {
      out.refused = admin::check_text(text);
      if (!out.refused.empty()) return out;
    }
    if (next) {
      out.error = files.next_number(cls, &out.number, &out.refused);
      if (out.error != store::kOk || !out.refused.empty()) return out;
    }
    out.error = op == "add" ? files.add(cls, out.number, f[2], f[3])
                            : files.rewrite(cls, out.number, f[2], f[3]);
  } else if (op == "delete") {
    out.error = files.remove(cls, out.number);
  } else {
    admin::Question q;
    out.error = files.show(cls, out.number, &q);
    if (out.error == store::kOk)
      out.output = admin::escape(q.question) + "\t" + admin::escape(q.answer) + "\n";
  }
  return out;
}

// One question command from the command line: open, perform, close.
int run_question_command(const Context& ctx, const char* op) {
  admin::QuestionFiles files(ctx.base);
  if (const int16_t e = files.open()) return report("open", e);
  const Outcome out = perform(files, op, ctx.args);
  const int16_t closed = files.close();
  if (!out.refused.empty()) {
    std::fprintf(stderr, "drillpad-admin: %s: %s\n", op, out.refused.c_str());
    return kExitUsage;
  }
  if (out.error != store::kOk) return report(op, out.error);
  if (closed != store::kOk) return report("close", closed);
  std::fputs(out.output.c_str(), stdout);
  if (std::string(op) == "add") std::printf("%d\n", static_cast<int>(out.number));
  return kExitOk;
}

int cmd_add(const Context& ctx) { return run_question_command(ctx, "add"); }
int cmd_rewrite(const Context& ctx) { return run_question_command(ctx, "rewrite"); }
int cmd_delete(const Context& ctx) { return run_question_command(ctx, "delete"); }
int cmd_show(const Context& ctx) { return run_question_command(ctx, "show"); }
int cmd_list(const Context& ctx) { return run_question_command(ctx, "list"); }

// Splits a script line at its tabs.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

int cmd_run(const Context& ctx) {
  admin::QuestionFiles files(ctx.base);
  if (const int16_t e = files.open()) return report("open", e);
  bool failed = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields = split_tabs(line);
    const std::string op = fields.front();
    fields.erase(fields.begin());
    Outcome out;
    const int arity = operation_arity(op);
    if (arity < 0) {
      out.refused = "unknown operation \"" + admin::escape(op) + "\"";
    } else if (static_cast<int>(fields.size()) != arity) {
      out.refused = op + " takes " + std::to_string(arity) + " tab-separated fields after its name";
    } else {
      for (size_t i = 2; i < fields.size() && out.refused.empty(); ++i) {
        std::string text;
        out.refused = admin::unescape(fields[i], &text);
        fields[i] = std::move(text);
      }
      if (out.refused.empty()) out = perform(files, op, fields);
    }
    if (!out.refused.empty()) {
      std::printf("error: %s\n", out.refused.c_str());
      failed = true;
    } else if (out.error != store::kOk) {
      std::printf("error %d\n", out.error);
      failed = true;
    } else {
      std::fputs(out.output.c_str(), stdout);
      std::puts("ok");
    }
  }
  if (const int16_t e = files.close()) return report("close", e);
  return failed ? kExitStoreError : kExitOk;
}

int cmd_check(const Context& ctx) {
  const store::CheckReport r = store::check_file_set(ctx.base, *store::default_env());
  for (const store::CheckFinding& f : r.findings) {
    std::printf("%s %u %s: %s\n", f.file.c_str(), static_cast<unsigned>(f.position),
                store::check_kind_name(f.kind), f.what.c_str());
  }
  const store::CheckCounts& c = r.counts;
  std::printf("%u records, %u index entries, %u free blocks, %u space keys, %u node blocks, "
              "%u resource records; %zu damaged, %zu benign\n",
              c.records, c.index_entries, c.free_blocks, c.space_keys, c.node_blocks,
              c.resource_blocks, r.damage_count(), r.benign_count());
  if (r.unreadable()) return kExitUsage;
  return r.sound() ? kExitOk : kExitStoreError;
}

const Command kCommands[] = {
    {"create", "", "create the question file set; fails when it exists", 0, 0, cmd_create},
    {"info", "", "print every header field of both files", 0, 0, cmd_info},
    {"add", "CLASS NUM|next QUESTION ANSWER", "add a question; prints its number", 4, 4, cmd_add},
    {"rewrite", "CLASS NUM QUESTION ANSWER", "replace a question's texts", 4, 4, cmd_rewrite},
    {"delete", "CLASS NUM", "delete a question", 2, 2, cmd_delete},
    {"show", "CLASS NUM", "print QUESTION<TAB>ANSWER, escaped", 2, 2, cmd_show},
    {"list", "CLASS", "print NUM<TAB>QUESTION for each question of the class", 1, 1, cmd_list},
    {"run", "", "perform the operations read from standard input in one open", 0, 0, cmd_run},
    {"check", "", "check both files; exit 0 sound, 1 damaged, 2 unreadable", 0, 0, cmd_check},
};

void usage(std::FILE* out) {
  std::fprintf(out, "usage: drillpad-admin [--files BASE] COMMAND\n");
}

void help() {
  usage(stdout);
  std::printf("\nBASE is the file set's path without extension (default: derira beside this program).\n\ncommands:\n");
  for (const Command& c : kCommands) {
    std::printf("  %-8s %s\n           %s\n", c.name, c.arguments, c.summary);
  }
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
    if (ctx.args.size() < static_cast<size_t>(c.min_args) ||
        ctx.args.size() > static_cast<size_t>(c.max_args)) {
      usage(stderr);
      return kExitUsage;
    }
    return c.run(ctx);
  }
  std::fprintf(stderr, "drillpad-admin: unknown command \"%s\"\n", name);
  usage(stderr);
  return kExitUsage;
}
