#pragma once
// An in-process server on a free loopback port, serving a www folder made
// for the test, and a raw-socket client for requests that an HTTP client
// library would normalise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "mock/chronode_mock.h"
#include "server.h"
#include "test_helpers.h"
#include "test_http.h"

namespace testsupport {

namespace fs = std::filesystem;

// tmp/www with a few files, and beside it what a traversal would reach:
// tmp/secret.txt and tmp/pipe, a FIFO that blocks whoever opens it.
struct WwwFolder {
  fs::path base;
  fs::path www;
  WwwFolder() {
    char tmpl[] = "/tmp/chronode-www-XXXXXX";
    base = mkdtemp(tmpl);
    www = base / "www";
    fs::create_directories(www / "sub");
    writeFile(www / "index.html",
              "<script>var c = {level: {{ LOGGING_LEVEL }}, demo: {{DEMO_MODE}}, os: \"{{ OS_SYSTEM }}\"};</script>");
    writeFile(www / "z.txt", "static text\n");
    writeFile(www / "favicon.ico", "icon");
    writeFile(www / "y.bin", std::string("\x00\x01\xff\r\n", 5));
    writeFile(base / "secret.txt", "content outside www");
    mkfifo((base / "pipe").c_str(), 0600);
    fs::create_symlink(base / "secret.txt", www / "link_out");
    fs::create_symlink(www / "z.txt", www / "link_in");
  }
  ~WwwFolder() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

class RunningServer {
 public:
  explicit RunningServer(const std::string& www = "", bool demo = false, const chronode::EngineLimits& limits = {},
                         const std::vector<std::string>& allowedHosts = {})
      : port(freePort()), server(port, true) {
    if (!www.empty()) server.setWwwFolder(www);
    server.set_demo_mode(demo);
    server.setLimits(limits);
    server.setAllowedHosts(allowedHosts);
    begin();
  }
  // Set up by the caller before it starts (listen address, access, ...).
  explicit RunningServer(const std::function<void(chronode::Server&)>& configure)
      : port(freePort()), server(port, true) {
    configure(server);
    begin();
  }
  ~RunningServer() {
    server.stop();
    thread_.join();
  }
  // Waits for start() to return (after a stop request); false after 10 s.
  bool waitForEnd() {
    for (int i = 0; i < 2000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ended;
  }
  testhttp::Client client() const {
    testhttp::Client c("127.0.0.1", port);
    c.set_read_timeout(5);
    return c;
  }
  testhttp::Result rpc(const std::string& path, const std::string& body,
                       const std::string& contentType = "application/json") const {
    return client().Post(path, body, contentType);
  }
  // Any method with the body as given. POST, PUT and PATCH carry a
  // Content-Length; Content-Type is sent only when one is given.
  testhttp::Result send(const std::string& method, const std::string& path, const std::string& body = "",
                        const std::string& contentType = "") const {
    testhttp::Headers headers;
    if (!contentType.empty()) headers.emplace_back("Content-Type", contentType);
    bool length = method == "POST" || method == "PUT" || method == "PATCH" || !body.empty();
    return client().send(method, path, body, headers, length);
  }

  int port;
  chronode::Server server;
  std::atomic<bool> ended{false};
  std::string failure;

 private:
  void begin() {
    thread_ = std::thread([this] {
      try {
        server.start();
      } catch (const std::exception& e) {
        failure = e.what();
      }
      ended = true;
    });
    for (int i = 0; i < 1000 && !server.isListening() && !ended; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::thread thread_;
};

// One loopback connection driven byte by byte, for what a well-behaved
// client would never send.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool connected() const { return connected_; }
  // False once the server no longer takes bytes.
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // What arrives within the time (until the server closes, or until
  // `until` is found in what arrived).
  std::string receive(std::chrono::milliseconds within, const std::string& until = "") {
    auto deadline = std::chrono::steady_clock::now() + within;
    std::string got;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    return got;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool connected_ = false;
};

// Sends the request text as is and returns the whole reply text ("" when
// none came within 3 s).
inline std::string rawRequest(int port, const std::string& text) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  timeval tv{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

inline std::string rawGet(int port, const std::string& target) {
  return rawRequest(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

// "HTTP/1.1 403 Forbidden..." -> 403; 0 when there is no status line.
inline int statusOf(const std::string& reply) {
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
  return std::stoi(reply.substr(9, 3));
}

// An RPC request body: the method with its positional and named values.
// Taken by value: a braced list of one value is then that one-element list,
// where a reference would bind to the value itself.
inline std::string rpcBody(const std::string& method, chronode::Value args = chronode::Value::array(),
                           chronode::Value kwargs = chronode::Value::object()) {
  return chronode::Value{{"method", method}, {"params", {{"args", args}, {"kwargs", kwargs}}}}.dump();
}

// POSTs the body to the route and returns the decoded reply; fails the test
// on any status but 200 (and answers null then).
inline chronode::Value rpcResult(const RunningServer& s, const std::string& path, const std::string& body) {
  auto res = s.rpc(path, body);
  EXPECT_TRUE(res) << path << " " << body;
  if (!res) return chronode::Value();
  EXPECT_EQ(res->status, 200) << path << " " << body << "\n" << res->body;
  return res->status == 200 ? chronode::Value::parse(res->body) : chronode::Value();
}

// POSTs a request that must fail: returns the reply body of its 500.
inline std::string rpcFailure(const RunningServer& s, const std::string& path, const std::string& body) {
  auto res = s.rpc(path, body);
  EXPECT_TRUE(res) << path << " " << body;
  if (!res) return "";
  EXPECT_EQ(res->status, 500) << body;
  return res->body;
}

// A server in mocking mode over a fresh simulated library. The stop request
// at the end releases every device the test opened.
class SimulatedServerTest : public ::testing::Test {
 protected:
  void SetUp() override { chronode::resetMockLibraryForTesting(); }
  void TearDown() override { s.client().Delete("/"); }

  static std::string call(const std::string& method, chronode::Value args = chronode::Value::array(),
                          chronode::Value kwargs = chronode::Value::object()) {
    return rpcBody(method, std::move(args), std::move(kwargs));
  }
  chronode::Value post(const std::string& path, const std::string& body) { return rpcResult(s, path, body); }
  std::string failing(const std::string& path, const std::string& body) { return rpcFailure(s, path, body); }

  RunningServer s;
};

}  // namespace testsupport
