/*
 * Decides which question file set a run uses and in what mode it is opened, and words the outcome
 * for the user. file_set_for_run gathers the option, the environment and the program's own path,
 * and choose_file_set picks one of them and has base_problem vet it. open_file_set then probes
 * write access to both files, writes the modes into the definition and opens it, falling back to
 * read-only when a shared open is refused for access or another writer. A writer refusal is kept
 * in a process-wide map under the base name, where read_only_text later looks it up to explain the
 * mode.
 */
#include "question/location.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "question/database_location.h"
#include "store/errors.h"

namespace question {

std::string file_set_beside_program() {
  // realpath resolves the kernel's own link to the running file, with every symbolic link on the
  // way; it allocates the result, so no path is too long for it.
  const std::unique_ptr<char, decltype(&std::free)> self(realpath("/proc/self/exe", nullptr),
                                                         &std::free);
  // When realpath fails, the empty string holds no slash, so the result is the bare kFileSetName,
  // relative to the current directory.
  return file_set_beside(self != nullptr ? self.get() : "");
}

std::string file_set_beside(const std::string& program) {
  // The slash stays in the prefix, so "/opt/quiz/prog" gives "/opt/quiz/" plus the name, and a
  // program in the root directory gives "/" plus the name.
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return kFileSetName;
  return program.substr(0, slash + 1) + kFileSetName;
}

// Returns an empty string when `base` is usable, otherwise the reason as a phrase that
// choose_file_set puts a prefix before.
std::string base_problem(const std::string& base) {
  if (base.empty()) return "the file set's name is empty";
  // A database's location is the client library's to read.
  if (is_database_location(base)) return {};
  // back() needs a non-empty string, so the empty test above has to stay ahead of this one.
  if (base.back() == '/') {
    return "\"" + base + "\" names a directory; add the file set's name, as in \"" + base +
           kFileSetName + "\"";
  }
  if (base.find('!') != std::string::npos) {
    return "\"" + base + "\" holds a \"!\", which the store does not take in a file name";
  }
  // The longer extension decides; both are 4 bytes today.
  for (const char* extension : {".dat", ".idx"}) {
    // file_name cuts a name that is too long, so a result that differs from the plain
    // concatenation shows that the extension would not fit.
    if (store::Store::file_name(base, extension) != base + extension) {
      return "the file set's name is " + std::to_string(base.size()) + " bytes long; with \"" +
             extension + "\" it would pass the store's limit of " +
             std::to_string(store::Store::kMaxNameBytes - 1) + " bytes and be cut";
    }
  }
  return {};
}

FileSetPlace choose_file_set(const char* option, const char* variable, const std::string& beside) {
  FileSetPlace place;
  // A given option wins even when it is empty, and is then refused as an empty name. An empty
  // variable counts as unset and falls through to the program's directory.
  if (option != nullptr) {
    place.from = FileSetPlace::From::kOption;
    place.base = option;
  } else if (variable != nullptr && variable[0] != '\0') {
    place.from = FileSetPlace::From::kVariable;
    place.base = variable;
  } else {
    place.from = FileSetPlace::From::kBesideProgram;
    place.base = beside;
  }
  place.refused = base_problem(place.base);
  // A refused place keeps its origin but loses its base, so a caller finds either a base or a
  // reason, not both. The prefix tells the user which setting to correct.
  if (!place.refused.empty()) {
    switch (place.from) {
      case FileSetPlace::From::kOption:
        place.refused = "--files: " + place.refused;
        break;
      case FileSetPlace::From::kVariable:
        place.refused = std::string(kFilesVariable) + ": " + place.refused;
        break;
      case FileSetPlace::From::kBesideProgram:
        place.refused = "the program's directory: " + place.refused;
        break;
    }
    place.base.clear();
  }
  return place;
}

FileSetPlace file_set_for_run(const char* option) {
  const char* variable = std::getenv(kFilesVariable);
  // The program's own path is looked up only when it decides.
  const bool beside = option == nullptr && (variable == nullptr || variable[0] == '\0');
  // The empty string stands in only where choose_file_set will not use it. The test for `beside`
  // must therefore match the order of choice there, or an empty base would be chosen and refused.
  return choose_file_set(option, variable, beside ? file_set_beside_program() : std::string());
}

// Returns 0 when the file may be written, otherwise the errno. A missing file gives ENOENT, which
// is_access_refused does not count, so the shared mode is still tried and the open itself reports
// the failure.
int write_access_error(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

bool is_access_refused(int error_number) {
  return error_number == EACCES || error_number == EPERM || error_number == EROFS;
}

// One refused file makes the whole set read-only: 0 for the data and EACCES for the index gives
// kReadOnly, while ENOENT for both gives kShared.
OpenMode choose_open_mode(int data_write_error, int index_write_error) {
  return is_access_refused(data_write_error) || is_access_refused(index_write_error)
             ? OpenMode::kReadOnly
             : OpenMode::kShared;
}

OpenMode choose_open_mode(const std::string& base, const WriteCheck& check) {
  const int data = check(store::Store::file_name(base, ".dat"));
  const int index = check(store::Store::file_name(base, ".idx"));
  return choose_open_mode(data, index);
}

void set_open_mode(store::IsamFileDef& def, OpenMode mode) {
  // The shared modes are the definition's own (file_set.cpp); read-only drops sharing, which
  // the store does anyway for a read-only open, and keeps the data file variable-length.
  if (mode == OpenMode::kReadOnly) {
    def.data_mode = store::kModeReadOnly | store::kModeVariable;
    def.index_mode = store::kModeReadOnly;
  } else {
    def.data_mode = store::kModeShared | store::kModeVariable;
    def.index_mode = store::kModeShared;
  }
}

namespace {
// The writer refusals met by open_file_set in this process, by base: read_only_text says them.
std::map<std::string, std::string>& writing_refusals() {
  static std::map<std::string, std::string> refusals;
  return refusals;
}
// Who has the files, as far as known.
std::string holder_words(const store::WriterRefusal& refusal) {
  if (refusal.locks_failed) return "the file system's locks do not work here";
  if (!refusal.holder_known) return "another copy has them open";
  return "another copy has them open: process " + std::to_string(refusal.holder_pid) +
         (refusal.holder_this_host ? " on this machine" : " on another machine");
}
// An empty `why` forgets the refusal for that base; a later one replaces the earlier text.
void record_writing_refusal(const std::string& base, const std::string& why) {
  if (why.empty()) {
    writing_refusals().erase(base);
  } else {
    writing_refusals()[base] = why;
  }
}
}  // namespace

int16_t open_file_set(store::Store& s, QuestionFileDef& q, OpenMode* mode, const WriteCheck& check,
                      std::string* writing_refused) {
  if (writing_refused != nullptr) writing_refused->clear();
  OpenMode chosen = choose_open_mode(q.base_name(), check);
  set_open_mode(q.def(), chosen);
  int16_t e = s.isam_open_files(q.def());
  // Kept now because a second open below overwrites `e`.
  const bool refused = e == store::kWriterElsewhere;
  // Only a shared attempt is retried, and once. kOpenFailed with EACCES leads to a read-only open,
  // whereas kOpenFailed with ENOENT is returned as it is.
  if (chosen == OpenMode::kShared &&
      (refused || (e == store::kOpenFailed && is_access_refused(s.last_errno())))) {
    if (refused) {
      record_writing_refusal(q.base_name(), holder_words(s.writer_refusal()));
      if (writing_refused != nullptr) {
        *writing_refused = writer_refusal_text(q.base_name(), s.writer_refusal());
      }
    }
    chosen = OpenMode::kReadOnly;
    // The modes live in the definition, so they must be changed before the files are opened again.
    set_open_mode(q.def(), chosen);
    e = s.isam_open_files(q.def());
  }
  // A shared open that succeeds shows that the earlier refusal no longer holds, so read_only_text
  // must not repeat it.
  if (e == store::kOk && chosen == OpenMode::kShared) record_writing_refusal(q.base_name(), "");
  // Set on failure too, to the mode last tried.
  if (mode != nullptr) *mode = chosen;
  return e;
}

std::string data_file_name(const std::string& base) {
  return store::Store::file_name(base, ".dat");
}

std::string index_file_name(const std::string& base) {
  return store::Store::file_name(base, ".idx");
}

// "/srv/quiz/bank" gives "/srv/quiz", "/bank" gives "/" and "bank" gives ".".
std::string directory_of(const std::string& base) {
  const std::size_t slash = base.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return base.substr(0, slash);
}

std::string error_words(int16_t error) {
  return "error " + std::to_string(error) + ": " + store::error_text(error);
}

// Words errno only for the store errors listed here; for others, and for an errno of 0, the result
// is empty and failure_reason leaves out the "; " as well.
std::string system_reason(int16_t error, int sys_errno) {
  switch (error) {
    case store::kOpenFailed:
    case store::kIndexCreateFailed:
    case store::kDataCreateFailed:
    case store::kShortRead:
    case store::kShortWrite:
    case store::kDeleteFailed:
      break;
    default:
      return {};
  }
  return sys_errno != 0 ? std::strerror(sys_errno) : std::string();
}

std::string failure_reason(int16_t error, int sys_errno) {
  const std::string reason = system_reason(error, sys_errno);
  return (reason.empty() ? std::string() : reason + "; ") + error_words(error);
}

std::string create_failure_text(const std::string& base, int16_t error, int sys_errno,
                                const char* separator) {
  return "cannot create the question files in " + directory_of(base) + separator +
         failure_reason(error, sys_errno);
}

std::string open_failure_text(const std::string& base, int16_t error, int sys_errno,
                              const char* separator) {
  // A database has no files to name, and its location may carry a password.
  if (is_database_location(base))
    return "cannot open the question bank " + masked_location(base) + separator +
           failure_reason(error, sys_errno);
  return "cannot open the question files " + store::Store::file_name(base, ".dat") + " and .idx" +
         separator + failure_reason(error, sys_errno);
}

std::string read_only_text(const std::string& base) {
  if (is_database_location(base)) {
    return "the question bank is read-only: this role may read the questions of " +
           masked_location(base) + " but not change them";
  }
  // Looked up with find, since operator[] would add an empty entry and make every base seem
  // refused.
  const auto refused = writing_refusals().find(base);
  if (refused != writing_refusals().end()) {
    return "the question files are read-only for this copy: they are shared over a network file "
           "system, and " +
           refused->second;
  }
  return "the question files are read-only: this user may read " +
         store::Store::file_name(base, ".dat") + " and .idx but not change them";
}

std::string writer_refusal_text(const std::string& base, const store::WriterRefusal& refusal) {
  const std::string files = store::Store::file_name(base, ".dat") + " and .idx";
  // The refusal's file system may be local here while the files are still shared over the network,
  // hence the two wordings.
  const bool here_network =
      store::file_system_kind(refusal.file_system) == store::FileSystemKind::kNetwork;
  std::string text = "The question files " + files;
  text += here_network ? " lie on a network file system (" +
                             store::file_system_name(refusal.file_system) + ")"
                       : " are shared over a network file system";
  text += ", where copies on different machines would damage them";
  if (refusal.locks_failed) {
    text +=
        ", and its locks do not work here, so this copy cannot tell whether another copy "
        "has them open.";
  } else {
    std::string holder = holder_words(refusal);
    // With locks_failed false, holder_words starts with "another", and its first letter is raised
    // to open a sentence. New wording there must still start with "a".
    holder[0] = 'A';
    text += ". " + holder + ".";
  }
  text +=
      " This copy only reads them: browsing and drills work, changes do not. A bank shared "
      "by several machines belongs in a database server.";
  return text;
}

std::string elsewhere_hint(const std::string& other_way) {
  std::string text = "to keep them elsewhere, ";
  // An empty `other_way` leaves the variable as the one suggestion, without a stray "or".
  if (!other_way.empty()) text += other_way + " or ";
  return text + "set " + kFilesVariable + "=BASE (a path without .dat/.idx), as in " +
         kFilesVariable + "=$HOME/derira";
}

}  // namespace question
