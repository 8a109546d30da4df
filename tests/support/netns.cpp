/*
 * Builds a small network on one machine by running `ip` and `nft` as child programs: a server
 * namespace and one namespace per client, each client joined to the server by its own veth pair.
 * create() records each namespace once it exists, and the destructor deletes what was recorded, so
 * a half-built lab is taken down the same way as a finished one. In between, partition() and
 * heal() cut and restore one client's path, while enter() and in_client() put code or a command
 * into a client's namespace.
 */
#include "tests/support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/support/process.h"

namespace test_support {
namespace {

std::string find_tool(const char* name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// The server's end of the link to client `i` is .1, the client's .2, in 169.254.(241 + i).0/30.
std::string subnet(int client) {
  return "169.254." + std::to_string(241 + client) + ".";
}

constexpr char kTable[] = "drillpad_partition";

}  // namespace

// `why` is written only on failure, with the whole command line and its error output.
bool NetLab::ip(const std::vector<std::string>& args, std::string* why) {
  std::vector<std::string> argv{ip_path_};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.time_limit = std::chrono::milliseconds(20'000);
  const RunResult r = run_program(argv, options);
  if (r.status == 0) return true;
  std::string line;
  for (const std::string& a : argv) line += a + " ";
  *why = line + "failed: " + r.err;
  return false;
}

// On a null result `unavailable` tells the cases apart: true when the machine cannot host a lab,
// false when building failed after the first namespace was made.
std::unique_ptr<NetLab> NetLab::create(std::string* why, bool* unavailable) {
  *unavailable = true;
  std::unique_ptr<NetLab> lab(new NetLab());
  lab->ip_path_ = find_tool("ip");
  lab->nft_path_ = find_tool("nft");
  if (geteuid() != 0) {
    *why = "network namespaces need root: the tests across namespaces are skipped";
    return nullptr;
  }
  if (lab->ip_path_.empty() || lab->nft_path_.empty()) {
    *why =
        "ip or nft is missing (Debian: iproute2, nftables): the tests across namespaces are "
        "skipped";
    return nullptr;
  }
  const std::string tag = "dp" + std::to_string(getpid());
  lab->server_ = tag + "s";
  if (!lab->ip({"netns", "add", lab->server_}, why)) {
    // Cleared so that the destructor does not delete a namespace this lab did not make.
    lab->server_.clear();
    *why = "this machine makes no network namespace (" + *why + "): the tests are skipped";
    return nullptr;
  }
  *unavailable = false;
  if (!lab->ip({"-n", lab->server_, "link", "set", "lo", "up"}, why)) return nullptr;
  for (int i = 0; i < kClients; ++i) {
    const std::string ns = tag + "c" + std::to_string(i);
    if (!lab->ip({"netns", "add", ns}, why)) return nullptr;
    // Recorded before the links are made, so that a failure below still gets this namespace
    // deleted.
    lab->clients_.push_back(ns);
    const std::string server_end = tag + "s" + std::to_string(i);
    const std::string client_end = tag + "c" + std::to_string(i);
    // Both ends are created directly inside their namespaces. The || chain stops at the first
    // failure, which leaves that command's message in `why`.
    if (!lab->ip({"link", "add", server_end, "netns", lab->server_, "type", "veth", "peer", "name",
                  client_end, "netns", ns},
                 why) ||
        !lab->ip({"-n", lab->server_, "addr", "add", subnet(i) + "1/30", "dev", server_end}, why) ||
        !lab->ip({"-n", ns, "addr", "add", subnet(i) + "2/30", "dev", client_end}, why) ||
        !lab->ip({"-n", lab->server_, "link", "set", server_end, "up"}, why) ||
        !lab->ip({"-n", ns, "link", "set", client_end, "up"}, why) ||
        !lab->ip({"-n", ns, "link", "set", "lo", "up"}, why)) {
      return nullptr;
    }
  }
  return lab;
}

// Deleting a namespace also removes its veth ends, and with them their peers.
NetLab::~NetLab() {
  std::string ignored;
  for (const std::string& ns : clients_) (void)ip({"netns", "del", ns}, &ignored);
  if (!server_.empty()) (void)ip({"netns", "del", server_}, &ignored);
}

std::string NetLab::server_address(int client) const {
  return subnet(client) + "1";
}

std::string NetLab::server_addresses() const {
  std::string all;
  for (int i = 0; i < kClients; ++i) all += (i > 0 ? "," : "") + server_address(i);
  return all;
}

// Drops only what the client sends to its server address; packets from the server still arrive,
// but replies to them do not leave.
bool NetLab::partition(int client, std::string* why) {
  const std::string ns = client_ns(client);
  return ip({"netns", "exec", ns, nft_path_, "add", "table", "inet", kTable}, why) &&
         ip({"netns", "exec", ns, nft_path_, "add", "chain", "inet", kTable, "out",
             "{ type filter hook output priority 0; policy accept; }"},
            why) &&
         ip({"netns", "exec", ns, nft_path_, "add", "rule", "inet", kTable, "out", "ip", "daddr",
             server_address(client), "drop"},
            why);
}

// Deleting the table takes its chain and rules along, however many partition() added.
bool NetLab::heal(int client, std::string* why) {
  return ip({"netns", "exec", client_ns(client), nft_path_, "delete", "table", "inet", kTable},
            why);
}

// setns moves only the calling thread; threads and children it starts afterwards inherit the
// namespace.
bool NetLab::enter(int client, std::string* why) const {
  const std::string path = "/run/netns/" + client_ns(client);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
    *why = path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

std::vector<std::string> NetLab::in_client(int client) const {
  return {ip_path_, "netns", "exec", client_ns(client)};
}

}  // namespace test_support
