// Where a user's review state lives: one review file set per question file set, in the user's
// own data directory, never beside the shared question files.
//
// The directory is "$XDG_DATA_HOME/drillpad", or "$HOME/.local/share/drillpad" when
// XDG_DATA_HOME is unset, empty or not an absolute path (HOME unset or empty: the home directory
// the password database gives). It is made on first use with mode 0700, missing parents with it.
// An existing one this user owns with any other mode is made 0700, and the caller is told so
// (a user's review history is theirs alone to read); one that is not a directory, belongs to
// another user or whose mode cannot be changed is refused with the reason, since anyone else who
// can read there reads the history and anyone who can write there could replace the files.
//
// The review file set's base name is a readable part, the question base's last path component
// with every byte outside [A-Za-z0-9._-] made "_" and cut to 32 bytes, then "-" and 16 hex
// digits of the FNV-1a 64-bit hash of the question base's canonical path. The canonical path is
// the real path of "<base>.dat" without its extension when that file exists, else the real path
// of the base's directory joined with its last component, else the absolute path lexically
// normalised. So two question file sets never share review files, and one reached by another
// path (a relative path, a symbolic link) finds its own.
#pragma once

#include <string>

#include "study/review_status.h"

namespace study {

// The review directory for the given values of XDG_DATA_HOME and HOME (either may be null).
// Empty when neither gives an absolute path.
std::string review_directory_from(const char* xdg_data_home, const char* home);

// The review directory of this process's environment.
[[nodiscard]] ReviewStatus review_directory(std::string* out);

// The canonical path of the question file set with base name `question_base`.
std::string canonical_question_base(const std::string& question_base);

// The review file set's base name (no directory) for the question file set `question_base`.
std::string review_file_set_name(const std::string& question_base);

// Makes `dir` (mode 0700, missing parents too) when it is missing, and an existing one of this
// user's 0700, saying so in `*notice` (may be null; left alone when nothing was changed);
// refuses it when it is no directory, another user's, or its mode cannot be changed.
[[nodiscard]] ReviewStatus prepare_review_directory(const std::string& dir,
                                                    std::string* notice = nullptr);

// The full review base name for `question_base` under this process's review directory, which is
// made ready first (`*notice` as for prepare_review_directory).
[[nodiscard]] ReviewStatus review_base_for(const std::string& question_base, std::string* out,
                                           std::string* notice = nullptr);

}  // namespace study
