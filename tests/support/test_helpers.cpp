/*
 * Gives tests real sockets and files to work against. Ports come from the kernel by binding to
 * port 0, and both server helpers are ready to receive connections when their constructors return.
 */
#include "test_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "http_engine.h"

namespace testsupport {

// getsockname reads back the port the kernel chose; closing the socket then lets the caller bind
// that port itself.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

SilentListener::SilentListener(uint32_t address) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  addr.sin_port = htons(static_cast<uint16_t>(freePort()));
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 5) != 0) {
    // The reason is read before close, which may change errno. The socket is closed here because a
    // constructor that throws never runs its destructor.
    std::string reason = std::strerror(errno);
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("The silent listener could not listen: " + reason);
  }
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() { close(fd_); }

// engine keeps serving through this object, and answer is declared before it so that it is
// destroyed after it.
struct StandInServer::App : chronode::HttpApplication {
  explicit App(Answer a) : answer(std::move(a)), engine(*this) {}
  std::variant<std::size_t, chronode::Reply> admit(const chronode::Request&) override { return std::size_t{1} << 20; }
  void handle(chronode::Request request, chronode::Responder respond) override { respond(answer(request)); }
  Answer answer;
  chronode::HttpEngine engine;
};

StandInServer::StandInServer(const std::string& host, Answer answer) : app_(std::make_unique<App>(std::move(answer))) {
  // Listening starts before the thread, so port() is valid and clients can connect as soon as the
  // constructor returns.
  port_ = app_->engine.listen(host, 0);
  thread_ = std::thread([this] { app_->engine.run(); });
}

StandInServer::~StandInServer() {
  // run must be told to stop first, or join would wait forever; app_ is destroyed only after the
  // thread has ended.
  app_->engine.stop();
  thread_.join();
}

}  // namespace testsupport
