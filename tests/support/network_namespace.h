#pragma once
// A network namespace of the test's own, joined to this machine by a veth
// pair on 198.18.0.0/15: programs run inside it reach the machine from
// another address than loopback, as a second machine on the lab network
// would. Needs root and iproute2 (usable() says whether both are there).
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

class NetworkNamespace {
 public:
  static bool usable() { return geteuid() == 0 && std::system("ip -V >/dev/null 2>&1") == 0; }

  NetworkNamespace() {
    // A /30 of its own per test process, so parallel tests do not meet.
    const int pid = static_cast<int>(getpid());
    const int base = (pid % 16000) * 4;
    const std::string prefix = "198.18." + std::to_string(base / 256) + ".";
    hostAddress = prefix + std::to_string(base % 256 + 1);
    peerAddress = prefix + std::to_string(base % 256 + 2);
    name_ = "cnt" + std::to_string(pid);
    hostLink_ = "cnh" + std::to_string(pid);
    const std::string peerLink = "cnn" + std::to_string(pid);
    ok_ = run("ip netns add " + name_) && run("ip link add " + hostLink_ + " type veth peer name " + peerLink) &&
          run("ip link set " + peerLink + " netns " + name_) &&
          run("ip addr add " + hostAddress + "/30 dev " + hostLink_) && run("ip link set " + hostLink_ + " up") &&
          run("ip -n " + name_ + " addr add " + peerAddress + "/30 dev " + peerLink) &&
          run("ip -n " + name_ + " link set " + peerLink + " up") && run("ip -n " + name_ + " link set lo up");
  }
  ~NetworkNamespace() {
    run("ip link del " + hostLink_);
    run("ip netns del " + name_);
  }
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  bool ok() const { return ok_; }
  // Runs the shell command inside the namespace; its standard output.
  std::string exec(const std::string& command) const {
    std::string out;
    FILE* pipe = popen(("ip netns exec " + name_ + " " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    pclose(pipe);
    return out;
  }

  std::string hostAddress;  // this machine's end
  std::string peerAddress;  // the namespace's end

 private:
  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

  std::string name_, hostLink_;
  bool ok_ = false;
};

}  // namespace testsupport
