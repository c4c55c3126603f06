// The RPC envelope, its three scopes and their log lines, and the upload,
// over HTTP.
#include <gtest/gtest.h>

#include "cndb.h"
#include "handlers.h"
#include "log_capture.h"
#include "mock/chronode_mock.h"
#include "server_fixture.h"

using namespace testsupport;
using chronode::Value;

namespace {
// Builds the request text by joining strings. args and kwargs must already be JSON, and method is
// not escaped, so a quote in it would break the envelope. envelope("getSerial") gives {"method":
// "getSerial", "params": {"args": [], "kwargs": {}}}.
std::string envelope(const std::string& method, const std::string& args = "[]", const std::string& kwargs = "{}") {
  return R"({"method": ")" + method + R"(", "params": {"args": )" + args + R"(, "kwargs": )" + kwargs + "}}";
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
}  // namespace

TEST(RpcPreparation, MalformedRequestsFailWithAClearBody) {
  RunningServer s;
  struct Case {
    std::string body, contentType, expectedText;
  };
  // Each case breaks one thing and names a fragment the message must contain, so a reply that
  // failed for some other reason does not pass.
  const std::vector<Case> cases = {
      {envelope("getBackEndVersion"), "", "Content-Type"},
      {envelope("getBackEndVersion"), "text/plain", "No rpc formatting received"},
      {"{not json", "application/json", "not valid JSON"},
      {"[1, 2]", "application/json", "JSON object"},
      {R"({"method": "getBackEndVersion"})", "application/json", "\"params\""},
      {R"({"params": {"args": [], "kwargs": {}}})", "application/json", "\"method\""},
      {R"({"method": 7, "params": {"args": [], "kwargs": {}}})", "application/json", "\"method\""},
      {R"({"method": "getBackEndVersion", "params": {"args": []}})", "application/json", "\"kwargs\""},
      {R"({"method": "getBackEndVersion", "params": {"kwargs": {}}})", "application/json", "\"args\""},
      {R"({"method": "getBackEndVersion", "params": {"args": {}, "kwargs": {}}})", "application/json", "\"args\""},
      {R"({"method": "getBackEndVersion", "params": {"args": [], "kwargs": []}})", "application/json", "\"kwargs\""},
      {R"({"method": "getBackEndVersion", "params": []})", "application/json", "\"params\""},
  };
  // The three paths are the module, device and measurement scopes. Neither x1 nor its measurement
  // has been created here, yet the reply is about the envelope, so the envelope is checked before
  // anything is looked up.
  for (const std::string path : {"/rpc/", "/rpc/x1", "/rpc/x1/1"}) {
    for (const auto& c : cases) {
      auto res = s.send("POST", path, c.body, c.contentType);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 500) << path << " " << c.body;
      EXPECT_EQ(res->body.rfind("500: Internal Server Error\n\n", 0), 0u) << res->body;
      EXPECT_NE(res->body.find(c.expectedText), std::string::npos) << c.body << "\n" << res->body;
    }
  }
  // The server is still serving.
  EXPECT_EQ(s.client().Put("/")->body, "I am alive");
}

TEST(RpcModuleScope, AnswersJsonAndAnErrorForUnknownNames) {
  RunningServer s;
  // Only the beginning of the content type is compared.
  auto res = s.rpc("/rpc/", envelope("getBackEndVersionList"), "application/json; charset=UTF-8");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  Value list = Value::parse(res->body);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 3u);
  for (const auto& v : list) EXPECT_TRUE(v.is_string());

  auto unknown = s.rpc("/rpc/", envelope("noSuchOperation", "[1, \"a\"]", R"({"k": null})"));
  EXPECT_EQ(unknown->status, 500);
  EXPECT_EQ(unknown->body, "500: Internal Server Error\n\nFunctionNotFound: noSuchOperation");
  // Named arguments reach the operation.
  EXPECT_EQ(s.rpc("/rpc/", envelope("chronodeExists", "[]", R"({"serial": "nothere"})"))->body, "false");
}

TEST(RpcDeviceScope, UnknownDeviceFailsUnlessItIsOpened) {
  RunningServer s;
  auto unknown = s.rpc("/rpc/1001c1", envelope("getSerial"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 500);

  // The same id that just failed is accepted by createChronode, which opens the device. It answers
  // null, and the module scope confirms the result.
  auto created = s.rpc("/rpc/1001c1", envelope("createChronode"));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 200);
  EXPECT_EQ(created->body, "null");
  EXPECT_EQ(s.rpc("/rpc/", envelope("chronodeExists", "[\"1001c1\"]"))->body, "true");

  // An operation the entry and the device lack names itself in the reply.
  auto missing = s.rpc("/rpc/1001c1", envelope("noSuchOperation"));
  EXPECT_EQ(missing->status, 500);
  EXPECT_EQ(missing->body, "500: Internal Server Error\n\nFunctionNotFound: noSuchOperation");

  // Freeing takes the device out of the registry. The registry is shared within the process, so
  // this also keeps the device out of later tests.
  EXPECT_EQ(s.rpc("/rpc/1001c1", envelope("freeChronode"))->body, "null");
  EXPECT_EQ(s.rpc("/rpc/", envelope("chronodeExists", "[\"1001c1\"]"))->body, "false");
}

TEST(RpcMeasurementScope, UnknownMeasurementIsNullWhateverTheDevice) {
  RunningServer s;
  // No device is opened here. The device scope answers 500 for an unknown device, but with a
  // measurement id in the path the reply is 200 and null, even for 'a,b'.
  for (const std::string path : {"/rpc/nodevice/99999", "/rpc/a,b/12345", "/rpc/0000c0/1"}) {
    auto res = s.rpc(path, envelope("getData"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->body, "null") << path;
  }
}

TEST(RpcLogLines, ScopesLogTheirLinesAndCutAtCharactersNotBytes) {
  // The simulated library is reset first, so that a name or device left by an earlier test cannot
  // affect the log lines.
  chronode::resetMockLibraryForTesting();
  RunningServer s;
  ASSERT_EQ(s.rpc("/rpc/1000c1", envelope("createChronode"))->status, 200);
  const std::string name = repeat("\xc3\xa9", 40);  // forty two-byte characters

  std::string logs;
  {
    // Capture starts after the device is created, so that call's lines are left out, and the text
    // is read before the capture goes out of scope. setName must precede getName, whose result
    // line has to show the new name.
    LogCapture capture;
    s.rpc("/rpc/1000c1", envelope("setName", Value::array({name}).dump()));
    s.rpc("/rpc/1000c1", envelope("getName"));
    s.rpc("/rpc/", envelope("getVersion"));  // the simulated library's
    s.rpc("/rpc/1000c1/4242", envelope("getData"));
    logs = capture.text();
  }
  s.client().Delete("/");

  EXPECT_TRUE(chronode::isValidUtf8(logs));
  // Both cut lines stop at thirty characters: 11 + 19 = 30 for the parameters and 1 + 29 = 30 for
  // the result. Each character of the name takes two bytes, so a cut at thirty bytes would leave
  // 19 bytes for the name, nine characters and half of a tenth, and the log would fail the UTF-8
  // check.
  for (const std::string& line : {
           // "{'args': ['" is eleven characters, so nineteen of the name follow.
           "DEBUG:RPC:Method name: setName Parameters: {'args': ['" + repeat("\xc3\xa9", 19),
           // The quote and twenty-nine characters of the name.
           "DEBUG:RPC:Result of the >>> \"" + repeat("\xc3\xa9", 29),
           std::string("DEBUG:RPC:Result >>> \"2.6.0-43-g6e22e22\""),
           std::string("DEBUG:RPC:Getting request for measurement with id '4242'"),
           std::string("DEBUG:RPC:Measurement recognised"),
       }) {
    // The added newline fixes where the line ends; a cut even one character later would not match.
    EXPECT_NE(logs.find(line + "\n"), std::string::npos) << line << "\n--- log ---\n" << logs;
  }
}

// --- Upload -----------------------------------------------------------------

namespace {
// query is appended to the path as it stands, so it must be empty or begin with a question mark.
testhttp::Result upload(const RunningServer& s, const std::string& query,
                        const testhttp::MultipartFormDataItems& items) {
  return s.client().Post(("/upload" + query).c_str(), items);
}
}  // namespace

TEST(Upload, ActionAndFileChecks) {
  RunningServer s;
  // No action at all.
  auto none = upload(s, "", {{"file", "{}", "doc.json", "application/json"}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 400);

  // load_configuration without a file (query argument, then form field).
  for (const auto& [query, items] : std::vector<std::pair<std::string, testhttp::MultipartFormDataItems>>{
           {"?method=load_configuration", {{"other", "x", "", ""}}},
           {"", {{"method", "load_configuration", "", ""}}},
           // A "file" field without a file name is a plain field, not a file.
           {"?method=load_configuration", {{"file", "{}", "", ""}}}}) {
    // The action may come from the query or from a form field, and both end at the same file
    // check.
    auto res = upload(s, query, items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, "File not provided");
  }
  auto jsonAction = s.rpc("/upload", R"({"method": "load_configuration"})");
  EXPECT_EQ(jsonAction->status, 400);
  EXPECT_EQ(jsonAction->body, "File not provided");

  // Another action: refused, naming it, nothing done.
  auto other = upload(s, "?method=something_else", {{"file", "{}", "doc.json", "application/json"}});
  // A file is present, so the refusal can only be about the action.
  EXPECT_EQ(other->status, 400);
  EXPECT_NE(other->body.find("Unknown action 'something_else': the actions are load_configuration and open_bundle"),
            std::string::npos)
      << other->body;
  auto otherJson = s.rpc("/upload", R"({"method": "something_else"})");
  EXPECT_EQ(otherJson->status, 400);

  // A document that is not UTF-8 fails before it reaches the registry.
  auto binary = upload(s, "?method=load_configuration", {{"file", std::string("\xff\xfe{}", 4), "doc.json", ""}});
  // The byte 0xFF never occurs in UTF-8, so the first byte already fails. This is a 500, unlike
  // the missing action and the missing file, which are 400.
  EXPECT_EQ(binary->status, 500);
  EXPECT_NE(binary->body.find("UTF-8"), std::string::npos);
}

TEST(Upload, Utf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The valid cases cover the empty string, ASCII and sequences of two, three and four bytes. The
  // rejected ones include a lead byte with nothing after it and a continuation byte with no lead.
  for (const auto& c : std::vector<Case>{{"", true},
                                         {"plain {\"a\": 1}", true},
                                         {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
                                         {"\xc3", false},
                                         {"\xc0\xaf", false},          // overlong "/"
                                         {"\xed\xa0\x80", false},      // surrogate
                                         {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
                                         {"\x80", false}}) {
    EXPECT_EQ(chronode::isValidUtf8(c.bytes), c.valid) << c.bytes;
  }
}

TEST(Upload, JsonActionNamesThatAreNotTextsAreOtherActions) {
  RunningServer s;
  struct Case {
    std::string body;
    std::string says;
  };
  // The expected texts use Python notation: null becomes None, and a string inside a list gets
  // single quotes.
  const Case cases[] = {
      {R"({"method": 5})", "Unknown action '5'"},
      {R"({"method": null})", "Unknown action 'None'"},
      {R"({"method": ["load_configuration"]})", "Unknown action '['load_configuration']'"},
      // No action in the body and none in the query: nothing names one.
      {R"({"params": {}})", "Missing argument method"},
  };
  for (const auto& c : cases) {
    auto res = s.rpc("/upload", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << c.body;
    EXPECT_NE(res->body.find(c.says), std::string::npos) << c.body << ": " << res->body;
  }
}
