// drillpad-admin: maintenance commands on the question file set.
//
//   drillpad-admin [--files BASE] COMMAND [ARGUMENTS]
//
// BASE is the path of the file set without extension; without --files the one DRILLPAD_FILES
// names, else "derira" beside this program's real file, as for drillpad (question/location.h).
// A file set this user may read but not write opens read-only: the read commands work, and
// changes are refused with "the question files are read-only: ...". Subcommands are rows of
// kCommands; each returns the process exit status: 0 done, 1 a store error (reported on stderr
// with its number and meaning, and the system's reason when a system call failed), 2 bad usage
// or input refused before the store was called (a class code, number or text the program could
// not have stored, a file set name the store would cut). `check` has its own statuses: 0 sound,
// 1 damaged, 2 unreadable.
//
// The question commands (add, rewrite, delete, show, list, classes) each open the file set
// (shared, or read-only as above), do one thing and close it; list and show of a class with no
// questions say so and exit 1; `run` does many within one open, reading one operation per line
// from standard input:
//
//   OP<TAB>CLASS[<TAB>NUMBER[<TAB>QUESTION<TAB>ANSWER]]
//
// with texts escaped (\n, \t, \\). Each line prints its output (show: QUESTION<TAB>ANSWER;
// list: NUMBER<TAB>QUESTION per question, texts escaped the same way), then "ok" ("ok NUMBER"
// for an add, the number it took), or "error N: MEANING" for a store error N, or "error: WHY"
// for a line refused before the store was called or naming a class without questions; the
// script goes on after an error and the status is 1 when any line failed. `run --help` gives
// the whole syntax. Every command that takes a class answers one without questions with
// "class "CLASS" has no questions" (exit 1), in run too; a command given too few or too many
// arguments prints its own usage (exit 2), as `help COMMAND` and `COMMAND --help` do.
//
// The study commands (review, schedule, due, stats, find, prune; admin/study_commands.h) read
// the question files and keep this user's review state in the user's own files; delete also
// drops the deleting user's state of the question, and check also checks the review files.
// optimize and settings (admin/fit_commands.h) fit the scheduling weights to the user's review
// log and keep the user's scheduling settings with the reviews (files or database).
//
// import, export and dump (admin/import.h, admin/dump.h) take options after their name;
// `drillpad-admin COMMAND --help` describes each command.
//
// SIGHUP, SIGTERM and SIGINT wait while a store operation runs (admin/guarded_store.h); one that
// arrived ends drillpad-admin after the operation with the files closed, status 128 + its number.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "admin/copy.h"
#include "admin/counted.h"
#include "admin/dump.h"
#include "admin/file_hints.h"
#include "admin/fit_commands.h"
#include "admin/guarded_store.h"
#include "admin/import.h"
#include "admin/questions.h"
#include "admin/repair.h"
#include "admin/study_commands.h"
#include "interchange/import_parse.h"
#include "question/database_location.h"
#include "question/file_set.h"
#include "question/location.h"
#include "store/check.h"
#include "store/errors.h"
#include "store/file_header.h"
#include "store/signal_guard.h"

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
  const char* details;  // more lines for `COMMAND --help`, or ""
  int min_args;         // arguments the command needs after its name
  int max_args;         // arguments the command accepts after its name
  int (*run)(const Context&);
};

int report(const char* what, int16_t error) {
  std::fprintf(stderr, "drillpad-admin: %s: error %d: %s\n", what, error, store::error_text(error));
  return kExitStoreError;
}

// The meaning of a store error met on the files of `base`; a change refused on a read-only open
// says that the files are read-only.
std::string error_meaning(int16_t error, const std::string& base) {
  return error == store::kReadOnly ? question::read_only_text(base) : store::error_text(error);
}

// A store error of `what` (a command or an operation) on the files of `base`.
int report_change(const char* what, int16_t error, const std::string& base) {
  if (error == store::kReadOnly) {
    std::fprintf(stderr, "drillpad-admin: %s: %s\n", what, question::read_only_text(base).c_str());
    return kExitStoreError;
  }
  if (admin::is_damage_error(error)) {
    // Damage met in the middle of an operation: which files, and what to run.
    std::fprintf(stderr, "drillpad-admin: %s: %s and .idx: %s%s\n", what,
                 store::Store::file_name(base, ".dat").c_str(),
                 question::error_words(error).c_str(), admin::damage_hint().c_str());
    return kExitStoreError;
  }
  return report(what, error);
}

// The file set of `base` could not be opened: why, and what to do when it is missing. A
// database's `problem` says it in words.
int report_open(const std::string& base, int16_t error, int sys_errno,
                const std::string& problem = "") {
  if (question::is_database_location(base)) {
    std::fprintf(stderr, "drillpad-admin: %s\n", problem.c_str());
    return kExitStoreError;
  }
  std::string text = question::open_failure_text(base, error, sys_errno);
  text += admin::file_hint(error, sys_errno == ENOENT);
  std::fprintf(stderr, "drillpad-admin: %s\n", text.c_str());
  return kExitStoreError;
}

// The file set of `base` could not be created: where, why, and how to keep it elsewhere.
int report_create(const std::string& base, int16_t error, int sys_errno) {
  std::string text = question::create_failure_text(base, error, sys_errno);
  if (error == store::kDataCreateFailed || error == store::kIndexCreateFailed) {
    text += "; " + question::elsewhere_hint("give --files BASE");
  }
  std::fprintf(stderr, "drillpad-admin: create: %s\n", text.c_str());
  return kExitStoreError;
}

int cmd_create(const Context& ctx) {
  question::FileSetBank bank(ctx.base);
  const admin::GuardedStore guard(bank);
  if (int16_t r = bank.set_up()) return report("initialise", r);
  if (int16_t r = bank.create()) return report_create(ctx.base, r, bank.system_error());
  if (int16_t r = bank.close_files()) return report("close", r);
  // Reopened once in the shared modes, so the files carry them as after the program's first run.
  if (int16_t r = bank.open()) return report_open(ctx.base, r, bank.system_error());
  if (int16_t r = bank.close_files()) return report("close", r);
  if (int16_t r = bank.close()) return report("shutdown", r);
  std::printf("created %s.dat and %s.idx\n", ctx.base.c_str(), ctx.base.c_str());
  return kExitOk;
}

int cmd_info(const Context& ctx) {
  question::FileSetBank bank(ctx.base);
  const admin::GuardedStore guard(bank);
  if (int16_t r = bank.set_up()) return report("initialise", r);
  if (int16_t r = bank.open()) return report_open(ctx.base, r, bank.system_error());
  const struct {
    const char* prefix;
    bool index;
  } files[] = {{"dat", false}, {"idx", true}};
  for (const auto& f : files) {
    store::FileHeader header;
    if (int16_t r = bank.file_header(f.index, &header)) return report("header", r);
    for (const store::HeaderField& field : store::header_fields(header)) {
      std::printf("%s.%s=%u\n", f.prefix, field.name, static_cast<unsigned>(field.value));
    }
  }
  if (int16_t r = bank.close_files()) return report("close", r);
  return kExitOk;
}

// --- question operations, shared by the single commands and by run ---

struct Outcome {
  std::string refused;  // input refused before the store was called, and why
  int16_t error = 0;    // else the store's result
  std::string words;    // what the error means for this operation, when not the store's words
  std::string output;   // lines to print on success
  int32_t number = 0;   // the question's number (add: the one given or chosen)
};

// The words a database bank gave for the failure `error` it answered (its server does not
// answer, its rules refuse the question); empty for the others.
std::string problem_words(const admin::QuestionFiles& files, int16_t error) {
  if (error != store::kOpenFailed && error != store::kRecordTooBig) return "";
  return files.problem();
}

// "question CLASS NUM".
std::string question_name(const admin::ClassCode& cls, int32_t number) {
  return "question " + question::class_code_text(cls) + " " + std::to_string(number);
}

// "class "CLASS" has no questions".
std::string empty_class_words(const admin::ClassCode& cls) {
  return "class \"" + question::class_code_text(cls) + "\" has no questions";
}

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
    // Nothing is stored empty: a question without a text, or without an answer, asks nothing.
    if (f[2].empty() || f[3].empty()) {
      out.refused = std::string(f[2].empty() ? "the question" : "the answer") + " is empty";
      return out;
    }
    if (next) {
      out.error = files.next_number(cls, &out.number, &out.refused);
      if (out.error != store::kOk || !out.refused.empty()) return out;
    }
    out.error = op == "add" ? files.add(cls, out.number, f[2], f[3])
                            : files.rewrite(cls, out.number, f[2], f[3]);
    if (op == "add" && out.error == store::kDuplicateKey)
      out.words = question_name(cls, out.number) + " exists already";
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

// A list with no line, or a question not found: when the whole class is empty, says so in
// `out->words` (the store's error, if any, in `out->error`). Every command that takes a class
// answers one without questions the same way.
void name_empty_class(admin::QuestionFiles& files, const std::string& op,
                      const std::string& class_field, Outcome* out) {
  if (!out->refused.empty() || op == "add") return;
  if (out->error != store::kNotFound &&
      !(op == "list" && out->error == store::kOk && out->output.empty())) {
    return;
  }
  admin::ClassCode cls{};
  if (!admin::parse_class(class_field, &cls).empty()) return;
  bool any = true;
  if (const int16_t e = files.has_questions(cls, &any)) {
    out->error = e;
    return;
  }
  if (!any) {
    out->error = store::kOk;  // the class's emptiness says more than the store's not-found
    out->words = empty_class_words(cls);
  }
}

// Drops this user's review state of the question CLASS NUMBER just deleted; empty on success,
// else why not.
std::string forget_deleted(const std::string& base, const std::vector<std::string>& fields) {
  admin::ClassCode cls{};
  int32_t number = 0;
  if (!admin::parse_class(fields.at(0), &cls).empty() ||
      !admin::parse_number(fields.at(1), &number).empty()) {
    return "its class or number cannot be read again";
  }
  const std::string why = admin::forget_reviews(base, cls, number);
  return why.empty() ? "" : "its review state stays: " + why;
}

// Says that `cls` holds no question, naming it; the exit status for it.
int report_empty_class(const char* command, const admin::ClassCode& cls) {
  std::fprintf(stderr, "drillpad-admin: %s: %s\n", command, empty_class_words(cls).c_str());
  return kExitStoreError;
}

// One question command from the command line: open, perform, close. The texts of add and
// rewrite are escaped as show prints them.
int run_question_command(const Context& ctx, const char* op) {
  std::vector<std::string> fields = ctx.args;
  if (const std::string why = admin::unescape_texts(&fields); !why.empty()) {
    std::fprintf(stderr, "drillpad-admin: %s: %s\n", op, why.c_str());
    return kExitUsage;
  }
  admin::QuestionFiles files(ctx.base);
  if (const int16_t e = files.open()) {
    return report_open(ctx.base, e, files.system_error(), files.problem());
  }
  Outcome out = perform(files, op, fields);
  name_empty_class(files, op, fields.at(0), &out);
  const std::string name = op;
  const int16_t closed = files.close();
  if (!out.refused.empty()) {
    std::fprintf(stderr, "drillpad-admin: %s: %s\n", op, out.refused.c_str());
    return kExitUsage;
  }
  if (!out.words.empty()) {
    std::fprintf(stderr, "drillpad-admin: %s: %s\n", op, out.words.c_str());
    return kExitStoreError;
  }
  if (out.error != store::kOk) {
    if (const std::string problem = problem_words(files, out.error); !problem.empty()) {
      std::fprintf(stderr, "drillpad-admin: %s: error %d: %s: %s\n", op, out.error,
                   store::error_text(out.error), problem.c_str());
      return kExitStoreError;
    }
    return report_change(op, out.error, ctx.base);
  }
  if (closed != store::kOk) return report("close", closed);
  if (name == "delete") {
    if (const std::string why = forget_deleted(ctx.base, fields); !why.empty()) {
      std::fprintf(stderr, "drillpad-admin: delete: the question is deleted, but %s\n",
                   why.c_str());
      return kExitStoreError;
    }
  }
  std::fputs(out.output.c_str(), stdout);
  if (name == "add") std::printf("%d\n", static_cast<int>(out.number));
  return kExitOk;
}

// classes: CODE<TAB>COUNT<TAB>FIRST<TAB>LAST per class, the code in its text form, escaped.
int cmd_classes(const Context& ctx) {
  admin::QuestionFiles files(ctx.base);
  if (const int16_t e = files.open()) {
    return report_open(ctx.base, e, files.system_error(), files.problem());
  }
  std::vector<admin::ClassSummary> all;
  const int16_t e = files.classes(&all);
  const int16_t closed = files.close();
  if (e != store::kOk) return report("classes", e);
  if (closed != store::kOk) return report("close", closed);
  for (const admin::ClassSummary& c : all) {
    std::printf("%s\t%lld\t%d\t%d\n", question::class_code_text(c.code).c_str(),
                static_cast<long long>(c.count), static_cast<int>(c.first),
                static_cast<int>(c.last));
  }
  return kExitOk;
}

int cmd_add(const Context& ctx) {
  return run_question_command(ctx, "add");
}
int cmd_rewrite(const Context& ctx) {
  return run_question_command(ctx, "rewrite");
}
int cmd_delete(const Context& ctx) {
  return run_question_command(ctx, "delete");
}
int cmd_show(const Context& ctx) {
  return run_question_command(ctx, "show");
}
int cmd_list(const Context& ctx) {
  return run_question_command(ctx, "list");
}

// Splits a script line at its tabs.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

int cmd_run(const Context& ctx) {
  admin::QuestionFiles files(ctx.base);
  if (const int16_t e = files.open()) {
    return report_open(ctx.base, e, files.system_error(), files.problem());
  }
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
      out.refused = admin::unescape_texts(&fields);
      if (out.refused.empty()) {
        out = perform(files, op, fields);
        name_empty_class(files, op, fields.at(0), &out);
      }
    }
    if (!out.refused.empty()) {
      std::printf("error: %s\n", out.refused.c_str());
      failed = true;
    } else if (!out.words.empty() && out.error == store::kOk) {
      std::printf("error: %s\n", out.words.c_str());
      failed = true;
    } else if (!out.words.empty()) {
      std::printf("error %d: %s\n", out.error, out.words.c_str());
      failed = true;
    } else if (out.error != store::kOk) {
      const std::string problem = problem_words(files, out.error);
      std::printf("error %d: %s%s%s\n", out.error, error_meaning(out.error, ctx.base).c_str(),
                  problem.empty() ? "" : ": ", problem.c_str());
      failed = true;
    } else if (const std::string why = op == "delete" ? forget_deleted(ctx.base, fields) : "";
               !why.empty()) {
      std::printf("error: the question is deleted, but %s\n", why.c_str());
      failed = true;
    } else {
      std::fputs(out.output.c_str(), stdout);
      if (op == "add") {
        std::printf("ok %d\n", static_cast<int>(out.number));
      } else {
        std::puts("ok");
      }
    }
  }
  if (const int16_t e = files.close()) return report("close", e);
  return failed ? kExitStoreError : kExitOk;
}

int cmd_check(const Context& ctx) {
  const store::CheckReport r = question::check_question_files(ctx.base, *store::default_env());
  for (const store::CheckFinding& f : r.findings) {
    std::printf("%s %u %s: %s\n", f.file.c_str(), static_cast<unsigned>(f.position),
                store::check_kind_name(f.kind), f.what.c_str());
  }
  const store::CheckCounts& c = r.counts;
  using admin::counted;
  std::printf("%s, %s, %s, %s, %s, %s; %zu damaged, %zu benign\n",
              counted(c.records, "record", "records").c_str(),
              counted(c.index_entries, "index entry", "index entries").c_str(),
              counted(c.free_blocks, "free block", "free blocks").c_str(),
              counted(c.space_keys, "space key", "space keys").c_str(),
              counted(c.node_blocks, "node block", "node blocks").c_str(),
              counted(c.resource_blocks, "resource record", "resource records").c_str(),
              r.damage_count(), r.benign_count());
  const int questions = r.unreadable() ? kExitUsage : r.sound() ? kExitOk : kExitStoreError;
  if (questions != kExitOk) {
    // The findings say what; this line says which files and what to run.
    const std::string files = store::Store::file_name(ctx.base, ".dat") + " and .idx";
    const bool missing = ::access(store::Store::file_name(ctx.base, ".dat").c_str(), F_OK) != 0 &&
                         ::access(store::Store::file_name(ctx.base, ".idx").c_str(), F_OK) != 0;
    if (questions == kExitUsage) {
      std::fprintf(stderr, "drillpad-admin: check: the question files %s cannot be read whole%s\n",
                   files.c_str(),
                   missing ? "; \"drillpad-admin create\" makes an empty file set" : "");
    } else {
      std::fprintf(stderr,
                   "drillpad-admin: check: the question files %s are damaged; "
                   "\"drillpad-admin repair\" mends them\n",
                   files.c_str());
    }
  }
  const int reviews = admin::check_reviews(ctx.base);
  return std::max(questions, reviews);
}

int cmd_repair(const Context& ctx) {
  // The repair is one long store operation with its own store, which closes its files before
  // it returns: an ending signal waits for its end.
  const store::SignalBlock block;
  const int questions = admin::run_repair(ctx.base, stdout, stderr);
  // This user's review files of the same question files, whatever became of those.
  const int reviews = admin::repair_reviews(ctx.base, stdout, stderr);
  return std::max(questions, reviews);
}
int cmd_review(const Context& ctx) {
  return admin::run_review(ctx.base, ctx.args);
}
int cmd_schedule(const Context& ctx) {
  return admin::run_schedule(ctx.base, ctx.args);
}
int cmd_due(const Context& ctx) {
  return admin::run_due(ctx.base, ctx.args);
}
int cmd_stats(const Context& ctx) {
  return admin::run_stats(ctx.base, ctx.args);
}
int cmd_find(const Context& ctx) {
  return admin::run_find(ctx.base, ctx.args);
}
int cmd_prune(const Context& ctx) {
  return admin::run_prune(ctx.base, ctx.args);
}
int cmd_optimize(const Context& ctx) {
  return admin::run_optimize(ctx.base, ctx.args);
}
int cmd_settings(const Context& ctx) {
  return admin::run_settings(ctx.base, ctx.args);
}

// --- import, export, dump ---

int usage_error(const char* command, const std::string& why) {
  std::fprintf(stderr, "drillpad-admin: %s: %s\n", command, why.c_str());
  std::fprintf(stderr, "try: drillpad-admin %s --help\n", command);
  return kExitUsage;
}

bool parse_format(const std::string& text, admin::ImportFormat* out) {
  const struct {
    const char* name;
    admin::ImportFormat format;
  } formats[] = {{"tsv", admin::ImportFormat::kTsv},
                 {"csv", admin::ImportFormat::kCsv},
                 {"anki", admin::ImportFormat::kAnki},
                 {"apkg", admin::ImportFormat::kPackage},
                 {"colpkg", admin::ImportFormat::kPackage}};
  for (const auto& f : formats) {
    if (text == f.name) {
      *out = f.format;
      return true;
    }
  }
  return false;
}

// Options shared by import and export: --class CLASS, --format FORMAT, and import's --deck
// NAME, --dry-run, --update and --with-schedule (all null for export). `*rest` gets the other
// arguments; empty on success, else why.
struct TableOptions {
  std::optional<admin::ClassCode> cls;
  std::optional<admin::ImportFormat> format;
  std::string* deck = nullptr;
  bool* dry_run = nullptr;
  bool* update = nullptr;
  bool* with_schedule = nullptr;
};

std::string parse_table_options(const std::vector<std::string>& args, TableOptions* o,
                                std::vector<std::string>* rest) {
  const bool importing = o->dry_run != nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--class" || a == "--format" || (a == "--deck" && importing)) {
      if (i + 1 >= args.size()) return a + " needs a value";
      const std::string& v = args[++i];
      if (a == "--class") {
        admin::ClassCode c{};
        const std::string why = interchange::parse_import_class(v, &c);
        if (!why.empty()) return why;
        o->cls = c;
      } else if (a == "--deck") {
        if (v.empty()) return "--deck needs a deck name";
        *o->deck = v;
      } else {
        admin::ImportFormat f{};
        if (!parse_format(v, &f))
          return "--format is tsv, csv, anki or apkg, not \"" + admin::escape(v) + "\"";
        o->format = f;
      }
    } else if (a == "--dry-run" && importing) {
      *o->dry_run = true;
    } else if (a == "--update" && importing) {
      *o->update = true;
    } else if (a == "--with-schedule" && importing) {
      *o->with_schedule = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option \"" + admin::escape(a) + "\"";
    } else {
      rest->push_back(a);
    }
  }
  return {};
}

int cmd_import(const Context& ctx) {
  admin::ImportOptions o;
  o.base = ctx.base;
  std::vector<std::string> rest;
  TableOptions t;
  t.deck = &o.deck;
  t.dry_run = &o.dry_run;
  t.update = &o.update;
  t.with_schedule = &o.with_schedule;
  const std::string why = parse_table_options(ctx.args, &t, &rest);
  if (!why.empty()) return usage_error("import", why);
  o.cls = t.cls;
  o.format = t.format;
  if (rest.size() != 1)
    return usage_error("import", "give one input FILE, or - for standard input");
  o.input = rest[0];
  // Every row would be refused one by one; one message says why.
  if (!o.dry_run && question::choose_open_mode(o.base) == question::OpenMode::kReadOnly) {
    std::fprintf(stderr, "drillpad-admin: import: %s\n", question::read_only_text(o.base).c_str());
    return kExitStoreError;
  }
  if (o.format == admin::ImportFormat::kAnki && !o.cls)
    return usage_error("import", "--format anki needs --class CLASS");
  if (o.input == "-") {
    o.by_name = admin::ImportFormat::kTsv;
  } else {
    // The flash-card export is told by its header lines, whatever the extension, and a
    // package by its first bytes.
    const size_t dot = o.input.rfind('.');
    std::string ext = dot == std::string::npos ? "" : o.input.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
    if (ext == "txt") ext = "tsv";
    admin::ImportFormat f{};
    if (ext != "anki" && parse_format(ext, &f)) o.by_name = f;
  }
  return admin::run_import(o, stdout, stderr, ::isatty(STDERR_FILENO) ? stderr : nullptr);
}

int cmd_decks(const Context& ctx) {
  return admin::run_decks(ctx.args.at(0), stdout, stderr);
}

int cmd_export(const Context& ctx) {
  std::vector<std::string> rest;
  TableOptions t;
  const std::string why = parse_table_options(ctx.args, &t, &rest);
  if (!why.empty()) return usage_error("export", why);
  const bool package = t.format == admin::ImportFormat::kPackage;
  if (rest.size() > (package ? 1u : 0u) || (package && rest.empty()))
    return usage_error("export", package
                                     ? "--format apkg needs one output FILE"
                                     : "unexpected argument \"" + admin::escape(rest[0]) + "\"");
  const std::optional<admin::ClassCode>& cls = t.cls;
  if (cls) {
    admin::QuestionFiles files(ctx.base);
    if (const int16_t e = files.open()) {
      return report_open(ctx.base, e, files.system_error(), files.problem());
    }
    bool any = false;
    const int16_t e = files.has_questions(*cls, &any);
    const int16_t closed = files.close();
    if (e != store::kOk) return report("export", e);
    if (closed != store::kOk) return report("close", closed);
    if (!any) return report_empty_class("export", *cls);
  }
  if (package) return admin::run_export_package(ctx.base, cls, rest[0], stderr);
  if (t.format == admin::ImportFormat::kAnki)
    return admin::run_export_anki_text(ctx.base, cls, stdout, stderr);
  const admin::TableFormat table =
      t.format == admin::ImportFormat::kCsv ? admin::TableFormat::kCsv : admin::TableFormat::kTsv;
  return admin::run_export(ctx.base, cls, table, stdout, stderr);
}

int cmd_dump(const Context& ctx) {
  bool nodes = false;
  for (const std::string& a : ctx.args) {
    if (a != "--nodes")
      return usage_error("dump", "unexpected argument \"" + admin::escape(a) + "\"");
    nodes = true;
  }
  return admin::dump_file_set(ctx.base, nodes, stdout, *store::default_env());
}

constexpr const char kRunDetails[] =
    "Reads one operation per line from standard input and performs them all within one open\n"
    "of the files; other copies of the program may use them meanwhile. A line is\n"
    "\n"
    "  OP<TAB>CLASS[<TAB>NUMBER[<TAB>QUESTION<TAB>ANSWER]]\n"
    "\n"
    "  add<TAB>CLASS<TAB>NUM|next<TAB>QUESTION<TAB>ANSWER   prints ok NUMBER, the number taken\n"
    "  rewrite<TAB>CLASS<TAB>NUM<TAB>QUESTION<TAB>ANSWER    prints ok\n"
    "  delete<TAB>CLASS<TAB>NUM                             prints ok; drops this user's review\n"
    "                                                       state of the question too\n"
    "  show<TAB>CLASS<TAB>NUM      prints QUESTION<TAB>ANSWER, then ok\n"
    "  list<TAB>CLASS              prints NUMBER<TAB>QUESTION per question, then ok\n"
    "\n"
    "Class codes, numbers and texts follow the rules of add (drillpad-admin add --help); in the\n"
    "texts, read and printed, a newline, tab, backslash and carriage return are \\n, \\t, \\\\\n"
    "and \\r. Empty lines are skipped. A line that fails prints one line in place of ok:\n"
    "\"error N: WHAT\" for a store error N (\"error 2: question BIO 3 exists already\"), or\n"
    "\"error: WHY\" for a line refused before the store was called (an unknown operation, a\n"
    "wrong field count, a bad class code, number or text, a class without questions). The\n"
    "script goes on after an error.\n"
    "Exit status: 0 every line done, 1 some line failed or the files could not be opened.\n";

constexpr const char kImportDetails[] =
    "Adds the rows of FILE (- for standard input) to the question file set, in file order.\n"
    "Rows are CLASS, NUMBER, QUESTION, ANSWER; with --class they are NUMBER, QUESTION, ANSWER\n"
    "or QUESTION, ANSWER[, TAGS] (when the first field is not a number), numbered after the\n"
    "class's last question; tags are not kept. With --class a first row naming its columns\n"
    "(front/back or question/answer, any case, a third column or not) is a header, skipped.\n"
    "\n"
    "  --format tsv|csv|anki|apkg  the input's format; by default a package when the file\n"
    "                    is a zip archive, the flash-card export when it starts with its\n"
    "                    header lines (#separator:, #html:, ...), else from the extension\n"
    "                    (.tsv, .txt, .csv, .apkg, .colpkg), TSV for standard input\n"
    "  --class CLASS     every row belongs to CLASS (needed for flash-card exports and\n"
    "                    packages)\n"
    "  --deck NAME       of a package only the cards of deck NAME and its subdecks (levels\n"
    "                    joined by ::, letter case aside); see drillpad-admin decks FILE\n"
    "  --update          a question already present whose answer differs gets the new one\n"
    "  --dry-run         check every row as an import would, but write nothing\n"
    "  --with-schedule   a package's reviewed cards carry their schedule into your review\n"
    "                    state (questions that have review state already keep it)\n"
    "\n"
    "TSV: one row per line, fields separated by tabs; in the fields a newline, tab, backslash\n"
    "and carriage return are written \\n, \\t, \\\\ and \\r; quotes are text. CSV: fields\n"
    "separated by commas; a field in double quotes may hold commas, line breaks (kept as LF,\n"
    "also when written CRLF) and doubled quotes. Input is UTF-8; a byte-order mark at the\n"
    "start is skipped; lines end in LF, CRLF or CR; empty lines are skipped. A file that holds\n"
    "a NUL byte, or of whose first 64 KiB more than a quarter is not UTF-8, is not text and\n"
    "is refused whole.\n"
    "\n"
    "anki: the flash-card tool's \"Notes in Plain Text\" or \"Cards in Plain Text\" export.\n"
    "Its header lines give the separator (#separator: tab, comma, semicolon, space, pipe,\n"
    "colon or one character; tab without it), #html:true|false, and the tags, deck, notetype\n"
    "and guid columns (dropped); #columns:, #tags:, other #key: lines and later # lines are\n"
    "skipped. Fields are quoted as in CSV when the file has header lines. Of the other columns\n"
    "the first is the question, the second the answer.\n"
    "\n"
    "apkg: the flash-card tool's packages (.apkg, .colpkg), every layout it has written; the\n"
    "newest collection in the file is read. One question per card, as the tool shows it, in\n"
    "the order of note, then card: its question template filled with the note's fields, the\n"
    "answer the answer template's part after the question. Cloze cards ask their deletion as\n"
    "[...] (or [hint]). Image occlusion cards are skipped and counted. A package is read\n"
    "whole first: a bad one (not a zip, cut short, an entry expanding past 512 MiB or 200\n"
    "times its packed size, a collection that is not SQLite, a broken Zstandard frame, an\n"
    "unknown schema, an entry named with .. or a leading /) changes nothing.\n"
    "\n"
    "HTML (packages, and the export with #html:true): <br> and block elements make line\n"
    "breaks, other tags are dropped, entities decoded, [sound:...] dropped and counted,\n"
    "<img> kept as [image: ALT] (its file name without alt text) and counted.\n"
    "\n"
    "Class codes, numbers and texts follow the rules of add (drillpad-admin add --help).\n"
    "\n"
    "A row whose question is already in its class (or came earlier in the file), or whose\n"
    "number holds the same question, is already present, or with --update has its answer\n"
    "rewritten; importing a file again adds nothing. A number that holds another question\n"
    "refuses the row.\n"
    "\n"
    "Each refused row is reported as \"line N: REASON\" (for a package \"note ID card N\"):\n"
    "not UTF-8, broken quoting or escapes, wrong field count, class code, number, text too\n"
    "long, number already present; a row with an empty question or answer is skipped with its\n"
    "reason. Then \"A added, R rejected\" (with the updated, already present and skipped\n"
    "counts when there are any). Other copies of the program may use the files meanwhile. On\n"
    "a terminal a progress line is shown on standard error.\n"
    "Exit status: 0 all rows added, present or skipped, 1 some row rejected or a store error,\n"
    "2 bad usage, or an input that is unreadable, not text, of unknown format, with a bad\n"
    "header, or a bad package.\n";

constexpr const char kDecksDetails[] =
    "Reads the flash-card package FILE whole and prints, for each deck that holds cards, the\n"
    "number of its own cards and its name (levels joined by ::), by name. A card in a filtered\n"
    "deck counts in its home deck. Exit status: 0, or 2 for a file that is not a package this\n"
    "program reads.\n";

constexpr const char kExportDetails[] =
    "Writes every question (of CLASS with --class) in class and number order to standard\n"
    "output, in the format import reads: CLASS, NUMBER, QUESTION, ANSWER, or without the class\n"
    "with --class. TSV by default; CSV rows end in CRLF. A class code is written in its text\n"
    "form (see add --help), so every stored code imports back to the same bytes. --class of a\n"
    "class with no questions is an error (exit 1).\n"
    "\n"
    "--format anki writes the flash-card tool's plain text: its header lines (#separator:tab,\n"
    "#html:false, a deck column), then QUESTION, ANSWER and the class as the deck, quoted as\n"
    "CSV where needed. --format apkg FILE writes a package in the layout every version of the\n"
    "tool imports: one Basic note per question, one deck per class. Both import back, with\n"
    "--class, to the same questions.\n";

constexpr const char kAddDetails[] =
    "CLASS is 1 to 7 bytes of UTF-8 without control characters; trailing blanks are cut and\n"
    "a-z made upper case, blanks inside stay. \\xHH (two hex digits) stands for a byte as it\n"
    "is, for the codes older copies of the program stored outside this rule (a backslash is\n"
    "\\x5C); the empty class they could store is \\x00. Every command prints and reads that\n"
    "one form as it is. NUM is a whole number from 1 to 2147483647; next takes the one\n"
    "after the class's last question. QUESTION and ANSWER are UTF-8, at most 998 bytes each,\n"
    "with a newline, tab, backslash and carriage return written \\n, \\t, \\\\ and \\r, as\n"
    "show prints them.\n";

constexpr const char kClassesDetails[] =
    "One line per class that holds a question, in key order, for scripts:\n"
    "CLASS<TAB>COUNT<TAB>FIRST<TAB>LAST, the class code in its text form (see add --help),\n"
    "then the number of questions and the lowest and highest question number.\n";

constexpr const char kDumpDetails[] =
    "Reads both files directly and prints their headers; the data file's blocks by kind (count,\n"
    "bytes, the largest free block); the free-space index and the question index level by level\n"
    "(nodes, entries and fill); the classes with their question counts and number ranges; and\n"
    "with --nodes every node with its entries.\n"
    "Exit status: 0 complete, 1 stopped at damage (see check), 2 a file cannot be read.\n";

constexpr const char kCheckDetails[] =
    "Reads both files directly (so also files the store refuses to open), changes nothing, and\n"
    "prints each finding as FILE POSITION KIND: WHAT, then a summary. Kinds: damage,\n"
    "unreadable, and the states an interrupted operation leaves (unposted-split,\n"
    "unwritten-block, unrecorded-free, unindexed-record, count-lag, stale-left-link,\n"
    "unlinked-node, torn-free-space-node, torn-block-header) or a copy keeping no node\n"
    "seals (stale-seal), which the store works with.\n"
    "Then, when this user has review files for the question files, the same check of them\n"
    "and a decode of every review record, each finding on its line and a summary starting\n"
    "\"reviews:\" (\"reviews: none for this user\" when there are none).\n"
    "Exit status, the worse of both: 0 sound, 1 damaged, 2 a file cannot be opened or read.\n";

constexpr const char kStudyDetails[] =
    "The review state is this user's own, in $XDG_DATA_HOME/drillpad (else\n"
    "~/.local/share/drillpad), one review file set per question file set; the question files\n"
    "are only read. TIME is ISO 8601 to the second, 2026-01-04T09:00:00Z or with an offset\n"
    "like 2026-01-04T10:00:00+01:00; without --at, now. Times print in UTC; days are counted\n"
    "in the local time zone (TZ), as the drill counts them.\n"
    "\n"
    "review and schedule print one line per question:\n"
    "  CLASS NUM due=TIME stability=S difficulty=D reps=N lapses=N\n"
    "or CLASS NUM new for a question never reviewed. A missing question, a verdict other than\n"
    "pass or fail, a bad TIME or a TIME before the question's last review is an error: nothing\n"
    "is recorded. A due time is at most 9999-12-31T23:59:59Z.\n"
    "due prints NUM<TAB>DUE<TAB>QUESTION (escaped as show escapes it) for each question due at\n"
    "TIME, oldest due first. stats prints NAME VALUE lines: questions, new, due-now,\n"
    "reviews-7-days, pass-rate-7-days, reviews-30-days, pass-rate-30-days (- without\n"
    "reviews), orphans (review states whose question is gone), then\n"
    "  due DATE COUNT BAR\n"
    "for today (overdue included) and the 13 days after it.\n"
    "Each review record is sealed; schedule, due, stats and prune leave out one that fails its\n"
    "seal, name it on standard error and exit 1 at the end (repair rebuilds it).\n"
    "Exit status: 0 done, 1 a missing question, a damaged review or a file failure, 2 bad\n"
    "input.\n";

constexpr const char kFindDetails[] =
    "Prints CLASS<TAB>NUM<TAB>QUESTION (escaped as show escapes it) for each question whose\n"
    "question or answer holds TEXT, letter case aside (also accented Latin, Greek and\n"
    "Cyrillic letters), in class and number order. TEXT is escaped as for add.\n";

constexpr const char kPruneDetails[] =
    "Removes this user's review states of questions no longer in the question files (deleted\n"
    "by another user, say) and prints \"pruned N\".\n";

constexpr const char kOptimizeDetails[] =
    "Fits the 21 FSRS-6 weights to this user's review log (of every class, or of one): the\n"
    "weights whose predicted chance of recall best matches the verdicts recorded, by log loss.\n"
    "The fit is deterministic and keeps each weight within FSRS-6's bounds. Prints\n"
    "  reviews=N cards=M\n"
    "  weights W0 ... W20\n"
    "  log_loss default=X fitted=Y\n"
    "  rmse default=X fitted=Y\n"
    "(both measured on the same log as the FSRS optimiser measures, recent reviews weighing\n"
    "more; rmse over bins of elapsed days, reviews and lapses), and with --apply stores the\n"
    "weights in this user's settings, so that every later review (of drillpad and of\n"
    "drillpad-admin review) is scheduled with them; then prints \"applied\".\n"
    "A card whose log has dropped its oldest reviews is left out (\"left-out=N\").\n"
    "Exit status: 0 fitted, 1 too little history (fewer than 8 reviews on a later day than\n"
    "the one before, or only first reviews: the weights stay) or a file failure, 2 bad input.\n";

constexpr const char kSettingsDetails[] =
    "Prints this user's scheduling settings: \"retention R\", the weights in use\n"
    "(\"weights W0 ... W20\") and where they come from (\"weights-from defaults\" or \"fit\").\n"
    "\"retention R\" sets the chance of recall wanted when a question falls due (0.70 to\n"
    "0.97; 0.90 by default); \"reset\" goes back to the default retention and weights.\n"
    "The settings live with the reviews: beside the review files, in\n"
    "$XDG_DATA_HOME/drillpad, or in a database bank with the learner's reviews.\n";

constexpr const char kRepairDetails[] =
    "Makes a damaged or crash-worn file set sound, holding the locks every writer takes, so\n"
    "running copies of the program wait. Keeps every question the index names with its own\n"
    "key; rebuilds the free-space index over every other block (leaked free blocks, unwritten\n"
    "blocks, old nodes), and the question index (from the records when it is damaged); sets\n"
    "the counts and the fixed header fields. Every record it drops (no index entry, or a broken\n"
    "layout) is first appended to BASE.unindexed.tsv as CLASS<TAB>NUMBER<TAB>QUESTION<TAB>ANSWER,\n"
    "escaped as export writes it. A sound file set is left untouched.\n"
    "Prints one line WHAT: N per kind of fix, then \"repaired\" or \"nothing to repair\".\n"
    "Then the same for this user's review files of these question files, each line starting\n"
    "\"reviews: \": a review record failing its seal is rebuilt from its own log when the log\n"
    "reads whole, else appended to REVIEWBASE.unrebuilt.tsv as CLASS<TAB>NUMBER<TAB>HEX;\n"
    "records of the older unsealed layout are sealed.\n"
    "Exit status: 0 sound, 1 a store error or a refused repair (nothing written), 2 check still\n"
    "finds damage.\n";

const char kCopyDetails[] =
    "--to LOCATION copies this run's bank (--files, DRILLPAD_FILES or the files beside the\n"
    "program) into LOCATION; --from LOCATION copies LOCATION into this run's bank. A LOCATION is\n"
    "a file set's BASE or a PostgreSQL database (postgresql://USER@HOST/DB, or key=value such as\n"
    "host=/run/postgresql dbname=DB). Every question goes over as it is, then this learner's\n"
    "review state with its whole log. The destination must hold no question and no review of\n"
    "this learner; a file set that does not exist is made. Prints what it copied.\n";

int cmd_copy(const Context& ctx) {
  if (ctx.args.size() != 2 || (ctx.args[0] != "--to" && ctx.args[0] != "--from")) {
    std::fprintf(stderr, "drillpad-admin: copy: give --to LOCATION or --from LOCATION\n");
    return kExitUsage;
  }
  const bool to = ctx.args[0] == "--to";
  const std::string& other = ctx.args[1];
  const std::string& from = to ? ctx.base : other;
  const std::string& into = to ? other : ctx.base;
  if (from == into) {
    std::fprintf(stderr, "drillpad-admin: copy: the bank would be copied onto itself\n");
    return kExitUsage;
  }
  admin::CopyCounts counts;
  std::string why;
  const bool done = admin::copy_bank(from, into, &counts, &why);
  if (!done) {
    std::fprintf(stderr, "drillpad-admin: copy: %s (copied %ld questions, %ld review records)\n",
                 why.c_str(), counts.questions, counts.reviews);
    return kExitStoreError;
  }
  std::printf("copied %ld questions and %ld review records from %s to %s\n", counts.questions,
              counts.reviews, question::masked_location(from).c_str(),
              question::masked_location(into).c_str());
  return kExitOk;
}

const Command kCommands[] = {
    {"create", "", "create the question file set; fails when it exists", "", 0, 0, cmd_create},
    {"info", "", "print every header field of both files", "", 0, 0, cmd_info},
    {"add", "CLASS NUM|next QUESTION ANSWER", "add a question; prints its number", kAddDetails, 4,
     4, cmd_add},
    {"rewrite", "CLASS NUM QUESTION ANSWER", "replace a question's texts (escaped as for add)",
     kAddDetails, 4, 4, cmd_rewrite},
    {"delete", "CLASS NUM", "delete a question and this user's review state of it", "", 2, 2,
     cmd_delete},
    {"show", "CLASS NUM", "print QUESTION<TAB>ANSWER, escaped", "", 2, 2, cmd_show},
    {"list", "CLASS", "print NUM<TAB>QUESTION for each question of the class", "", 1, 1, cmd_list},
    {"classes", "", "print CLASS<TAB>COUNT<TAB>FIRST<TAB>LAST for each class", kClassesDetails, 0,
     0, cmd_classes},
    {"run", "", "perform the operations read from standard input in one open", kRunDetails, 0, 0,
     cmd_run},
    {"check", "", "check the files and your reviews: 0 sound, 1 damaged, 2 unreadable",
     kCheckDetails, 0, 0, cmd_check},
    {"repair", "", "make the files and your review files sound again; saves what it drops",
     kRepairDetails, 0, 0, cmd_repair},
    {"import",
     "FILE|- [--class CLASS] [--format tsv|csv|anki|apkg] [--deck NAME] [--update] [--dry-run] "
     "[--with-schedule]",
     "add the questions of a TSV or CSV file, a flash-card export or package", kImportDetails, 0,
     10, cmd_import},
    {"decks", "FILE", "print CARDS<TAB>DECK for each deck of a flash-card package", kDecksDetails,
     1, 1, cmd_decks},
    {"export", "[--class CLASS] [--format tsv|csv|anki] | --format apkg FILE [--class CLASS]",
     "write the questions as TSV, CSV, flash-card text or a package", kExportDetails, 0, 5,
     cmd_export},
    {"dump", "[--nodes]", "describe both files: headers, blocks, trees, classes", kDumpDetails, 0,
     1, cmd_dump},
    {"review", "CLASS NUM pass|fail [--at TIME]", "record a review and print the new schedule",
     kStudyDetails, 3, 5, cmd_review},
    {"schedule", "CLASS [NUM]", "print the schedule of the class's questions, or of one",
     kStudyDetails, 1, 2, cmd_schedule},
    {"due", "CLASS [--at TIME]", "print NUM<TAB>DUE<TAB>QUESTION for each question due",
     kStudyDetails, 1, 3, cmd_due},
    {"stats", "[CLASS] [--at TIME]", "print study counts and the next 14 days' due questions",
     kStudyDetails, 0, 3, cmd_stats},
    {"find", "TEXT [--class CLASS]",
     "print CLASS<TAB>NUM<TAB>QUESTION for each question holding TEXT", kFindDetails, 1, 3,
     cmd_find},
    {"prune", "", "remove this user's review states of deleted questions; prints how many",
     kPruneDetails, 0, 0, cmd_prune},
    {"copy", "--to LOCATION | --from LOCATION",
     "copy the bank and this learner's reviews to or from another bank", kCopyDetails, 2, 2,
     cmd_copy},
    {"optimize", "[--class CLASS] [--apply]",
     "fit the scheduling weights to this user's review log", kOptimizeDetails, 0, 3, cmd_optimize},
    {"settings", "[retention R | reset]", "print or change this user's scheduling settings",
     kSettingsDetails, 0, 2, cmd_settings},
};

void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: drillpad-admin [--files BASE] COMMAND [ARGUMENTS]\n"
               "       drillpad-admin --help | --version | COMMAND --help | help [COMMAND]\n");
}

void command_help(const Command& c) {
  std::printf("usage: drillpad-admin [--files BASE] %s %s\n\n%s.\n", c.name, c.arguments,
              c.summary);
  if (c.details[0] != '\0') std::printf("\n%s", c.details);
}

// A command given too few or too many arguments: its own usage, on standard error.
int command_usage_error(const Command& c, std::size_t given) {
  std::fprintf(
      stderr, "drillpad-admin: %s: %s\n", c.name,
      given < static_cast<std::size_t>(c.min_args) ? "missing arguments" : "too many arguments");
  std::fprintf(stderr, "usage: drillpad-admin [--files BASE] %s %s\n", c.name, c.arguments);
  std::fprintf(stderr, "more: drillpad-admin help %s\n", c.name);
  return kExitUsage;
}

const Command* find_command(const char* name) {
  for (const Command& c : kCommands) {
    if (std::strcmp(c.name, name) == 0) return &c;
  }
  return nullptr;
}

void help(const question::FileSetPlace& place) {
  usage(stdout);
  std::printf(
      "\nBASE is the file set's path without .dat/.idx; without --files the one\n"
      "DRILLPAD_FILES=BASE names, else derira beside this program.\nThis run: %s\n",
      place.refused.empty() ? (question::data_file_name(place.base) + " and .idx").c_str()
                            : place.refused.c_str());
  std::printf("\ncommands:\n");
  for (const Command& c : kCommands) {
    std::printf("  %-8s %s\n           %s\n", c.name, c.arguments, c.summary);
  }
  std::printf("  %-8s %s\n           %s\n", "help", "[COMMAND]",
              "this text, or a command's usage and details (as COMMAND --help)");
}

}  // namespace

int main(int argc, char** argv) {
  admin::install_signal_ending();
  Context ctx;
  bool have_base = false;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      // The files of this run: --files before --help counts.
      help(question::file_set_for_run(have_base ? ctx.base.c_str() : nullptr));
      return kExitOk;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("drillpad-admin %s\n", DRILLPAD_VERSION);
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
    if (i < argc) std::fprintf(stderr, "drillpad-admin: unknown option \"%s\"\n", argv[i]);
    usage(stderr);
    return kExitUsage;
  }
  // --files wins over DRILLPAD_FILES, which wins over the files beside the program.
  const question::FileSetPlace place =
      question::file_set_for_run(have_base ? ctx.base.c_str() : nullptr);
  ctx.base = place.base;
  const char* name = argv[i];
  ctx.args.assign(argv + i + 1, argv + argc);
  if (std::strcmp(name, "help") == 0) {
    if (ctx.args.empty()) {
      help(place);
      return kExitOk;
    }
    const Command* c = ctx.args.size() == 1 ? find_command(ctx.args[0].c_str()) : nullptr;
    if (c == nullptr) {
      std::fprintf(stderr, "drillpad-admin: help: %s\n",
                   ctx.args.size() == 1
                       ? ("unknown command \"" + admin::escape(ctx.args[0]) + "\"").c_str()
                       : "give one COMMAND");
      std::fprintf(stderr, "usage: drillpad-admin help [COMMAND]\n");
      return kExitUsage;
    }
    command_help(*c);
    return kExitOk;
  }
  for (const Command& c : kCommands) {
    if (std::strcmp(c.name, name) != 0) continue;
    // Commands with options take --help anywhere; the others only first, so that a question
    // text "--help" stays a text.
    const bool has_options = std::strstr(c.arguments, "[--") != nullptr;
    for (size_t k = 0; k < ctx.args.size() && (has_options || k == 0); ++k) {
      if (ctx.args[k] == "--help" || ctx.args[k] == "-h") {
        command_help(c);
        return kExitOk;
      }
    }
    if (ctx.args.size() < static_cast<size_t>(c.min_args) ||
        ctx.args.size() > static_cast<size_t>(c.max_args)) {
      return command_usage_error(c, ctx.args.size());
    }
    if (!place.refused.empty()) {
      std::fprintf(stderr, "drillpad-admin: %s\n", place.refused.c_str());
      return kExitUsage;
    }
    // These look at the files themselves.
    static const char* const kFileSetOnly[] = {"create", "info", "check", "repair", "dump"};
    if (question::is_database_location(ctx.base) &&
        std::any_of(std::begin(kFileSetOnly), std::end(kFileSetOnly),
                    [&](const char* only) { return std::strcmp(only, name) == 0; })) {
      std::fprintf(stderr, "drillpad-admin: %s works on a question file set; %s is a database\n",
                   name, question::masked_location(ctx.base).c_str());
      return kExitUsage;
    }
    return c.run(ctx);
  }
  std::fprintf(stderr, "drillpad-admin: unknown command \"%s\"\n", name);
  usage(stderr);
  return kExitUsage;
}
