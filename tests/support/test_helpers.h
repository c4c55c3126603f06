#pragma once
// Pieces the HTTP and command-line tests share: free ports, whole-file
// reads and writes, a listener that never answers, and a stand-in for
// another program's HTTP server.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "http_message.h"

namespace testsupport {

// A loopback port nothing listens on right now.
int freePort();

// The file's bytes; "" when it cannot be read.
std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& bytes);

// Listens on a free port and never accepts: connections are queued by the
// kernel and never answered. The address is in host order (INADDR_ANY,
// INADDR_LOOPBACK). Throws when the port cannot be bound.
class SilentListener {
 public:
  explicit SilentListener(uint32_t address);
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// An HTTP server that is not ours: every request gets the answer of the
// caller's function; it serves from its own thread on a free port of host
// until destroyed.
class StandInServer {
 public:
  using Answer = std::function<chronode::Reply(const chronode::Request&)>;
  StandInServer(const std::string& host, Answer answer);
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;
  int port() const { return port_; }

 private:
  struct App;
  std::unique_ptr<App> app_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace testsupport
