#pragma once
// An in-process server on a free loopback port, serving a www folder made
// for the test, and a raw-socket client for requests that an HTTP client
// library would normalise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "server.h"
#include "test_helpers.h"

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
  explicit RunningServer(const std::string& www = "", bool demo = false) : port(freePort()), server(port, true) {
    if (!www.empty()) server.setWwwFolder(www);
    server.set_demo_mode(demo);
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
  ~RunningServer() {
    server.stop();
    thread_.join();
  }
  // Waits for start() to return (after a stop request); false after 10 s.
  bool waitForEnd() {
    for (int i = 0; i < 2000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ended;
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5);
    return c;
  }
  httplib::Result rpc(const std::string& path, const std::string& body,
                      const std::string& contentType = "application/json") const {
    return client().Post(path, body, contentType);
  }
  // Any method with the body as given. POST, PUT and PATCH carry a
  // Content-Length; Content-Type is sent only when one is given.
  httplib::Result send(const std::string& method, const std::string& path, const std::string& body = "",
                       const std::string& contentType = "") const {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    if (!contentType.empty()) req.set_header("Content-Type", contentType);
    if (method == "POST" || method == "PUT" || method == "PATCH")
      req.set_header("Content-Length", std::to_string(body.size()));
    return client().send(req);
  }

  int port;
  chronode::Server server;
  std::atomic<bool> ended{false};
  std::string failure;

 private:
  std::thread thread_;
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

}  // namespace testsupport
