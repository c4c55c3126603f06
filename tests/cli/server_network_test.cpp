// The server program on the network: the access token it keeps in the
// settings file and prints for other machines, the listen address, the
// descriptor limit, and the answers it owes on SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <regex>

#include "app_runner.h"
#include "server.h"
#include "test_http.h"

using namespace clitest;
using namespace std::chrono_literals;

namespace {

// A loopback connection; -1 when it could not be made.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Everything the server sends until it closes; "RESET" when it resets the
// connection, "" when nothing came within the time.
std::string readToEnd(int fd, std::chrono::milliseconds within) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return got;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) return "RESET";
    if (n == 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// The "token = ..." value of the settings text; "" when there is none.
std::string tokenIn(const std::string& settings) {
  std::smatch m;
  return std::regex_search(settings, m, std::regex("\ntoken = ([0-9a-f]+)\n")) ? m[1].str() : "";
}

TEST(CliAccess, TheFirstStartAddsATokenAndTheBannerGivesTheRemoteAddress) {
  TempHome home;
  const std::string mine = "; my own\n[server]\ndefault-port = 6000\n[other]\nkey=1\n";
  writeFile(home.settings(), mine);
  const int port = freePort();
  const std::string p = std::to_string(port);
  std::string token;
  for (int start = 0; start < 2; ++start) {
    Child server({"-p", p, "--mock", "server"}, home.dir);
    ASSERT_TRUE(eventually([&] { return chronode::isRunning(port); })) << server.err();
    EXPECT_EQ(runApp({"-p", p, "server", "-k"}, home.dir).status, 0);
    EXPECT_EQ(server.wait(), 0);
    std::string settings = readFile(home.settings());
    if (start == 0) token = tokenIn(settings);
    EXPECT_EQ(token.size(), 48u) << settings;
    // Written once, into the server section, the user's lines kept.
    EXPECT_EQ(settings, "; my own\n[server]\ntoken = " + token + "\ndefault-port = 6000\n[other]\nkey=1\n");
    struct stat st {};
    ASSERT_EQ(stat(home.settings().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string out = server.out();
    EXPECT_NE(out.find("===============>\tHost running on " + chronode::getFullPath(port) + "\n" +
                       "===============>\tFrom other machines: http://" + chronode::getHostname() + ":" + p +
                       "/?token=" + token + "\n"),
              std::string::npos)
        << out;
    // Printed there and nowhere else.
    EXPECT_EQ(server.err().find(token), std::string::npos);
  }
}

TEST(CliAccess, ListenAddressAndTheTokenTurnedOff) {
  TempHome home;
  const int port = freePort();
  const std::string p = std::to_string(port);
  struct Case {
    std::vector<std::string> args;
    std::string settings;
    bool remoteLine, warning;
  };
  const Case cases[] = {
      {{"--listen", "127.0.0.1"}, "", false, false},
      {{"--no-token"}, "", false, true},
      {{}, "[server]\ntoken-required = False\n", false, true},
      {{"--listen", "::"}, "", true, false},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(home.settings(), ec);
    if (!c.settings.empty()) writeFile(home.settings(), c.settings);
    std::vector<std::string> args = c.args;
    for (const std::string a : {"-p", p.c_str(), "--mock", "server"}) args.push_back(a);
    Child server(args, home.dir);
    // Stopped by a signal: the probe and the stop request use the host
    // name, which need not resolve to the address listened on.
    ASSERT_TRUE(eventually([&] { return server.out().find("Host running on") != std::string::npos; })) << server.err();
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(server.out().find("From other machines") != std::string::npos, c.remoteLine) << server.out();
    EXPECT_EQ(server.err().find("WARNING:cn-server:" + p + ":The access token is turned off") != std::string::npos,
              c.warning)
        << server.err();
  }
  AppRun bad = runApp({"-p", p, "--listen", "lab-pc", "--mock", "server"}, home.dir);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Error: Could not listen on port " + p + " at lab-pc"), std::string::npos) << bad.err;
}

// Under a 1,024-descriptor limit, more idle connections than that from one
// client: the server keeps below its limit and someone else still gets in.
TEST(CliServerLimits, IdleConnectionsBeyondTheDescriptorLimitLockNobodyOut) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < 1500) GTEST_SKIP() << "this test opens 1,100 connections";
  own.rlim_cur = own.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit (util-linux)";

  TempHome home;
  const int port = freePort();
  const std::string p = std::to_string(port);
  Child server({"--nofile=1024:1024", CHRONODE_APP, "-p", p, "--mock", "server"}, home.dir, "/usr/bin/prlimit");
  ASSERT_TRUE(eventually([&] { return chronode::isRunning(port); })) << server.err();
  std::vector<int> idle;
  for (int i = 0; i < 1100; ++i)
    if (int fd = connectTo(port); fd >= 0) idle.push_back(fd);
  EXPECT_EQ(idle.size(), 1100u);

  testhttp::Client client("127.0.0.1", port);
  client.set_read_timeout(5);
  auto res = client.Put("/");
  for (int fd : idle) close(fd);
  ASSERT_TRUE(res) << "no answer within 5 s";
  EXPECT_EQ(res->body, "I am alive");
  EXPECT_EQ(runApp({"-p", p, "server", "-k"}, home.dir).status, 0);
  EXPECT_EQ(server.wait(), 0);
}

// Requests the system has queued when SIGTERM comes (the server is held
// still while they arrive) each get an answer: run (200) or refused (503,
// connection closed), never a reset.
TEST(CliServerStop, SigtermAnswersEveryQueuedConnection) {
  TempHome home;
  const int port = freePort();
  const std::string p = std::to_string(port);
  Child server({"-p", p, "--mock", "server"}, home.dir);
  ASSERT_TRUE(eventually([&] { return chronode::isRunning(port); })) << server.err();
  server.signal(SIGSTOP);
  std::vector<int> queued;
  for (int i = 0; i < 32; ++i) {
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    const std::string put = "PUT / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(send(fd, put.data(), put.size(), MSG_NOSIGNAL), static_cast<ssize_t>(put.size()));
    queued.push_back(fd);
  }
  server.signal(SIGTERM);
  server.signal(SIGCONT);
  int answered = 0, refused = 0;
  for (int fd : queued) {
    std::string reply = readToEnd(fd, 5s);
    close(fd);
    if (reply.rfind("HTTP/1.1 200 ", 0) == 0) {
      ++answered;
    } else {
      EXPECT_EQ(reply.rfind("HTTP/1.1 503 ", 0), 0u) << (reply.empty() ? "no answer" : reply);
      EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
      ++refused;
    }
  }
  EXPECT_EQ(answered + refused, 32) << answered << " answered, " << refused << " refused";
  EXPECT_EQ(server.wait(), 0);
}

}  // namespace
