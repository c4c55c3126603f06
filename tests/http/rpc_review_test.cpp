// RPC log lines and upload action names, over HTTP.
#include <gtest/gtest.h>

#include "handlers.h"
#include "log.h"
#include "mock/chronode_mock.h"
#include "server_fixture.h"

using namespace testsupport;
using chronode::Value;

namespace {

std::string call(const std::string& method, Value args = Value::array()) {
  return Value{{"method", method}, {"params", {{"args", args}, {"kwargs", Value::object()}}}}.dump();
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(RpcReviewLogs, ScopesLogTheirLinesAndCutAtCharactersNotBytes) {
  chronode::resetMockLibraryForTesting();
  RunningServer s;
  ASSERT_EQ(s.rpc("/rpc/1000c1", call("createChronode"))->status, 200);
  const std::string name = repeat("\xc3\xa9", 40);  // forty two-byte characters

  const int previous = cnlog::rootLevel();
  cnlog::configure(cnlog::DEBUG);
  ::testing::internal::CaptureStderr();
  s.rpc("/rpc/1000c1", call("setName", Value::array({name})));
  s.rpc("/rpc/1000c1", call("getName"));
  s.rpc("/rpc/", call("getVersion"));  // the simulated library's
  s.rpc("/rpc/1000c1/4242", call("getData"));
  const std::string logs = ::testing::internal::GetCapturedStderr();
  cnlog::configure(previous);
  s.client().Delete("/");

  EXPECT_TRUE(chronode::isValidUtf8(logs));
  for (const std::string& line : {
           // "{'args': ['" is eleven characters, so nineteen of the name follow.
           "DEBUG:RPC:Method name: setName Parameters: {'args': ['" + repeat("\xc3\xa9", 19),
           // The quote and twenty-nine characters of the name.
           "DEBUG:RPC:Result of the >>> \"" + repeat("\xc3\xa9", 29),
           std::string("DEBUG:RPC:Result >>> \"2.6.0-43-g6e22e22\""),
           std::string("DEBUG:RPC:Getting request for measurement with id '4242'"),
           std::string("DEBUG:RPC:Measurement recognised"),
       }) {
    EXPECT_NE(logs.find(line + "\n"), std::string::npos) << line << "\n--- log ---\n" << logs;
  }
}

TEST(RpcReviewUpload, JsonActionNamesThatAreNotTextsAreOtherActions) {
  RunningServer s;
  struct Case {
    std::string body;
    int status;
  };
  const Case cases[] = {
      {R"({"method": 5})", 200},
      {R"({"method": null})", 200},
      {R"({"method": ["load_configuration"]})", 200},
      // No action in the body and none in the query: nothing names one.
      {R"({"params": {}})", 400},
  };
  for (const auto& c : cases) {
    auto res = s.rpc("/upload", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.body;
    if (c.status == 200) {
      EXPECT_EQ(res->body, "") << c.body;
    }
  }
}
