// Where the question file set lives, and how a program opens it.
//
// Place. A run's file set is chosen once, the same way by every program (`file_set_for_run`):
//   1. drillpad-admin's --files BASE, when given;
//   2. else the environment variable DRILLPAD_FILES=BASE, when set and not empty;
//   3. else "derira" beside the program's real file.
// BASE is the path without ".dat"/".idx". A base the store would cut to fit its name limit (255
// bytes with the extension and the NUL) is refused with a reason rather than silently cut.
//
// "Beside the program" is the directory of the executable as the kernel resolves it, the real
// path of /proc/self/exe, however it was started: through PATH, by a relative path, or through
// a symbolic link, which thus leads to the file set beside the program it points to, never to
// one beside the link. Argument 0 and the current directory play no part.
//
// Open mode. A file set this user may read but not write is opened read-only, so browsing,
// drills and admin's read commands work; the store then refuses every change with error 54
// (`read_only_text` says it in words). The choice is made from a write check of both files
// (access(W_OK), injectable for tests), and `open_file_set` also falls back to read-only when
// the shared open is refused for lack of access.
//
// Messages. The `*_text` helpers give one-line English texts for the failures a user meets when
// the files cannot be made or opened: the place, the system's reason (strerror) and the store's
// error number with its meaning.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "question/file_set.h"
#include "store/file_def.h"
#include "store/store.h"

namespace question {

// The environment variable that names the file set.
inline constexpr char kFilesVariable[] = "DRILLPAD_FILES";

// The file set's base name beside the running program. When the kernel cannot say which file
// is running (no /proc), "derira" in the current directory.
std::string file_set_beside_program();

// The file set's base name in the directory of the file `program`: its path up to the last "/"
// followed by "derira", or "derira" alone when the path holds no "/".
std::string file_set_beside(const std::string& program);

// Empty when the store takes `base` as it is, else why not (empty, or so long that the store
// would cut the file names).
std::string base_problem(const std::string& base);

// A run's file set and how it was chosen.
struct FileSetPlace {
  enum class From { kOption, kVariable, kBesideProgram };
  std::string base;  // the base name; empty when refused
  From from = From::kBesideProgram;
  std::string refused;  // why the chosen base cannot be used; empty when it can
};

// Chooses between `option` (--files; null when not given), `variable` (DRILLPAD_FILES's value;
// null or empty: unset) and `beside` (the base beside the program), in that order.
FileSetPlace choose_file_set(const char* option, const char* variable, const std::string& beside);
// The same for this process: DRILLPAD_FILES from the environment, beside this program.
FileSetPlace file_set_for_run(const char* option = nullptr);

// How the file set is opened.
enum class OpenMode {
  kShared,    // reading and writing, shared with other copies (the definition's own modes)
  kReadOnly,  // reading only; every change is refused with store::kReadOnly
};

// The errno of access(path, W_OK): 0 when this user may write the file.
int write_access_error(const std::string& path);
// A check like write_access_error, for tests to replace.
using WriteCheck = std::function<int(const std::string& path)>;

// True for the errno values that mean "this user may not write (or open) it": EACCES, EPERM,
// EROFS.
bool is_access_refused(int error_number);

// The mode for the files of `base` given the check's answers for its data and index file:
// read-only when either exists but may not be written; shared otherwise, also when one is
// missing (the open then reports it, and drillpad creates the set).
OpenMode choose_open_mode(int data_write_error, int index_write_error);
OpenMode choose_open_mode(const std::string& base, const WriteCheck& check = write_access_error);

// Sets the data and index file modes of `def` for `mode`.
void set_open_mode(store::IsamFileDef& def, OpenMode mode);

// Opens the file set of `q` on the initialised store `s`: in the mode `check` chooses, and
// read-only after all when a shared open fails with access refused, or because another copy
// writes the files over a network file system (store::kWriterElsewhere; `*writing_refused`, when
// given, then gets writer_refusal_text, and is emptied otherwise). `*mode` (may be null) gets
// the mode of the last attempt. Returns the store's result.
int16_t open_file_set(store::Store& s, QuestionFileDef& q, OpenMode* mode = nullptr,
                      const WriteCheck& check = write_access_error,
                      std::string* writing_refused = nullptr);

// The data and index file names of `base`, as the store makes them.
std::string data_file_name(const std::string& base);
std::string index_file_name(const std::string& base);

// --- messages ---

// The directory that holds the files of `base` ("." when the base has no "/").
std::string directory_of(const std::string& base);

// "error N: MEANING", the meaning from store::error_text.
std::string error_words(int16_t error);

// The system's reason for a failed store call, strerror(sys_errno), when `error` is one that a
// failed system call causes and sys_errno is not 0; else empty.
std::string system_reason(int16_t error, int sys_errno);

// "REASON; error N: MEANING", or "error N: MEANING" when no system reason is known.
std::string failure_reason(int16_t error, int sys_errno);
// "cannot create the question files in DIR: REASON; error N: MEANING", `separator` between
// the place and the reason.
std::string create_failure_text(const std::string& base, int16_t error, int sys_errno,
                                const char* separator = ": ");
// "cannot open the question files BASE.dat and .idx: REASON; error N: MEANING"; for a database,
// "cannot open the question bank LOCATION: ..." with its password masked.
std::string open_failure_text(const std::string& base, int16_t error, int sys_errno,
                              const char* separator = ": ");
// "the question files are read-only: ..." for a change refused with store::kReadOnly: this
// user's access, or the writer refusal (writer_refusal_text) open_file_set last met in this
// process on `base`.
std::string read_only_text(const std::string& base);
// Why a copy may not write the files of `base` (store::kWriterElsewhere), in words: they are
// shared over a network file system where copies on different machines would damage them,
// which copy has them (host and process, as far as known), that this copy only reads them, and
// that a bank shared by several machines belongs in a database server.
std::string writer_refusal_text(const std::string& base, const store::WriterRefusal& refusal);
// "to keep them elsewhere, set DRILLPAD_FILES=BASE ...", with `other_way` and "or" before
// "set" when it is not empty.
std::string elsewhere_hint(const std::string& other_way = "");

}  // namespace question
