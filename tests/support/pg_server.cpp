/*
 * Runs a throwaway PostgreSQL cluster through its own command-line programs and libpq. Each child
 * process goes through `spawn`: `run_tool` waits for its child to end, while `start` leaves the
 * server running and has `wait_ready` poll until it answers. `pid_` is the state these methods
 * share: `start` sets it, and `stop` or a failed `wait_ready` clears it once the child is reaped.
 * The database and role methods connect to the server, so they need one that has started. The
 * shared-server functions at the end keep one instance for the whole process.
 */
#include "tests/support/pg_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/wait.h"

namespace test_support {
namespace fs = std::filesystem;
namespace {

// The directory of initdb, pg_ctl and postgres; empty when none is installed.
std::string find_bindir() {
  // A set variable decides alone: if its directory has no initdb, the result is empty and the
  // installed versions are not searched.
  if (const char* dir = std::getenv("DRILLPAD_PG_BINDIR"); dir != nullptr && *dir != '\0') {
    return fs::exists(std::string(dir) + "/initdb") ? dir : "";
  }
  std::vector<std::pair<int, std::string>> found;
  std::error_code ec;
  // With `ec`, a directory that does not exist gives an empty walk instead of an exception.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string bin = entry.path().string() + "/bin";
    if (fs::exists(bin + "/initdb", ec) && fs::exists(bin + "/postgres", ec)) {
      // The version is compared as a number, so 16 beats 9, which as text would sort last. A name
      // that does not start with a number counts as 0.
      found.emplace_back(std::atoi(entry.path().filename().c_str()), bin);
    }
  }
  if (found.empty()) return "";
  return std::max_element(found.begin(), found.end())->second;
}

// A port of 127.0.0.1 nobody listens on now. Another process may take it before the server
// does; start() then fails and the caller picks again.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int port = 0;
  // The port in `a` is still 0, which asks the kernel to choose a free one; getsockname reads back
  // its choice. Any failure leaves the result 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// `change` stays false unless the tests run as root; `uid` and `gid` mean something only when it
// is true.
struct Ids {
  bool change = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// As root: the postgres user's ids, which the server and initdb run under.
bool server_ids(Ids* ids, std::string* why) {
  if (geteuid() != 0) return true;
  const passwd* pw = getpwnam("postgres");
  if (pw == nullptr) {
    *why = "the tests run as root and there is no postgres user to run the server as";
    return false;
  }
  ids->change = true;
  ids->uid = pw->pw_uid;
  ids->gid = pw->pw_gid;
  return true;
}

// Starts `argv` under the server's ids, in `netns` when given, its output appended to `log`.
// `death_signal` goes to it when this process ends. -1 with `*why` when it cannot start.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log, const std::string& netns,
            int death_signal, std::string* why) {
  Ids ids;
  if (!server_ids(&ids, why)) return -1;
  // Opened before the fork so that a failure can still be reported through `why`; close-on-exec
  // keeps the descriptor out of the started program.
  const int netns_fd =
      netns.empty() ? -1 : open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  if (!netns.empty() && netns_fd < 0) {
    *why = "network namespace " + netns + ": " + std::strerror(errno);
    return -1;
  }
  // execv wants mutable, null-terminated pointers. They are built here because the child may not
  // allocate after the fork, and they point into `args`, which must not change from here on.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    *why = std::string("fork: ") + std::strerror(errno);
    if (netns_fd >= 0) close(netns_fd);
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    // Joining a namespace needs root's privileges, so it comes before the change of ids. The exit
    // code 126 is all the parent learns of a failure here.
    if (netns_fd >= 0 && setns(netns_fd, CLONE_NEWNET) != 0) _exit(126);
    if (ids.change) {
      // The user id goes last: once it is given up, the process may no longer change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(ids.gid) != 0 || setuid(ids.uid) != 0) _exit(126);
    }
    // After the change of ids, which clears it.
    prctl(PR_SET_PDEATHSIG, death_signal);
    // If the parent ended before prctl took effect, no death signal would ever come. The child
    // then has a different parent and leaves by itself.
    if (getppid() != parent) _exit(126);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  if (netns_fd >= 0) close(netns_fd);
  return pid;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

PgServer::PgServer(const PgServerOptions& options) : options_(options), dir_(options.tag) {}

// The server is stopped in the body, before the members are destroyed, so `dir_` removes the
// cluster only after the server has gone.
PgServer::~PgServer() {
  std::string ignored;
  if (running()) (void)stop(&ignored);
}

std::unique_ptr<PgServer> PgServer::create(const PgServerOptions& options, std::string* why,
                                           bool* missing) {
  if (missing != nullptr) *missing = false;
  const std::string bindir = find_bindir();
  if (bindir.empty()) {
    *why =
        "no PostgreSQL server installed (Debian: apt-get install postgresql; or set "
        "DRILLPAD_PG_BINDIR): the database tests are skipped";
    if (missing != nullptr) *missing = true;
    return nullptr;
  }
  std::unique_ptr<PgServer> server;
  // The temporary directory's constructor throws when it cannot make one; callers get that as null
  // and `why`.
  try {
    server.reset(new PgServer(options));
  } catch (const std::exception& e) {
    *why = e.what();
    return nullptr;
  }
  server->bindir_ = bindir;
  Ids ids;
  if (!server_ids(&ids, why)) return nullptr;
  // Must precede initdb, which runs under these ids and creates the cluster inside this directory.
  if (ids.change && chown(server->dir_.path().c_str(), ids.uid, ids.gid) != 0) {
    *why = "chown " + server->dir_.path() + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!server->run_tool("initdb",
                        {"-D", server->dir_.file("data"), "-U", "postgres", "--auth=trust", "-E",
                         "UTF8", "--locale=C", "--no-sync"},
                        why)) {
    return nullptr;
  }
  // Clients in the test's network namespaces connect from their own addresses.
  {
    std::ofstream hba(server->dir_.file("data/pg_hba.conf"), std::ios::app);
    hba << "host all all 0.0.0.0/0 trust\n";
    if (!hba) {
      *why = "cannot add to pg_hba.conf in " + server->dir_.path();
      return nullptr;
    }
  }
  // A port another process takes meanwhile fails the start: pick another, a few times.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The port that works stays in `port_`, so a later `start` uses it again. After five failures
    // `why` holds the last one.
    server->port_ = free_port();
    if (server->start(why)) return server;
  }
  return nullptr;
}

bool PgServer::run_tool(const std::string& tool, const std::vector<std::string>& args,
                        std::string* why) {
  std::vector<std::string> argv{bindir_ + "/" + tool};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string log_path = dir_.file(tool + ".log");
  // No namespace is given even when the server runs in one: the client tools reach it through its
  // socket file, which does not depend on the network namespace.
  const pid_t pid = spawn(argv, log_path, "", SIGKILL, why);
  if (pid < 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit codes 126 and 127 from `spawn`'s child and an end by a signal count as failures too. The
  // log is appended to, so the message also shows earlier runs of the same tool.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *why = tool + " failed: " + read_file(log_path);
  return false;
}

bool PgServer::start(std::string* why) {
  if (running()) return true;
  const std::vector<std::string> argv{bindir_ + "/postgres",
                                      "-D",
                                      dir_.file("data"),
                                      "-k",
                                      dir_.path(),
                                      "-h",
                                      options_.address,
                                      "-p",
                                      std::to_string(port_),
                                      "-F",
                                      "-c",
                                      "max_connections=200",
                                      "-c",
                                      "full_page_writes=off",
                                      "-c",
                                      "synchronous_commit=off"};
  pid_ = spawn(argv, dir_.file("server.log"), options_.netns, SIGQUIT, why);
  if (pid_ < 0) return false;
  return wait_ready(why);
}

bool PgServer::wait_ready(std::string* why) {
  const std::string info = "host=" + dir_.path() + " port=" + std::to_string(port_) +
                           " user=postgres dbname=postgres connect_timeout=2";
  bool exited = false;
  const bool ready = wait_until([&] {
    int status = 0;
    // A server that dies while starting, for example because its port was taken, ends the wait at
    // once. This call also reaps it, so its pid must not be signalled or waited for again.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited = true;
      return true;
    }
    return PQping(info.c_str()) == PQPING_OK;
  });
  if (ready && !exited) return true;
  // Still alive but not answering in time: end it and reap it, so that the next attempt does not
  // meet it on the same data directory.
  if (!exited) {
    kill(pid_, SIGQUIT);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // Makes `running` false, without which the next `start` would return true and launch nothing.
  pid_ = -1;
  *why = "the PostgreSQL server did not start: " + log();
  return false;
}

bool PgServer::stop(std::string* why) {
  // `running` means started and not yet reaped, so a server that crashed still gets past this line
  // and its exit status is reported below.
  if (!running()) return true;
  kill(pid_, SIGINT);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Cleared even when the shutdown was not clean: the process has gone either way, and `start` may
  // follow.
  pid_ = -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *why = "the PostgreSQL server did not stop cleanly: " + log();
  return false;
}

std::string PgServer::log() const {
  return read_file(dir_.file("server.log"));
}

std::string PgServer::fresh_database(std::string* why) {
  // In process 4242 the names run t4242_1, t4242_2 and so on. The counter also advances when
  // createdb fails, so no name is tried twice.
  const std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++next_database_);
  if (!run_tool("createdb",
                {"-h", dir_.path(), "-p", std::to_string(port_), "-U", "postgres", "-E", "UTF8",
                 "-T", "template0", name},
                why)) {
    return "";
  }
  return name;
}

bool PgServer::create_role(const std::string& role, std::string* why) {
  return run_tool("createuser",
                  {"-h", dir_.path(), "-p", std::to_string(port_), "-U", "postgres", role}, why);
}

bool PgServer::create_password_role(const std::string& role, const std::string& password,
                                    std::string* why) {
  if (!create_role(role, why)) return false;
  // A role's password cannot be a statement's parameter: the server quotes both into the
  // statement (format's %I and %L) from values sent as parameters, then runs it.
  PGconn* c = PQconnectdb(socket_location("postgres").c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  if (ok) {
    // With role bob and password a'b the server returns ALTER ROLE bob PASSWORD 'a''b'.
    const char* values[] = {role.c_str(), password.c_str()};
    PGresult* r = PQexecParams(c, "SELECT format('ALTER ROLE %I PASSWORD %L', $1::text, $2::text)",
                               2, nullptr, values, nullptr, nullptr, 0);
    ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    const std::string alter = ok ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    if (ok) {
      r = PQexec(c, alter.c_str());
      ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
    }
  }
  // The message belongs to the connection, so it is copied before PQfinish frees it.
  if (!ok) *why = std::string("setting the password: ") + PQerrorMessage(c);
  PQfinish(c);
  if (!ok) return false;
  // Its TCP logins ask for the password: a line before the others, then a reload.
  const std::string hba_path = dir_.file("data/pg_hba.conf");
  // The first matching line decides, so the new rule must stand ahead of the trust lines. It is a
  // "host" line: logins over the socket keep their trust.
  const std::string rest = read_file(hba_path);
  {
    std::ofstream hba(hba_path, std::ios::trunc);
    hba << "host all " << role << " 0.0.0.0/0 scram-sha-256\n" << rest;
    if (!hba) {
      *why = "cannot write " + hba_path;
      return false;
    }
  }
  // The signal only asks for a reload and returns at once, which is why the probe below has to
  // wait for its effect.
  if (kill(pid_, SIGHUP) != 0) {
    *why = std::string("reload: ") + std::strerror(errno);
    return false;
  }
  // Reloaded once a TCP login without the password is asked for one.
  const std::string probe = "host=" + address().substr(0, address().find(',')) +
                            " port=" + std::to_string(port_) + " dbname=postgres user=" + role +
                            " connect_timeout=5 passfile=/nonexistent";
  if (wait_until([&] {
        PGconn* p = PQconnectdb(probe.c_str());
        // While the old rules hold, trust lets the probe in and this is false; it turns true when
        // the server demands a password and the probe has none.
        const bool asked = PQconnectionNeedsPassword(p) != 0;
        PQfinish(p);
        return asked;
      })) {
    return true;
  }
  *why = "the server did not take the password rule: " + log();
  return false;
}

std::string PgServer::socket_location(const std::string& db, const std::string& user) const {
  return "host=" + dir_.path() + " port=" + std::to_string(port_) + " dbname=" + db +
         " user=" + user;
}

std::string PgServer::tcp_location(const std::string& db, const std::string& user) const {
  // Of "a,b" this takes "a"; without a comma, find gives npos and substr keeps the whole address.
  return tcp_location_at(options_.address.substr(0, options_.address.find(',')), db, user);
}

std::string PgServer::tcp_location_at(const std::string& host, const std::string& db,
                                      const std::string& user) const {
  // The parts go in without percent-encoding, so names must not hold characters such as @ or /
  // that have a meaning in a URI.
  return "postgresql://" + user + "@" + host + ":" + std::to_string(port_) + "/" + db;
}

PgServer* shared_pg_server(std::string* why, bool* missing) {
  static std::string failure;
  static bool binaries_missing = false;
  // Runs once per process. A failure is kept as well: later calls return the same null and message
  // without another attempt.
  static std::unique_ptr<PgServer> server = [] {
    return PgServer::create(PgServerOptions{}, &failure, &binaries_missing);
  }();
  *why = failure;
  *missing = binaries_missing;
  return server.get();
}

PgServer* shared_pg_server_with_database(std::string* db) {
  std::string why;
  bool missing = false;
  PgServer* server = shared_pg_server(&why, &missing);
  if (server == nullptr) {
    if (missing) {
      // GTEST_SKIP returns from the function it stands in, which must be void, hence the lambda.
      // It only marks the test as skipped, so the caller must still check for null and return.
      [&] { GTEST_SKIP() << why; }();
    } else {
      ADD_FAILURE() << why;
    }
    return nullptr;
  }
  *db = server->fresh_database(&why);
  if (db->empty()) {
    ADD_FAILURE() << why;
    return nullptr;
  }
  return server;
}

}  // namespace test_support
