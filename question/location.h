// Where the question file set lives: beside the program's real file.
//
// Every program that opens the file set without being told where (drillpad; drillpad-admin
// without --files) looks in the directory of its own executable as the kernel resolves it, the
// real path of /proc/self/exe, however it was started: through PATH, by a relative path, or
// through a symbolic link, which thus leads to the file set beside the program it points to,
// never to one beside the link. Argument 0 and the current directory play no part.
#pragma once

#include <string>

namespace question {

// The file set's base name beside the running program. When the kernel cannot say which file
// is running (no /proc), "derira" in the current directory.
std::string file_set_beside_program();

// The file set's base name in the directory of the file `program`: its path up to the last "/"
// followed by "derira", or "derira" alone when the path holds no "/".
std::string file_set_beside(const std::string& program);

}  // namespace question
