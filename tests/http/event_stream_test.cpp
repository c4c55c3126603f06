// The pages' event stream: checked at the upgrade like every route, capped,
// never waiting on a slow client, resumed after a reconnect; every change
// reaches every stream with who made it; soft locks refuse others' edits.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "server_fixture.h"
#include "websocket_client.h"

using chronode::Value;
using testsupport::RunningServer;
using testsupport::WebSocketClient;

namespace {

class EventStream : public testsupport::SimulatedServerTest {
 protected:
  // A page: its stream and the token its requests carry.
  struct Page {
    std::unique_ptr<WebSocketClient> stream;
    std::string token, id;
  };
  Page openPage(const std::string& target = "/stream") {
    Page page{std::make_unique<WebSocketClient>(s.port, target), "", ""};
    EXPECT_EQ(page.stream->status(), 101) << page.stream->reply();
    if (auto hello = page.stream->nextOfType("hello")) {
      page.token = hello->value("client", "");
      page.id = hello->value("id", "");
    }
    return page;
  }
  testhttp::Result rpcAs(const std::string& token, const std::string& path, const std::string& body) {
    testhttp::Headers headers{{"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("X-Chronode-Client", token);
    return s.client().send("POST", path, body, headers, true);
  }
  std::string virtualDevice() {
    post("/rpc/", call("createChronodeVirtual", {"v1"}));
    return "v1";
  }
};

TEST_F(EventStream, UpgradeIsCheckedLikeEveryRoute) {
  const std::string own = "http://127.0.0.1:" + std::to_string(s.port);
  struct Case {
    const char* target;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"/stream", "", 101},
      {"/stream", "Origin: " + own + "\r\n", 101},
      // A page of another site may open a WebSocket anywhere: refused.
      {"/stream", "Origin: http://evil.example\r\n", 403},
      {"/stream", "Origin: null\r\n", 403},
      {"/rpc/", "", 404},
  };
  for (const Case& c : cases) {
    WebSocketClient client(s.port, c.target, c.headers);
    EXPECT_EQ(client.status(), c.status) << c.target << " " << c.headers << "\n" << client.reply();
  }
  // A name that is not this server's is refused before anything else.
  std::string reply = testsupport::rawRequest(
      s.port,
      "GET /stream HTTP/1.1\r\nHost: evil.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  EXPECT_EQ(testsupport::statusOf(reply), 403) << reply;
  // Without the upgrade the route says what it is.
  EXPECT_EQ(testsupport::statusOf(testsupport::rawGet(s.port, "/stream")), 426);
}

TEST_F(EventStream, EveryChangeReachesEveryStreamWithWhoMadeIt) {
  std::string device = virtualDevice();
  Page a = openPage(), b = openPage();
  ASSERT_FALSE(a.token.empty());
  post("/rpc/" + device, call("setDeadtime", {2, 12000}));
  for (Page* page : {&a, &b}) {
    auto event = page->stream->nextOfType("change");
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["operation"], "setDeadtime");
    EXPECT_EQ((*event)["device"], device);
    EXPECT_EQ((*event)["by"]["kind"], "CLI/script");
    EXPECT_EQ((*event)["by"]["address"], "127.0.0.1");
    ASSERT_EQ((*event)["changes"].size(), 1u) << *event;
    EXPECT_EQ((*event)["changes"][0]["path"], "channels.2.deadtime");
    EXPECT_EQ((*event)["changes"][0]["after"], 12000);
  }
  // A page's own request is told as the page's; reads are no events.
  post("/rpc/" + device, call("getDeadtime", {2}));
  auto res = rpcAs(a.token, "/rpc/" + device, call("setTestSignal", {1, true}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  auto event = b.stream->nextOfType("change");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["operation"], "setTestSignal");
  EXPECT_EQ((*event)["by"]["kind"], "browser");
  EXPECT_EQ((*event)["by"]["id"], a.id);
  // Both pages are listed, with the device each looks at.
  a.stream->sendJson(Value{{"type", "view"}, {"device", device}});
  for (;;) {
    auto presence = b.stream->nextOfType("presence");
    ASSERT_TRUE(presence);
    std::size_t pages = 0, looking = 0;
    for (const auto& c : (*presence)["clients"]) {
      if (c["kind"] == "browser") ++pages;
      if (c.value("device", "") == device) ++looking;
    }
    if (pages == 2 && looking == 1) break;
  }
}

TEST_F(EventStream, AReconnectedPageGetsWhatItMissedOrReloads) {
  std::string device = virtualDevice();
  std::uint64_t seen;
  {
    Page page = openPage();
    post("/rpc/" + device, call("setDeadtime", {1, 1000}));
    auto event = page.stream->nextOfType("change");
    ASSERT_TRUE(event);
    seen = (*event)["seq"];
  }
  post("/rpc/" + device, call("setDeadtime", {1, 2000}));
  post("/rpc/" + device, call("setDeadtime", {1, 3000}));
  WebSocketClient again(s.port, "/stream?since=" + std::to_string(seen));
  auto hello = again.nextOfType("hello");
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["reload"], false);
  EXPECT_EQ((*hello)["seq"], seen + 2);
  for (int after : {2000, 3000}) {
    auto event = again.nextOfType("change");
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["seq"], ++seen);
    EXPECT_EQ((*event)["changes"][0]["after"], after);
  }
  // A number this run never gave (a restart): the page reads the state anew.
  WebSocketClient restarted(s.port, "/stream?since=" + std::to_string(seen + 100));
  auto fresh = restarted.nextOfType("hello");
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)["reload"], true);
}

TEST_F(EventStream, StreamsAreCappedPerClientAndFreedWhenTheyEnd) {
  s.server.setStreamCaps(8, 2);
  auto first = std::make_unique<WebSocketClient>(s.port, "/stream");
  WebSocketClient second(s.port, "/stream");
  EXPECT_EQ(first->status(), 101);
  EXPECT_EQ(second.status(), 101);
  WebSocketClient third(s.port, "/stream");
  EXPECT_EQ(third.status(), 429) << third.reply();
  first.reset();
  // The slot comes back once the server has seen the stream end.
  int status = 0;
  for (int i = 0; i < 100 && status != 101; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = WebSocketClient(s.port, "/stream").status();
  }
  EXPECT_EQ(status, 101);
}

TEST_F(EventStream, ASlowClientIsDroppedWithoutHoldingUpTheServer) {
  WebSocketClient slow(s.port, "/stream");
  ASSERT_EQ(slow.status(), 101);
  int small = 4096;
  setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  for (int i = 0; i < 50 && s.server.changeFeed().subscribers() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Far more than the socket buffers and the queue hold; the client reads nothing.
  Value big = Value::object();
  big["type"] = "change";
  big["padding"] = std::string(256 * 1024, 'x');
  // Publishing returns each time: nothing waits for the client.
  for (int i = 0; i < 100; ++i) s.server.changeFeed().publish(big);
  for (int i = 0; i < 300 && s.server.changeFeed().subscribers() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(s.server.changeFeed().subscribers(), 0u);
  post("/rpc/", call("getBackEndVersionList"));
}

TEST_F(EventStream, ALockRefusesOthersEditsUntilTakenOver) {
  std::string device = virtualDevice();
  Page holder = openPage(), other = openPage();
  std::string edit = call("setDeadtime", {1, 5000});
  holder.stream->sendJson(Value{{"type", "take"}, {"device", device}});
  for (;;) {
    auto presence = other.stream->nextOfType("presence");
    ASSERT_TRUE(presence);
    if ((*presence)["locks"].contains(device)) {
      EXPECT_EQ((*presence)["locks"][device]["holder"], holder.id);
      break;
    }
  }
  auto refused = rpcAs(other.token, "/rpc/" + device, edit);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_NE(refused->body.find("PermissionError: Device v1 is in use by 127.0.0.1 (browser, " + holder.id + ")"),
            std::string::npos)
      << refused->body;
  // The holder and scripts still change it.
  EXPECT_EQ(rpcAs(holder.token, "/rpc/" + device, edit)->status, 200);
  EXPECT_EQ(rpcAs("", "/rpc/" + device, edit)->status, 200);
  // Taking it without taking over is refused with the holder's name.
  other.stream->sendJson(Value{{"type", "take"}, {"device", device}});
  auto no = other.stream->nextOfType("refused");
  ASSERT_TRUE(no);
  EXPECT_NE((*no)["message"].get<std::string>().find(holder.id), std::string::npos);
  // Taken over, locking out scripts too: the former holder sees it and is refused.
  other.stream->sendJson(Value{{"type", "take"}, {"device", device}, {"takeOver", true}, {"scriptsToo", true}});
  for (;;) {
    auto presence = holder.stream->nextOfType("presence");
    ASSERT_TRUE(presence);
    if ((*presence)["locks"].contains(device) && (*presence)["locks"][device]["holder"] == other.id) break;
  }
  EXPECT_EQ(rpcAs(holder.token, "/rpc/" + device, edit)->status, 500);
  EXPECT_EQ(rpcAs("", "/rpc/" + device, edit)->status, 500);
  EXPECT_EQ(rpcAs(other.token, "/rpc/" + device, edit)->status, 200);
  // The holder leaves: its lock goes with it.
  other.stream.reset();
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = rpcAs(holder.token, "/rpc/" + device, edit)->status;
  }
  EXPECT_EQ(status, 200);
}

// The live readings of a device some page looks at come to every page, only
// when they change: a measurement that stops is seen without asking.
TEST_F(EventStream, TheReadingsOfAViewedDeviceComeWithoutAsking) {
  std::string device = virtualDevice();
  Value created =
      post("/rpc/", call("createMeasurement", {device, "Countrate", Value::array({Value::array({1})}), Value::object(),
                                               Value::array(), Value::array(), Value::object(), Value::object()}));
  std::string id = created[0];
  post("/rpc/" + device + "/" + id, call("start"));
  Page viewer = openPage(), other = openPage();
  viewer.stream->sendJson(Value{{"type", "view"}, {"device", device}});
  auto running = [&](Page& page, bool wanted) {
    for (;;) {
      auto status = page.stream->nextOfType("status");
      if (!status) return false;
      EXPECT_EQ((*status)["device"], device);
      EXPECT_TRUE((*status)["status"].contains("overflows"));
      if ((*status)["running"].value(id, !wanted) == wanted) return true;
    }
  };
  EXPECT_TRUE(running(other, true));
  post("/rpc/" + device + "/" + id, call("stop"));
  EXPECT_TRUE(running(other, false));
}

}  // namespace
