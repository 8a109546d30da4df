// Network namespaces a test makes on this machine: one for a server and two for its clients,
// each client's joined to the server's by a veth pair with link-local addresses (169.254.24x.0/30
// inside the namespaces only), so that client and server talk over a real network path that
// no packet leaves. `partition` drops everything a client sends to the server (nftables in the
// client's namespace) until `heal`. The namespaces, and the links with them, go when the object
// goes.
//
// Making them needs root and a kernel and `ip` that allow network namespaces; `create` says
// when they are unavailable so the test can skip. A thread joins a client's namespace with
// `enter` (the sockets it makes afterwards are there); a program runs in one through the argv
// prefix `in_client`.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace test_support {

class NetLab {
 public:
  static constexpr int kClients = 2;

  // Null with `*why` on failure; `*unavailable` true when this machine or user cannot make
  // namespaces at all (the test then skips).
  static std::unique_ptr<NetLab> create(std::string* why, bool* unavailable);
  ~NetLab();
  NetLab(const NetLab&) = delete;
  NetLab& operator=(const NetLab&) = delete;

  const std::string& server_ns() const { return server_; }
  const std::string& client_ns(int client) const { return clients_.at(client); }
  // The server's address on the link to `client`, and every one of them comma-separated (for
  // a server's listen_addresses).
  std::string server_address(int client) const;
  std::string server_addresses() const;

  // Drops (or lets through again) every packet `client` sends to the server.
  bool partition(int client, std::string* why);
  bool heal(int client, std::string* why);

  // Moves the calling thread into the client's namespace.
  bool enter(int client, std::string* why) const;
  // The argv prefix that runs a program in the client's namespace.
  std::vector<std::string> in_client(int client) const;

 private:
  NetLab() = default;
  bool ip(const std::vector<std::string>& args, std::string* why);

  std::string ip_path_, nft_path_;
  std::string server_;
  std::vector<std::string> clients_;
};

}  // namespace test_support
