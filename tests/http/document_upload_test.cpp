// Configuration documents over HTTP: what `save` returns comes back by
// upload, as JSON and as YAML, and bad uploads are answered without harm.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <vector>

#include "document_reader.h"
#include "route_table.h"
#include "server_fixture.h"
#include "upload_reader.h"

using chronode::Value;
using testsupport::RunningServer;

namespace {

Value moduleCall(const RunningServer& s, const std::string& method, const Value& args = Value::array(),
                 const Value& kwargs = Value::object()) {
  return testsupport::rpcResult(s, "/rpc/", testsupport::rpcBody(method, args, kwargs));
}

Value deviceCall(const RunningServer& s, const std::string& id, const std::string& method,
                 const Value& args = Value::array()) {
  return testsupport::rpcResult(s, "/rpc/" + id, testsupport::rpcBody(method, args));
}

testhttp::Result uploadDocument(const RunningServer& s, const std::string& text, const std::string& name = "doc.json") {
  // A document that expands to the size limit is read in well under a
  // second by the release build, in many seconds by the sanitizer build.
  testhttp::Client client = s.client();
  client.set_read_timeout(60);
  return client.Post("/upload?method=load_configuration",
                     testhttp::MultipartFormDataItems{{"file", text, name, "application/octet-stream"}});
}

// The document as YAML in block style, every text quoted.
void emitYaml(YAML::Emitter& out, const Value& v) {
  if (v.is_object()) {
    out << YAML::BeginMap;
    for (const auto& [key, member] : v.items()) {
      out << YAML::Key << key << YAML::Value;
      emitYaml(out, member);
    }
    out << YAML::EndMap;
  } else if (v.is_array()) {
    out << YAML::BeginSeq;
    for (const auto& element : v) emitYaml(out, element);
    out << YAML::EndSeq;
  } else if (v.is_string()) {
    out << YAML::DoubleQuoted << v.get<std::string>();
  } else if (v.is_boolean()) {
    out << v.get<bool>();
  } else if (v.is_number_integer()) {
    out << v.get<long long>();
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    out << (std::isnan(d) ? std::string(".nan") : std::isinf(d) ? std::string(d > 0 ? ".inf" : "-.inf") : v.dump());
  } else {
    out << YAML::Null;
  }
}

std::string yamlText(const Value& v) {
  YAML::Emitter out;
  emitYaml(out, v);
  return out.c_str();
}

// Two simulated devices with changed names and channel settings, and a
// virtual device, saved.
Value arrangeAndSave(const RunningServer& s) {
  Value scan = moduleCall(s, "scanChronode");
  std::string a = scan[0]["id"], b = scan[1]["id"];
  moduleCall(s, "createChronode", {a, "HighResA"});
  moduleCall(s, "createChronode", {b});
  moduleCall(s, "createChronodeVirtual", {"V1"});
  deviceCall(s, a, "setName", {"left bench"});
  deviceCall(s, b, "setComments", {"calibrated\nmonday"});
  deviceCall(s, "V1", "setName", {"replay"});
  Value channels = deviceCall(s, a, "getChannelSettings");
  channels[0]["triggerLevel"] = 0.25;
  deviceCall(s, a, "setChannelSettings", {{{"channels", channels}}});
  return moduleCall(s, "save");
}

class DocumentUpload : public ::testing::Test {
 protected:
  void TearDown() override { moduleCall(server, "reset"); }
  RunningServer server;
};

TEST_F(DocumentUpload, SavedDocumentsComeBackByUploadAsJsonAndYaml) {
  Value saved = arrangeAndSave(server);
  ASSERT_EQ(saved["chronodes"].size(), 3u);
  EXPECT_EQ(saved["chronodes"][0]["settings"]["name"], "left bench");
  EXPECT_EQ(saved["chronodes"][0]["resolution"], "HighResA");

  for (const auto& [text, name] : {std::pair{saved.dump(2), "doc.json"}, std::pair{yamlText(saved), "doc.yaml"}}) {
    // Something else open meanwhile: the document replaces it.
    moduleCall(server, "reset");
    moduleCall(server, "createChronodeVirtual", {"other"});
    auto res = uploadDocument(server, text, name);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->body, "");
    // A status read refreshes the software clocks: the saved document stays the same.
    for (const auto& device : saved["chronodes"]) deviceCall(server, device["id"], "getStatus");
    EXPECT_EQ(moduleCall(server, "save"), saved) << name;
  }
}

TEST_F(DocumentUpload, BadDocumentsAreAnsweredAndChangeNothing) {
  moduleCall(server, "createChronodeVirtual", {"V1"});
  std::string bomb = "a0: &a0 [\"lol\"]\n";
  for (int i = 1; i <= 9; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 9; ++k) bomb += (k ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  for (const std::string& text :
       {std::string("chronodes: ["), std::string("{\"other\": 1}"), std::string(""), bomb,
        std::string(100000, '[') + std::string(100000, ']'), std::string("chronodes: !!python/object:x {}")}) {
    auto res = uploadDocument(server, text);
    ASSERT_TRUE(res);
    // The engine refuses a body nested past its limit before the document reader sees it.
    bool refusedByEngine = res->status == 400 && res->body.find("nests deeper") != std::string::npos;
    EXPECT_TRUE(refusedByEngine || (res->status == 500 &&
                                    res->body.find("Error in the configuration file formatting") != std::string::npos))
        << res->status << " " << res->body;
  }
  Value scan = moduleCall(server, "scanChronode", {true});
  ASSERT_EQ(scan.size(), 1u);
  EXPECT_EQ(scan[0]["id"], "V1");
}

// An upload's body, in a form or plain, is taken apart and read on the
// upload reader's thread: while that thread is busy the upload waits for it,
// and the I/O thread goes on answering everyone else.
TEST_F(DocumentUpload, UploadBodiesAreReadOnTheReadersThread) {
  using namespace std::chrono_literals;
  const std::string document = R"({"chronodes": []})";
  struct Case {
    std::function<testhttp::Result()> upload;
    int status;  // once read: applied, changing nothing (200); no file (400)
  };
  const Case cases[] = {
      {[&] { return uploadDocument(server, document); }, 200},
      {[&] { return server.rpc("/upload", R"({"method": "load_configuration"})"); }, 400},
  };
  for (const auto& [upload, status] : cases) {
    std::promise<void> busy, release;
    std::shared_future<void> released = release.get_future().share();
    chronode::UploadReader::instance().post([&busy, released] {
      busy.set_value();
      released.wait_for(10s);
    });
    busy.get_future().wait();
    auto answer = std::async(std::launch::async, upload);
    EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout) << "answered without the reader";
    auto alive = server.client().Put("/");
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->body, "I am alive");
    release.set_value();
    auto res = answer.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status) << res->body;
  }
}

TEST_F(DocumentUpload, ADocumentAboveTheLimitIs413) {
  // Just above the document limit: the form fits the route, the document not.
  std::string big = "chronodes: []\n#" + std::string(chronode::DOCUMENT_SIZE_LIMIT, 'x');
  auto res = uploadDocument(server, big);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->body, "The uploaded document is larger than the limit of 16 MiB");
  // Far above it: the engine refuses before the body is read.
  res = uploadDocument(server, big + std::string(chronode::kUploadFormOverhead, 'x'));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_NE(res->body.find("larger than this route accepts"), std::string::npos) << res->body;
}

// The refusals found by use: each answered with the page's text and what was
// wrong, and the arrangement (settings, measurements and their counting)
// left as it was.
TEST_F(DocumentUpload, RefusedDocumentsLeaveTheArrangementAsItWas) {
  Value saved = arrangeAndSave(server);
  std::string a = saved["chronodes"][0]["id"], b = saved["chronodes"][1]["id"];
  Value values = Value::parse("[1, 2, 100, 50]");
  Value init = Value::array();
  for (const auto& v : values) init.push_back(Value{{"value", v}, {"args", true}});
  Value extra = Value::parse(R"([{"pyVarName": "name", "value": ""}, {"pyVarName": "comments", "value": ""}])");
  for (const std::string& device : {a, b, std::string("V1")})
    moduleCall(server, "createMeasurement",
               {device, "Histogram", values, Value::object(), init, extra, Value::object(), Value::object()});
  saved = moduleCall(server, "save");
  Value scan = moduleCall(server, "scanChronode", {true});

  struct Case {
    const char* what;
    void (*change)(Value&);
    const char* says;
  };
  const Case cases[] = {
      {"n_bins -5 on the second device",
       [](Value& d) { d["chronodes"][1]["measurements"][0]["init_settings"][3]["value"] = -5; },
       "device record 2: measurement 1: Failed initialisation of measurement 'Histogram'"},
      {"a 99 V trigger level on the second device",
       [](Value& d) {
         for (auto& channel : d["chronodes"][1]["channels"]) channel["triggerLevel"] = 99;
       },
       "device record 2: channels["},
      {"a device that is not attached", [](Value& d) { d["chronodes"][1]["id"] = "0002c9"; },
       "device record 2: the device '0002c9' is not attached"},
  };
  for (const Case& c : cases) {
    Value document = saved;
    c.change(document);
    auto res = uploadDocument(server, document.dump());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500) << c.what;
    EXPECT_NE(res->body.find("RuntimeError: Error in the configuration file formatting: "), std::string::npos)
        << c.what << ": " << res->body;
    EXPECT_NE(res->body.find(c.says), std::string::npos) << c.what << ": " << res->body;
    EXPECT_EQ(moduleCall(server, "save"), saved) << c.what;
    // The same devices with the same measurements (new ones would have new ids).
    EXPECT_EQ(moduleCall(server, "scanChronode", {true}), scan) << c.what;
  }
}

}  // namespace

// The browser's way with bundles: the arrangement downloaded as one, freed,
// and the download uploaded to open it again; what is not a bundle is
// refused and changes nothing.
TEST_F(DocumentUpload, ABundleDownloadedAndUploadedOpensTheArrangementAgain) {
  const Value saved = arrangeAndSave(server);
  auto bundle = server.client().Post("/bundle", "", "application/octet-stream");
  ASSERT_TRUE(bundle);
  ASSERT_EQ(bundle->status, 200) << bundle->body;
  EXPECT_EQ(bundle->body.substr(0, 8), "CNBUNDLE");
  EXPECT_NE(bundle->get_header_value("Content-Disposition").find("arrangement.cnbundle"), std::string::npos);
  EXPECT_EQ(server.client().Get("/bundle")->status, 405);

  moduleCall(server, "reset");
  auto refused = server.client().Post(
      "/upload?method=open_bundle",
      testhttp::MultipartFormDataItems{{"file", "{}", "doc.cnbundle", "application/octet-stream"}});
  EXPECT_EQ(refused->status, 500);
  EXPECT_NE(refused->body.find("is not a Chronode bundle"), std::string::npos) << refused->body;
  EXPECT_EQ(moduleCall(server, "save")["chronodes"].size(), 0u);

  auto opened = server.client().Post(
      "/upload?method=open_bundle",
      testhttp::MultipartFormDataItems{{"file", bundle->body, "arrangement.cnbundle", "application/octet-stream"}});
  ASSERT_EQ(opened->status, 200) << opened->body;
  EXPECT_EQ(moduleCall(server, "save"), saved);
}
