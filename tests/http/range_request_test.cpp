// Byte ranges: only static files are served in parts; every other reply,
// errors included, goes out whole under its own status.
#include <gtest/gtest.h>

#include "server_fixture.h"
#include "value.h"

using namespace testsupport;

// Sends one Range header to several routes. Only the static file answers 206 with a part; the
// others must act as if the header were absent.
TEST(RangeRequests, OnlyStaticFilesAreCut) {
  WwwFolder www;
  RunningServer s(www.www.string());
  // The end of a range is inclusive, so 0-2 asks for three bytes: "sta" out of the 12 in z.txt.
  const testhttp::Headers range{{"Range", "bytes=0-2"}};

  auto part = s.client().Get("/static/z.txt", range);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "sta");
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 0-2/12");

  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::vector<Case> whole = {
      {"/files/y.bin", 200, std::string("\x00\x01\xff\r\n", 5)},
      {"/", 200, ""},  // the rendered page, checked for length below
      {"/static/missing.txt", 404, "404: Not Found"},
      {"/nothing/here", 404, "404: Not Found"},
  };
  for (const auto& c : whole) {
    auto res = s.client().Get(c.path, range);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_FALSE(res->has_header("Content-Range")) << c.path;
    if (c.path == "/")
      EXPECT_GT(res->body.size(), 3u);
    else
      EXPECT_EQ(res->body, c.body) << c.path;
  }

  // The body is parsed and not compared: a list cut after three bytes would not parse.
  auto rpc = s.client().Post("/rpc/", range, R"({"method": "scanChronode", "params": {"args": [], "kwargs": {}}})",
                             "application/json");
  ASSERT_TRUE(rpc);
  EXPECT_EQ(rpc->status, 200);
  EXPECT_TRUE(chronode::Value::parse(rpc->body).is_array()) << rpc->body;
}
