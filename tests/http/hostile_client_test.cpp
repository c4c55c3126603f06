// What a hostile web page or a broken client may send, against a server in
// this process on loopback: none of it may crash, stall or bloat the server.
// Every case is bounded in time and in connections.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "cndb.h"
#include "instrument_thread.h"
#include "route_table.h"
#include "rpc_envelope.h"
#include "server_fixture.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Each field in extraHeaders must bring its own CRLF, because the blank line that ends the header
// follows directly after it. Content-Length is counted from the body, so a request built here
// never declares a wrong length.
std::string post(const std::string& path, const std::string& body, const std::string& extraHeaders = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

// It carries no "Connection: close", so under HTTP/1.1 the connection stays open and further
// requests can follow it in the same send.
const std::string kAlive = "PUT / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n";

// A transport failure gives false instead of a dereferenced empty result, so callers can put it
// straight into an EXPECT.
bool stillAlive(const RunningServer& s) {
  auto res = s.client().Put("/");
  return res && res->body == "I am alive";
}

// Holds the instrument turn until released: calls queue behind it. The turn
// is asked for from a thread of its own, because a free turn may run the
// call inline on the asking thread.
class HeldTurn {
 public:
  // The constructor returns only once the submitted task is running, so from then on any other
  // call has to queue. The task then blocks on release_ and keeps the turn.
  HeldTurn() {
    std::promise<void> taken;
    auto started = taken.get_future();
    holder_ = std::thread([this, &taken] {
      chronode::InstrumentThread::instance().submit([this, &taken] {
        taken.set_value();
        release_.get_future().wait();
      });
    });
    started.wait();
  }
  ~HeldTurn() {
    // The release has to come before the join: when submit runs the task inline, holder_ itself
    // sits in the wait, and joining it first would never return.
    release();
    holder_.join();
  }
  void release() {
    // A second set_value on a promise throws, so the flag lets the destructor follow an explicit
    // release. The flag is a plain bool: call release from one thread only.
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
  std::thread holder_;
};

}  // namespace

TEST(HostileBodies, DeepNestingIsRefusedWithoutCrashing) {
  RunningServer s;
  // The brackets are never closed, so the text is also incomplete JSON. The tests below expect the
  // depth to be reported, not the missing end.
  const std::string deep(100000, '[');
  auto rpc = s.rpc("/rpc/", deep);
  ASSERT_TRUE(rpc) << rpc.error();
  EXPECT_EQ(rpc->status, 500);
  // Other failures of a call are answered with 500 too, so only the text shows that the depth
  // limit refused this one.
  EXPECT_NE(rpc->body.find("nests deeper than 512 levels"), std::string::npos) << rpc->body;

  auto upload = s.rpc("/upload", deep, "text/plain");
  ASSERT_TRUE(upload) << upload.error();
  EXPECT_EQ(upload->status, 400);
  EXPECT_NE(upload->body.find("nests deeper than 512 levels"), std::string::npos) << upload->body;

  // The same text now comes as the file part of a form, next to the method field, which takes it
  // to the server by a third way in.
  testhttp::MultipartFormDataItems form{{"method", "load_configuration", "", ""}, {"file", deep, "doc.json", ""}};
  auto file = s.client().Post("/upload", form);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->status, 400);

  // 512 levels are still a call (whose arguments the operation refuses).
  std::string fine = R"({"method": "chronodeExists", "params": {"args": [)" + std::string(509, '[') +
                     std::string(509, ']') + R"(], "kwargs": {}}})";
  // The outer object, params and args make three levels, and 3 + 509 = 512, so this text sits
  // exactly on the limit. One more pair of brackets would go over it.
  auto ok = s.rpc("/rpc/", fine);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body.find("nests deeper"), std::string::npos) << ok->body;
  EXPECT_TRUE(stillAlive(s));
}

TEST(HostileBodies, AListOfMillionsOfNumbersIsRefusedBeforeTheCall) {
  RunningServer s;
  // Under the body limit, yet 16 bytes a number once decoded.
  auto call = [&s](std::size_t numbers) {
    std::string list;
    list.reserve(2 * numbers);
    // The first number has no comma: three numbers give "0,0,0". That is 2 * numbers - 1
    // characters, which the reserve above covers.
    for (std::size_t i = 0; i < numbers; ++i) list += i ? ",0" : "0";
    return s.rpc("/rpc/", R"({"method": "chronodeExists", "params": {"args": [)" + list + R"(], "kwargs": {}}})");
  };
  // The list alone holds exactly kRpcValueLimit numbers. The objects, the method name and the list
  // itself come on top and take the body past the limit.
  auto refused = call(chronode::kRpcValueLimit);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->status, 413);
  EXPECT_NE(refused->body.find("ValueError: the request body holds more than 1000000 values"), std::string::npos)
      << refused->body;
  // Fewer reach the operation, which refuses so many arguments itself.
  auto called = call(1000);
  ASSERT_TRUE(called) << called.error();
  EXPECT_EQ(called->status, 500);
  EXPECT_EQ(called->body.find("holds more than"), std::string::npos) << called->body;
  EXPECT_TRUE(stillAlive(s));
}

TEST(HostileBodies, OversizeBodiesAre413BeforeTheBodyIsRead) {
  RunningServer s;
  // A declared length over the limit is refused on the header alone.
  {
    RawConnection c(s.port);
    // One byte over the limit is the smallest length to refuse. No body byte follows, so a server
    // that waited for the body would let the 3 s run out without a status.
    ASSERT_TRUE(c.send("POST /rpc/ HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(chronode::kRpcBodyLimit + 1) + "\r\n\r\n"));
    EXPECT_EQ(statusOf(c.receive(3s, "\r\n\r\n")), 413);
  }
  // A chunked body is counted as it arrives: the server answers once the
  // limit is passed, not after the sender stops.
  {
    RawConnection c(s.port);
    ASSERT_TRUE(
        c.send("POST /rpc/ HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
               "Transfer-Encoding: chunked\r\n\r\n"));
    // The size line is hexadecimal: 100000 is 0x100000, or 1,048,576 bytes. The closing zero-size
    // chunk is never sent, so the answer cannot depend on the body being complete.
    const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
    std::string reply;
    // At most 64 chunks, 64 MiB in all, go out. The loop ends early at the first bytes of a reply.
    for (int i = 0; i < 64 && reply.empty(); ++i) {
      // A failed send is no test failure here, since the server may have answered and closed
      // already. The reply is still read below.
      if (!c.send(chunk)) break;
      reply = c.receive(1ms);
    }
    // The short poll may have caught only the beginning of the reply, so the rest of the header is
    // appended before the status is read.
    reply += c.receive(3s, "\r\n\r\n");
    EXPECT_EQ(statusOf(reply), 413) << reply.substr(0, 200);
  }
  // A compressed body would be larger than it says: refused as it stands.
  {
    RawConnection c(s.port);
    // Two bytes are far below the body limit and no complete gzip stream, so the 415 has to rest
    // on the Content-Encoding header.
    ASSERT_TRUE(c.send(post("/rpc/", "\x1f\x8b", "Content-Encoding: gzip\r\n")));
    EXPECT_EQ(statusOf(c.receive(3s, "\r\n\r\n")), 415);
  }
  EXPECT_TRUE(stillAlive(s));
}

TEST(HostileHeaders, TooLargeOrTooManyFieldsAre431) {
  RunningServer s;
  std::string many = "GET / HTTP/1.1\r\nHost: localhost\r\n";
  // The 200 fields come to less than 2 KB together, so it is their number that must be refused.
  // The next request is the opposite case: one field of 32 KiB.
  for (int i = 0; i < 200; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  std::string large = "GET / HTTP/1.1\r\nHost: localhost\r\nX-Large: " + std::string(32 * 1024, 'a') + "\r\n";
  for (const std::string& head : {many, large}) {
    RawConnection c(s.port);
    ASSERT_TRUE(c.send(head + "\r\n"));
    EXPECT_EQ(statusOf(c.receive(3s, "\r\n\r\n")), 431);
  }
  EXPECT_TRUE(stillAlive(s));
}

TEST(HostileConnections, PipelinedRequestsAreAnsweredInOrder) {
  RunningServer s;
  RawConnection c(s.port);
  const std::string version = R"({"method": "getBackEndVersionList", "params": {"args": [], "kwargs": {}}})";
  ASSERT_TRUE(c.send(kAlive + post("/rpc/", version) + "GET /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n" + kAlive));
  std::string replies = c.receive(5s);
  std::vector<int> statuses;
  // "HTTP/1.1 " is nine characters long, so the three digits at at + 9 are the status. Each status
  // line found adds one entry, in the order of arrival.
  for (size_t at = replies.find("HTTP/1.1 "); at != std::string::npos; at = replies.find("HTTP/1.1 ", at + 1))
    statuses.push_back(std::stoi(replies.substr(at + 9, 3)));
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 404, 200})) << replies;
  EXPECT_LT(replies.find("I am alive"), replies.find("404: Not Found"));
}

TEST(HostileConnections, IdleSocketsAndSlowSendersDoNotDelayANewClient) {
  // Deadlines short enough that a slow sender is cut off within the test.
  chronode::EngineLimits limits;
  limits.request = 2s;
  RunningServer s("", false, limits);
  std::vector<std::unique_ptr<RawConnection>> held;
  // These sockets send nothing at all; the vector keeps them open until the test ends.
  for (int i = 0; i < 200; ++i) held.push_back(std::make_unique<RawConnection>(s.port));
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawConnection>(s.port));
    // The text stops in the middle of a header name, so the server cannot see the end of the
    // header.
    slow.back()->send("POST /rpc/ HTTP/1.1\r\nHost: localhost\r\nContent-Le");
  }
  for (int i = 0; i < 10; ++i) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(stillAlive(s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  }
  // A trickle does not renew the deadline: the whole request has 2 s.
  auto& trickle = *slow.front();
  auto started = std::chrono::steady_clock::now();
  std::string got;
  while (std::chrono::steady_clock::now() - started < 5s) {
    // Each pass adds one letter to the unfinished header name. A failed send or any reply counts
    // as the cut-off; without either the loop runs to 5 s and the 4 s bound below fails.
    if (!trickle.send("n")) break;
    got = trickle.receive(300ms);
    if (!got.empty()) break;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "the trickling sender was not cut off";
}

TEST(HostileConnections, ALongInstrumentCallDelaysNoLivenessOrStaticFile) {
  WwwFolder www;
  RunningServer s(www.www.string());
  // Declared outside the block on purpose: the future of std::async waits in its destructor.
  // Destroyed before the held turn, it would wait for a call that cannot run until that turn is
  // released.
  std::future<testhttp::Result> rpc;
  {
    // Taken first: a free turn would run the call at once.
    HeldTurn held;
    rpc = std::async(std::launch::async, [&] {
      return s.rpc("/rpc/", R"({"method": "getBackEndVersionList", "params": {"args": [], "kwargs": {}}})");
    });
    // No answer after 200 ms shows that the call is queued, so the requests below really meet a
    // busy instrument.
    EXPECT_EQ(rpc.wait_for(200ms), std::future_status::timeout);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(stillAlive(s));
    EXPECT_EQ(s.client().Get("/static/z.txt")->status, 200);
    EXPECT_EQ(s.client().Get("/")->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
  auto res = rpc.get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST(HostileConnections, ARequestHoldingTheIoThreadDelaysNoOtherConnection) {
  // A handler that keeps the I/O thread (as a long call run inline does).
  auto entered = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  // A shared_future can be copied into the handler, which a plain future cannot.
  std::shared_future<void> released = release->get_future().share();
  testsupport::StandInServer server("127.0.0.1", [entered, released](const chronode::Request& req) {
    if (req.path == "/slow") {
      // A promise can be set only once, so a test may ask for /slow a single time.
      entered->set_value();
      // The 10 s bound lets the handler finish even if a failed ASSERT ends the test before the
      // release.
      released.wait_for(10s);
    }
    return chronode::Reply::text(200, "answered " + req.path);
  });
  RawConnection slow(server.port());
  ASSERT_TRUE(slow.send("GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  // The fast requests may start only once the handler is inside /slow; otherwise they could be
  // served before the thread is held.
  ASSERT_EQ(entered->get_future().wait_for(5s), std::future_status::ready);
  for (int i = 0; i < 3; ++i) {
    auto started = std::chrono::steady_clock::now();
    RawConnection fast(server.port());
    ASSERT_TRUE(fast.send("GET /fast HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    EXPECT_NE(fast.receive(3s, "answered /fast").find("answered /fast"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
  release->set_value();
  EXPECT_NE(slow.receive(3s, "answered /slow").find("answered /slow"), std::string::npos);
}

TEST(ByteRanges, ExactBytesFromTheFile) {
  WwwFolder www;
  std::string data;
  // The letter follows from the offset, so a range shifted by a byte or two shows up: offset 1000
  // is 12 modulo 26, and the ten bytes from there are "mnopqrstuv".
  for (int i = 0; i < 100000; ++i) data += static_cast<char>('a' + i % 26);
  writeFile(www.www / "big.txt", data);
  RunningServer s(www.www.string());
  struct Case {
    std::string range;
    int status;
    std::string body, contentRange;
  };
  // Both ends of a range count, so 1000-1009 is ten bytes. "-3" means the last three, from 100000
  // - 3 = 99997. An end past the file is cut to 99999, while a start at 100000 is already one past
  // the last byte.
  const std::vector<Case> cases = {
      {"bytes=1000-1009", 206, data.substr(1000, 10), "bytes 1000-1009/100000"},
      {"bytes=99995-", 206, data.substr(99995), "bytes 99995-99999/100000"},
      {"bytes=-3", 206, data.substr(99997), "bytes 99997-99999/100000"},
      {"bytes=99990-200000", 206, data.substr(99990), "bytes 99990-99999/100000"},
      {"bytes=100000-", 416, "416: Range Not Satisfiable", "bytes */100000"},
      {"bytes=0-1,5-6", 200, data, ""},  // several ranges: the whole file
      {"bytes=5-2", 200, data, ""},      // not a range
      {"lines=1-2", 200, data, ""},
  };
  for (const auto& c : cases) {
    auto res = s.client().Get("/static/big.txt", {{"Range", c.range}});
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status, c.status) << c.range;
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 100,000 bytes of text.
    EXPECT_TRUE(res->body == c.body) << c.range << ": " << res->body.size() << " bytes";
    EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange) << c.range;
  }
  // A HEAD of a range says its length and sends nothing.
  auto head = s.client().send("HEAD", "/static/big.txt", "", {{"Range", "bytes=10-19"}}, false);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 206);
  EXPECT_EQ(head->get_header_value("Content-Length"), "10");
  EXPECT_EQ(head->body, "");
}

TEST(CrossSite, ForeignHostsAndOriginsAreRefused) {
  RunningServer s;
  const std::string version = R"({"method": "getBackEndVersionList", "params": {"args": [], "kwargs": {}}})";
  const std::string self = "localhost:" + std::to_string(s.port);
  struct Case {
    std::string method, path, host, origin;
    int status;
  };
  // In the third row Host and Origin agree with each other and the request is still refused, so
  // the host name has to be known in its own right. "null" is what browsers send for an origin
  // they will not name. "LOCALHOST" shows that letter case does not count.
  const std::vector<Case> cases = {
      {"PUT", "/", "rebound.example:" + std::to_string(s.port), "", 403},
      {"GET", "/", "rebound.example", "", 403},
      {"POST", "/rpc/", "rebound.example", "http://rebound.example", 403},
      {"POST", "/rpc/", self, "http://evil.example", 403},
      {"POST", "/rpc/", self, "null", 403},
      {"POST", "/upload", self, "http://evil.example", 403},
      {"DELETE", "/", self, "http://evil.example", 403},
      {"POST", "/rpc/", self, "http://" + self, 200},
      {"POST", "/rpc/", "127.0.0.1:" + std::to_string(s.port), "", 200},
      {"POST", "/rpc/", "[::1]:" + std::to_string(s.port), "", 200},
      {"POST", "/rpc/", chronode::getHostname(), "", 200},
      {"POST", "/rpc/", "LOCALHOST", "", 200},
      // Reading is not a change: an Origin on a GET is no reason to refuse.
      {"PUT", "/", self, "", 200},
  };
  for (const auto& c : cases) {
    std::string text = c.method + " " + c.path + " HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n";
    // An empty origin in the table means that no Origin header is sent, not an empty one.
    if (!c.origin.empty()) text += "Origin: " + c.origin + "\r\n";
    std::string body = c.method == "POST" ? version : "";
    text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string reply = rawRequest(s.port, text);
    EXPECT_EQ(statusOf(reply), c.status) << c.method << " " << c.path << " Host " << c.host << " Origin " << c.origin
                                         << "\n"
                                         << reply;
    // Holds for served and refused requests alike: without these headers a browser keeps the reply
    // from scripts of another origin.
    EXPECT_EQ(reply.find("Access-Control-Allow"), std::string::npos);
  }
  EXPECT_TRUE(stillAlive(s));
}

TEST(CrossSite, AllowedHostNamesAreServed) {
  RunningServer s("", false, {}, {"proxy.example"});
  // The name differs in case from the allowed one and carries a port that is not the server's own,
  // and neither may matter.
  std::string reply = rawRequest(
      s.port, "PUT / HTTP/1.1\r\nHost: Proxy.Example:8080\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusOf(reply), 200) << reply;
  // The extra name widens the list by one entry; it does not switch the host check off.
  EXPECT_EQ(statusOf(rawRequest(s.port,
                                "PUT / HTTP/1.1\r\nHost: other.example\r\nContent-Length: 0\r\n"
                                "Connection: close\r\n\r\n")),
            403);
}

TEST(Termination, SigtermAnswersTheRequestInFlightThenResetsAndReturns) {
  int port = freePort();
  std::atomic<bool> returned{false};
  std::thread server([&] {
    chronode::ServerOptions options;
    options.port = port;
    options.mock = true;
    chronode::start(options);
    returned = true;
  });
  // Polls for the port up to 1000 times with 5 ms pauses, about 5 s, since start runs on its own
  // thread and gives no other sign of being ready.
  for (int i = 0; i < 1000 && !chronode::portIsOpen(port); ++i) std::this_thread::sleep_for(5ms);
  testhttp::Client client("127.0.0.1", port);
  const std::string create = R"({"method": "createChronode", "params": {"args": [], "kwargs": {}}})";
  ASSERT_EQ(client.Post("/rpc/1000c1", create, "application/json")->status, 200);

  // Outside the block for the same reason as above: its destructor would wait for a call that
  // needs the held turn.
  std::future<testhttp::Result> inFlight;
  {
    HeldTurn held;
    inFlight = std::async(std::launch::async, [&] {
      return client.Post("/rpc/", R"({"method": "scanChronode", "params": {"args": [true], "kwargs": {}}})",
                         "application/json");
    });
    std::this_thread::sleep_for(200ms);  // the call now waits for the turn
    // The signal goes to the whole test process, whose default reaction is to end, so it may be
    // sent only after the server is up and answering.
    kill(getpid(), SIGTERM);
    std::this_thread::sleep_for(200ms);
    // With the turn still held the request cannot finish, so a start that had returned by now
    // would have abandoned it.
    EXPECT_FALSE(returned);
  }
  auto res = inFlight.get();
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 200);
  // The scan still lists the device, so the call ran before the reset that empties the list
  // checked below.
  EXPECT_NE(res->body.find(R"("id": "1000c1")"), std::string::npos) << res->body;
  // Joined before the checks, so that the reset and the closing of the port are complete when they
  // are looked at.
  server.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(chronode::CNDB::getChronodes().empty());
  EXPECT_FALSE(chronode::portIsOpen(port));
}
