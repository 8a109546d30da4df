// Test support for the tools tests: a fresh temporary directory, and the built drillpad-admin
// run in a child process with given standard input, its output and status collected.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace admin_test {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/drillpad-tools-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Result {
  int status = -1;
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Starts drillpad-admin ARGS with `in_path` as standard input and the outputs in files named
// after `tag` in `dir`; returns the child's pid.
inline pid_t start_admin(const std::string& dir, const std::string& tag, std::vector<std::string> args,
                         const std::string& in_path, int stderr_fd = -1) {
  const std::string out = dir + "/" + tag + ".out", err = dir + "/" + tag + ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = ::open(in_path.c_str(), O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = stderr_fd >= 0 ? stderr_fd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv{const_cast<char*>(DRILLPAD_ADMIN_PATH)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(DRILLPAD_ADMIN_PATH, argv.data());
    _exit(127);
  }
  return pid;
}

inline Result finish_admin(const std::string& dir, const std::string& tag, pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(dir + "/" + tag + ".out");
  r.err = slurp(dir + "/" + tag + ".err");
  return r;
}

// drillpad-admin --files BASE ARGS with `input` on standard input.
inline Result admin(const std::string& dir, const std::string& base, std::vector<std::string> args,
                    const std::string& input = "") {
  const std::string in = dir + "/stdin";
  spit(in, input);
  args.insert(args.begin(), {"--files", base});
  return finish_admin(dir, "run", start_admin(dir, "run", std::move(args), in));
}

}  // namespace admin_test
