// The route table, the index page, liveness, stop, static files and
// downloads, against a server running in this process.
#include <gtest/gtest.h>

#include "cndb.h"
#include "log.h"
#include "server_fixture.h"
#include "static_files.h"

using namespace testsupport;

TEST(Liveness, PutAnswersExactlyTheMagicWordAndTheProbeRecognisesIt) {
  RunningServer s;
  auto res = s.client().Put("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The explicit length makes this a ten-byte comparison, so a trailing newline or NUL in the body
  // would fail it.
  EXPECT_EQ(res->body, std::string("I am alive", 10));
  EXPECT_TRUE(chronode::isRunning(s.port));
  EXPECT_TRUE(chronode::portIsOpen(s.port));
}

TEST(Liveness, PutWithoutContentLengthIsAnsweredAtOnce) {
  // No Content-Length and no Transfer-Encoding means an empty body.
  RunningServer s;
  // Written as raw bytes so that the request carries exactly these headers. A server that waited
  // for a body here would leave the caller hanging.
  std::string reply = rawRequest(s.port, "PUT / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusOf(reply), 200);
  EXPECT_NE(reply.find("\r\n\r\nI am alive"), std::string::npos);
}

TEST(Liveness, ProbeRejectsOtherPrograms) {
  // Another program answering with anything else is not a server of ours.
  {
    StandInServer other("0.0.0.0", [](const chronode::Request&) { return chronode::Reply::text(200, "I am alive!"); });
    EXPECT_TRUE(chronode::portIsOpen(other.port()));
    EXPECT_FALSE(chronode::isRunning(other.port()));
  }

  // A listener that never answers: the probe gives up after its time-out.
  {
    SilentListener silent(INADDR_ANY);
    EXPECT_FALSE(chronode::isRunning(silent.port()));
  }

  EXPECT_FALSE(chronode::isRunning(freePort()));
}

TEST(RouteTable, StatusesByMethodAndPath) {
  struct Case {
    std::string method, path, body, contentType;
    int status;
  };
  const std::string rpcBody = R"({"method": "getBackEndVersion", "params": {"args": [], "kwargs": {}}})";
  // A path has to match before the method counts: '-', '_' and '.' are refused in an id, as are a
  // third segment and an empty one, all with 404. A known path with the wrong method gives 405.
  // The exception is an RPC route without a content type, where preparing the request fails first
  // and gives 500.
  const std::vector<Case> cases = {
      {"POST", "/rpc", rpcBody, "application/json", 404},
      {"POST", "/rpc/a-b", rpcBody, "application/json", 404},
      {"POST", "/rpc/a_b", rpcBody, "application/json", 404},
      {"POST", "/rpc/a.b", rpcBody, "application/json", 404},
      {"POST", "/rpc/a/b/c", rpcBody, "application/json", 404},
      {"POST", "/rpc//", rpcBody, "application/json", 404},
      {"GET", "/nothing/here", "", "", 404},
      {"GET", "/index.html", "", "", 404},
      {"POST", "/rpc/", rpcBody, "application/json", 200},
      // Other methods than POST on an RPC route: prepared first, then refused.
      {"GET", "/rpc/", "", "", 500},
      {"GET", "/rpc/", "", "text/plain", 405},
      // A JSON content type on another method is 405 whatever the body.
      {"GET", "/rpc/", "{not json", "application/json", 405},
      {"PUT", "/rpc/abc", rpcBody, "application/json", 405},
      {"DELETE", "/rpc/abc/1", rpcBody, "text/plain", 405},
      {"POST", "/", "", "", 405},
      {"HEAD", "/", "", "", 405},
      {"OPTIONS", "/", "", "", 405},
      {"PATCH", "/", "", "", 405},
      {"POST", "/static/z.txt", "", "", 405},
      {"DELETE", "/files/y.bin", "", "", 405},
      {"HEAD", "/files/y.bin", "", "", 405},
      {"GET", "/upload?method=load_configuration", "", "", 405},
      // Refused before anything else is looked at: no action is no 400 here.
      {"PUT", "/upload", "", "", 405},
      {"DELETE", "/upload?method=other", "", "", 405},
  };
  WwwFolder www;
  RunningServer withFiles(www.www.string());
  for (const auto& c : cases) {
    auto res = withFiles.send(c.method, c.path, c.body, c.contentType);
    ASSERT_TRUE(res) << c.method << " " << c.path;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path << "\n" << res->body;
  }
}

TEST(RouteTable, CommaBelongsToTheDeviceId) {
  RunningServer s;
  const std::string body = R"({"method": "getSerial", "params": {"args": [], "kwargs": {}}})";
  auto res = s.rpc("/rpc/a,b", body);
  ASSERT_TRUE(res);
  // A 500 rather than a 404 shows that the route matched and the lookup ran; 'a,b' arrived as one
  // id, not as two.
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body,
            "500: Internal Server Error\n\nRuntimeError: Chronode with serial number 'a,b' could not be found");

  // The path is decoded before matching: %2C is a comma too.
  std::string raw =
      "POST /rpc/a%2Cb HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Type: "
      "application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string reply = rawRequest(s.port, raw);
  EXPECT_EQ(statusOf(reply), 500);
  EXPECT_NE(reply.find("'a,b' could not be found"), std::string::npos);
}

TEST(IndexPage, RendersTheTemplateWithNoCacheHeaders) {
  WwwFolder www;
  RunningServer s(www.www.string(), /*demo=*/true);
  auto res = s.client().Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<script>var c = {level: " + std::to_string(cnlog::rootLevel()) + ", demo: true, os: \"" +
                           chronode::osSystem() + "\"};</script>");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(res->get_header_value("Pragma"), "no-cache");
  EXPECT_EQ(res->get_header_value("Expires"), "0");
  EXPECT_EQ(cnlog::rootLevel(), 30);  // nothing in this program sets a level

  // The template is read for every request.
  writeFile(www.www / "index.html", "{{ DEMO_MODE }} {{ UNKNOWN }}");
  // The file was replaced while the server kept running, so a cached template would still give the
  // script. A placeholder with no known value stays in the page as written.
  EXPECT_EQ(s.client().Get("/")->body, "true {{ UNKNOWN }}");

  std::filesystem::remove(www.www / "index.html");
  auto missing = s.client().Get("/");
  ASSERT_TRUE(missing);
  // A missing template is a server error and not a 404, because the route itself exists.
  EXPECT_EQ(missing->status, 500);
}

TEST(IndexPage, DemoModeOffRendersFalse) {
  WwwFolder www;
  writeFile(www.www / "index.html", "{{ DEMO_MODE }}");
  RunningServer s(www.www.string());
  EXPECT_EQ(s.client().Get("/")->body, "false");
}

TEST(Stop, DeleteReleasesEveryDeviceAnswersAndStopsListening) {
  RunningServer s;
  const std::string create = R"({"method": "createChronode", "params": {"args": [], "kwargs": {}}})";
  ASSERT_EQ(s.rpc("/rpc/1000c1", create)->body, "null");
  ASSERT_EQ(s.rpc("/rpc/0000c0", create)->body, "null");
  const std::string scan = R"({"method": "scanChronode", "params": {"args": [true], "kwargs": {}}})";
  // Both devices must be seen first, or the empty registry further down would prove nothing.
  ASSERT_EQ(chronode::Value::parse(s.rpc("/rpc/", scan)->body).size(), 2u);

  auto res = s.client().Delete("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
  // The reply may arrive before the shutdown is complete. Waiting for the end comes first, so that
  // the checks on failure, registry and port do not race with the server.
  ASSERT_TRUE(s.waitForEnd());
  EXPECT_TRUE(s.failure.empty()) << s.failure;
  EXPECT_TRUE(chronode::CNDB::getChronodes().empty());
  EXPECT_TRUE(chronode::CNDB::getMeasurements().empty());
  EXPECT_FALSE(chronode::portIsOpen(s.port));
  EXPECT_FALSE(chronode::isRunning(s.port));
}

TEST(Stop, ClientStopReportsAReplyAndRefusedConnectionsThrow) {
  RunningServer s;
  EXPECT_TRUE(chronode::stop(s.port));
  ASSERT_TRUE(s.waitForEnd());
  // Placed after waitForEnd, because a server still closing could accept the connection and
  // nothing would be thrown.
  EXPECT_THROW(chronode::stop(s.port), std::exception);
}

TEST(Listening, APortHeldByAnotherProgramFailsTheStart) {
  SilentListener holder(INADDR_LOOPBACK);
  int port = holder.port();
  chronode::Server server(port, true);
  // A try block instead of EXPECT_THROW, because the message is checked as well. The constructor
  // stays outside it, so the failure has to come from start().
  try {
    server.start();
    FAIL() << "start() listened on a port in use";
  } catch (const chronode::RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Could not listen on port " + std::to_string(port)), std::string::npos);
  }
}

TEST(Listening, AnsweredOnIpv4AndIpv6Loopback) {
  RunningServer s;
  testhttp::Client v6("::1", s.port);
  auto res6 = v6.Put("/");
  ASSERT_TRUE(res6) << "no IPv6 answer";
  EXPECT_EQ(res6->body, "I am alive");
  EXPECT_EQ(s.client().Put("/")->body, "I am alive");
}

TEST(Banner, EightLinesOfSeventyCharactersBetweenEmptyLines) {
  std::string text = chronode::banner();
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // getline drops the newline that ends a line, so an empty tenth line needs two newlines at the
  // end of the text: one closes the eighth banner line, the other the empty line. With a single
  // one the count would be nine.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.front(), "");
  EXPECT_EQ(lines.back(), "");
  for (size_t i = 1; i <= 8; ++i) EXPECT_EQ(lines[i].size(), 70u) << lines[i];
  EXPECT_EQ(lines[1], std::string(70, '='));
  EXPECT_EQ(lines[8], std::string(70, '='));
  // The text is 18 characters long, so at the very end of a 70-character line it starts at 52.
  // Searching from 50 accepts only starts at 50, 51 or 52, which keeps the title at the right
  // edge.
  EXPECT_NE(lines[7].find("Web Application ==", 50), std::string::npos);
}

// --- Static files and downloads -------------------------------------------

TEST(StaticFiles, ServesWithTypeNoStoreAndValidators) {
  WwwFolder www;
  RunningServer s(www.www.string());
  auto res = s.client().Get("/static/z.txt");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "static text\n");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=UTF-8");
  std::string etag = res->get_header_value("Etag");
  std::string lastModified = res->get_header_value("Last-Modified");
  EXPECT_FALSE(etag.empty());
  EXPECT_NE(lastModified.find(" GMT"), std::string::npos);

  // The matching tag is second in the list, so a comparison with the whole header value would
  // fail.
  auto byTag = s.client().Get("/static/z.txt", {{"If-None-Match", "\"other\", " + etag}});
  EXPECT_EQ(byTag->status, 304);
  EXPECT_EQ(byTag->body, "");
  EXPECT_EQ(s.client().Get("/static/z.txt", {{"If-Modified-Since", lastModified}})->status, 304);
  EXPECT_EQ(s.client().Get("/static/z.txt", {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}})->status, 200);
  // A changed tag wins over a date that would still match.
  EXPECT_EQ(
      s.client().Get("/static/z.txt", {{"If-None-Match", "\"stale\""}, {"If-Modified-Since", lastModified}})->status,
      200);

  auto head = s.client().Head("/static/z.txt");
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  // HEAD reports the length a GET would send: "static text" has 11 characters, and the newline
  // makes 12.
  EXPECT_EQ(head->get_header_value("Content-Length"), "12");

  EXPECT_EQ(s.client().Get("/favicon.ico")->body, "icon");
  EXPECT_EQ(s.client().Get("/static/link_in")->body, "static text\n");
  EXPECT_EQ(s.client().Get("/static/missing.txt")->status, 404);
  EXPECT_EQ(s.client().Get("/static/sub")->status, 403);
  EXPECT_EQ(s.client().Get("/robots.txt")->status, 404);
}

TEST(Downloads, WholeFileAsAttachment) {
  WwwFolder www;
  RunningServer s(www.www.string());
  auto res = s.client().Get("/files/y.bin");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The length is given because the first byte is NUL; without it the string would be empty. The
  // trailing CR LF shows that line ends are not converted.
  EXPECT_EQ(res->body, std::string("\x00\x01\xff\r\n", 5));
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment");
}

TEST(Downloads, OnlyRegularFilesAndThoseReadAsTheyAreSent) {
  WwwFolder www;
  // A FIFO in the folder: opening it the ordinary way would wait for a writer.
  ASSERT_EQ(mkfifo((www.www / "fifo").c_str(), 0600), 0);
  // Several pieces and an odd end.
  std::string large(3 * 256 * 1024 + 77, '\0');
  // The pattern repeats every 251 bytes, which does not divide 256 KiB: 262144 leaves 100, so each
  // block of that size starts at a different point. A block lost, doubled or swapped would
  // therefore show in the comparison.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  writeFile(www.www / "large.bin", large);
  RunningServer s(www.www.string());
  struct Case {
    const char* path;
    int status;
  };
  // A name that leads to nothing, through a regular file or to a folder is 404; a FIFO exists but
  // is no regular file, and both routes refuse it with 403.
  const Case cases[] = {
      {"/files/missing.bin", 404}, {"/files/sub/missing.bin", 404}, {"/files/y.bin/x", 404}, {"/files/sub", 404},
      {"/files/fifo", 403},        {"/static/fifo", 403},
  };
  for (const auto& c : cases) {
    auto res = s.client().Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path << "\n" << res->body;
  }
  auto whole = s.client().Get("/files/large.bin");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->body == large) << whole->body.size();
  // The range starts 4 bytes before offset 262144 and ends 12 past 524288, so it crosses two 256
  // KiB boundaries. Both ends are inclusive, hence the + 1 below: 262161 bytes.
  auto part = s.client().Get("/static/large.bin", {{"Range", "bytes=262140-524300"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_TRUE(part->body == large.substr(262140, 524300 - 262140 + 1)) << part->body.size();
  // The handler hands over the open file, not its bytes.
  chronode::Reply reply = chronode::downloadHandler(www.www, "large.bin");
  EXPECT_TRUE(reply.body.empty());
  ASSERT_TRUE(reply.file);
  EXPECT_EQ(reply.file->length, large.size());
}

TEST(PathChecks, EscapesAreForbiddenWithoutOpeningAnything) {
  // "pipe" beside the www folder is a FIFO: opening it would block the
  // request, so a 403 that arrives shows nothing was opened.
  WwwFolder www;
  RunningServer s(www.www.string());
  for (const std::string route : {"/files/", "/static/"}) {
    // The same escape in several spellings: plain, percent-encoded in either case, with an encoded
    // slash, and through a real subfolder first. The others use a link, an encoded absolute path
    // or a NUL byte.
    for (const std::string rest : {"../pipe", "%2e%2e/pipe", "%2E%2E%2Fpipe", "sub/../../pipe", "..%2f..%2fwww/../pipe",
                                   "link_out", "%2Ftmp", "../secret.txt", "a%00b"}) {
      // Sent raw, because a client library may normalise or re-encode the path before it leaves.
      std::string reply = rawGet(s.port, route + rest);
      EXPECT_EQ(statusOf(reply), 403) << route << rest << "\n" << reply;
      EXPECT_EQ(reply.find("content outside www"), std::string::npos) << route << rest;
    }
  }
  // A path that leaves and comes back stays inside.
  EXPECT_EQ(statusOf(rawGet(s.port, "/static/sub/../z.txt")), 200);
  // The rule is about where the path ends, not about the dots in it: sub/%2e%2e/y.bin resolves to
  // y.bin in the folder.
  EXPECT_EQ(statusOf(rawGet(s.port, "/files/sub/%2e%2e/y.bin")), 200);
}
