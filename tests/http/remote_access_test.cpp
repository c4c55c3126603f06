// Clients on another address than loopback, reached for real: curl runs in
// a network namespace joined to this machine by a veth pair. Such a client
// is served only with the access token, and learns nothing about files on
// the server from error texts.
#include <gtest/gtest.h>

#include <set>

#include "network_namespace.h"
#include "server_fixture.h"

using namespace testsupport;
using chronode::Value;

namespace {

const std::string kToken = "5f1e0c2b9a8d7c6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c";

// Skips the test (from the caller) when no namespace can be made here.
#define REQUIRE_NAMESPACE()                                                        \
  if (!NetworkNamespace::usable()) GTEST_SKIP() << "needs root and iproute2 (ip)"; \
  NetworkNamespace ns;                                                             \
  ASSERT_TRUE(ns.ok()) << "the network namespace could not be set up"

// A client in the namespace; requests go to the server's port on the
// machine's end of the pair and come back with their header ("" when
// nothing answered).
class RemoteClient {
 public:
  RemoteClient(const NetworkNamespace& ns, int port)
      : ns_(ns), base_("http://" + ns.hostAddress + ":" + std::to_string(port)) {}

  std::string request(const std::string& curlOptions, const std::string& target) const {
    return ns_.exec("curl -s -i -m 5 " + curlOptions + " '" + base_ + target + "'");
  }
  std::string rpc(const std::string& target, const std::string& body, const std::string& curlOptions = "") const {
    return request("-H 'Content-Type: application/json' --data-raw '" + body + "' " + curlOptions, target);
  }
  // The first request waits for the link to come up.
  bool reachable() const {
    for (int i = 0; i < 50; ++i) {
      if (statusOf(request("", "/")) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  const NetworkNamespace& ns_;
  std::string base_;
};

std::string bodyOf(const std::string& reply) {
  auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::string headerOf(const std::string& reply, const std::string& name) {
  auto at = reply.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 4;
  return reply.substr(at, reply.find("\r\n", at) - at);
}

// curl's options for a WebSocket upgrade request.
const std::string kUpgrade =
    "-H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13' "
    "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=='";

void requireToken(chronode::Server& server) { server.setAccess({true, kToken}); }

TEST(RemoteAccess, WithoutTheTokenNothingRuns) {
  REQUIRE_NAMESPACE();
  RunningServer s(requireToken);
  RemoteClient remote(ns, s.port);
  ASSERT_TRUE(remote.reachable());

  const std::string create = rpcBody("createChronode", {"1000c1"});
  const std::string scan = rpcBody("scanChronode");
  struct Case {
    const char* what;
    std::string reply;
    int status;
  };
  const Case cases[] = {
      {"page", remote.request("", "/"), 401},
      {"static file", remote.request("", "/static/x.js"), 401},
      {"liveness", remote.request("-X PUT", "/"), 401},
      {"stop", remote.request("-X DELETE", "/"), 401},
      {"open a device", remote.rpc("/rpc/", create), 401},
      {"device scope", remote.rpc("/rpc/1000c1", rpcBody("getSerial")), 401},
      {"upload", remote.request("-F file=@/dev/null", "/upload?method=load_configuration"), 401},
      {"event stream", remote.request(kUpgrade, "/stream"), 401},
      {"event stream with the token", remote.request(kUpgrade + " -m 1", "/stream?token=" + kToken), 101},
      {"wrong token in the header", remote.rpc("/rpc/", create, "-H 'Authorization: token x" + kToken + "'"), 401},
      {"wrong token in the query", remote.rpc("/rpc/?token=" + kToken.substr(2), create), 401},
      {"wrong token in the cookie", remote.rpc("/rpc/", create, "-b 'chronode_token=abc'"), 401},
      {"token in the header", remote.rpc("/rpc/", scan, "-H 'Authorization: token " + kToken + "'"), 200},
      {"token in the query", remote.rpc("/rpc/?token=" + kToken, scan), 200},
      {"token in the cookie", remote.rpc("/rpc/", scan, "-b 'chronode_token=" + kToken + "'"), 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statusOf(c.reply), c.status) << c.what << "\n" << c.reply;
    if (c.status != 401) continue;
    EXPECT_NE(bodyOf(c.reply).find("token is needed"), std::string::npos) << c.what << "\n" << c.reply;
  }
  // Nothing was opened and the server still runs.
  EXPECT_EQ(rpcResult(s, "/rpc/", rpcBody("getChronodesDict")), Value::array());
  EXPECT_FALSE(s.ended);
  EXPECT_TRUE(chronode::isRunning(s.port));
}

TEST(RemoteAccess, ThePageKeepsTheTokenInItsCookie) {
  REQUIRE_NAMESPACE();
  WwwFolder www;
  RunningServer s([&](chronode::Server& server) {
    requireToken(server);
    server.setWwwFolder(www.www.string());
  });
  RemoteClient remote(ns, s.port);
  ASSERT_TRUE(remote.reachable());

  std::string page = remote.request("", "/?token=" + kToken);
  EXPECT_EQ(statusOf(page), 200) << page;
  EXPECT_EQ(headerOf(page, "Set-Cookie"), "chronode_token=" + kToken + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(headerOf(remote.request("", "/?token=wrong"), "Set-Cookie"), "");

  // What the browser then does: every later request carries the cookie.
  const std::string jar = (www.base / "cookies").string();
  remote.request("-c " + jar, "/?token=" + kToken);
  EXPECT_EQ(statusOf(remote.request("-b " + jar, "/static/z.txt")), 200);
  EXPECT_EQ(statusOf(remote.rpc("/rpc/", rpcBody("scanChronode"), "-b " + jar)), 200);
  // Loopback gets the cookie too: the launcher's page may be opened with it.
  auto local = s.client().Get("/?token=" + kToken);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->get_header_value("Set-Cookie"), "chronode_token=" + kToken + "; HttpOnly; SameSite=Strict; Path=/");
}

TEST(RemoteAccess, FileErrorsTellOtherMachinesNothingAboutPaths) {
  REQUIRE_NAMESPACE();
  WwwFolder www;
  writeFile(www.base / "broken.yaml", "chronodes: [\n");
  RunningServer s(requireToken);
  RemoteClient remote(ns, s.port);
  ASSERT_TRUE(remote.reachable());
  const std::string auth = "-H 'Authorization: token " + kToken + "'";
  ASSERT_EQ(statusOf(remote.rpc("/rpc/", rpcBody("createChronodeVirtual", {"v1"}), auth)), 200);

  // A missing path, a folder and a file that exists but is no document.
  const std::string paths[] = {"/nonexistent/x.yaml", www.base.string(), (www.base / "broken.yaml").string()};
  struct Call {
    std::string route, method;
  };
  // (replay and startRecording go the same way; the simulated library has
  // neither to call.)
  const Call calls[] = {{"/rpc/", "getDict"}, {"/rpc/", "load"}, {"/rpc/", "openBundle"}};
  for (const auto& call : calls) {
    std::set<std::string> remoteTexts, localTexts;
    for (const auto& path : paths) {
      std::string reply = remote.rpc(call.route, rpcBody(call.method, {path}), auth);
      EXPECT_EQ(statusOf(reply), 500) << call.method << " " << path << "\n" << reply;
      EXPECT_EQ(bodyOf(reply).find(path), std::string::npos) << reply;
      remoteTexts.insert(bodyOf(reply));
      localTexts.insert(rpcFailure(s, call.route, rpcBody(call.method, {path})));
    }
    EXPECT_EQ(remoteTexts.size(), 1u) << call.method;
    // This machine's own user keeps the details.
    EXPECT_GT(localTexts.size(), 1u) << call.method;
  }
  // A readable document is what getDict is for, from any machine.
  writeFile(www.base / "doc.json", R"({"chronodes": []})");
  std::string read = remote.rpc("/rpc/", rpcBody("getDict", {(www.base / "doc.json").string()}), auth);
  EXPECT_EQ(statusOf(read), 200) << read;
  EXPECT_EQ(Value::parse(bodyOf(read)), Value::parse(R"({"chronodes": []})"));
}

TEST(RemoteAccess, ListenAddressAndTokenTurnedOff) {
  REQUIRE_NAMESPACE();
  RunningServer open([](chronode::Server& server) { server.setAccess({false, ""}); });
  RemoteClient toOpen(ns, open.port);
  ASSERT_TRUE(toOpen.reachable());
  EXPECT_EQ(statusOf(toOpen.rpc("/rpc/", rpcBody("scanChronode"))), 200);

  WwwFolder www;
  RunningServer loopbackOnly([&](chronode::Server& server) {
    requireToken(server);
    server.setWwwFolder(www.www.string());
    server.setListenAddress("127.0.0.1");
  });
  ASSERT_TRUE(loopbackOnly.server.isListening()) << loopbackOnly.failure;
  RemoteClient toLoopbackOnly(ns, loopbackOnly.port);
  EXPECT_EQ(toLoopbackOnly.request("", "/"), "");  // nothing listens there
  EXPECT_EQ(statusOf(rawGet(loopbackOnly.port, "/")), 200);
}

}  // namespace
