// `ChronodeApp --config FILE server`: the document is applied before the
// server listens, and a document that cannot be read or applied stops the
// start with status 1.
#include <gtest/gtest.h>

#include "app_runner.h"
#include "server.h"
#include "test_http.h"
#include "value.h"

using namespace clitest;
using chronode::Value;

namespace {

// A virtual device record as a saved document holds it (channels and the
// clock left out: a record needs only what it changes).
std::string virtualDocument(const std::string& id, const std::string& name) {
  // Braces nest as JSON: a pair list becomes an object, while Value::array keeps the outer list an
  // array, so "channels" holds one channel object and the two empty arrays stay [] in the output.
  Value record = {{"id", id},
                  {"isVirtual", true},
                  {"syncedDevices", Value::array()},
                  {"settings", {{"name", name}, {"comments", "from the command line"}}},
                  {"channels", Value::array({{{"channelNumber", 1}, {"deadtime", 0}}})},
                  {"measurements", Value::array()}};
  // The result is JSON text even where a caller writes it to a .yaml file, so those tests also
  // need the document reader to accept JSON under that name.
  return Value{{"ChronodeVersion", {"2", "6", "0"}}, {"chronodes", Value::array({record})}}.dump();
}

// Gives an empty Value when there is no reply or the status is not 200, so an error body is never
// parsed as devices. Callers assert a size of 1 before they index the result.
Value scanOpenDevices(int port) {
  testhttp::Client c("127.0.0.1", port);
  auto res =
      c.Post("/rpc/", R"({"method": "getChronodesDict", "params": {"args": [], "kwargs": {}}})", "application/json");
  return res && res->status == 200 ? Value::parse(res->body) : Value();
}

TEST(CliConfig, TheDocumentIsAppliedBeforeTheServerListens) {
  TempHome home;
  const int port = freePort();
  writeFile(home.dir / "bench.yaml", virtualDocument("V9", "bench replay"));
  Child server({"-p", std::to_string(port), "--mock", "--config", (home.dir / "bench.yaml").string(), "server"},
               home.dir);
  ASSERT_TRUE(eventually([&] { return chronode::isRunning(port); })) << server.err();
  // Asked once, without retrying: the port already answers, so a document applied only after
  // listening began could show up here as a missing device.
  Value devices = scanOpenDevices(port);
  ASSERT_EQ(devices.size(), 1u) << devices;
  EXPECT_EQ(devices[0]["id"], "V9");
  EXPECT_EQ(devices[0]["settings"]["name"], "bench replay");
  EXPECT_EQ(runApp({"-p", std::to_string(port), "server", "-k"}, home.dir).status, 0);
  EXPECT_EQ(server.wait(), 0);
}

// With -d the started process returns while the server lives on. The scan follows its exit
// directly, with no polling, so status 0 has to mean that the server is reachable and the document
// applied.
TEST(CliConfig, TheDaemonAppliesTheDocumentToo) {
  TempHome home;
  const int port = freePort();
  writeFile(home.dir / "bench.yaml", virtualDocument("V9", "bench replay"));
  AppRun parent = runApp(
      {"-p", std::to_string(port), "--mock", "--config", (home.dir / "bench.yaml").string(), "server", "-d"}, home.dir);
  EXPECT_EQ(parent.status, 0) << parent.err;
  Value devices = scanOpenDevices(port);
  ASSERT_EQ(devices.size(), 1u) << devices;
  EXPECT_EQ(devices[0]["id"], "V9");
  EXPECT_EQ(runApp({"-p", std::to_string(port), "server", "-k"}, home.dir).status, 0);
  // The daemon is no child of this test and cannot be waited for, so its end is seen by polling
  // until the port closes.
  EXPECT_TRUE(eventually([&] { return !chronode::portIsOpen(port); }));
}

TEST(CliConfig, ADocumentThatCannotBeAppliedStopsTheStart) {
  TempHome home;
  writeFile(home.dir / "broken.yaml", "chronodes: [\n");
  writeFile(home.dir / "tagged.yaml", "chronodes: !!python/object:os.system {}\n");
  // Without --mock no device is attached: a physical record is refused.
  writeFile(home.dir / "physical.json",
            R"({"chronodes": [{"id": "1234567890", "isVirtual": false, "settings": {},
                                "channels": [{"channelNumber": 1}], "measurements": []}]})");
  // The options go between the port and --config, and the message is looked for as a part of the
  // error output.
  struct Case {
    const char* file;
    std::vector<std::string> options;
    const char* message;
  };
  const Case cases[] = {
      {"broken.yaml", {"--mock"}, "is not valid YAML or JSON"},
      {"tagged.yaml", {"--mock"}, "The tag tag:yaml.org,2002:python/object:os.system is not allowed"},
      {"physical.json", {}, "device record 1: the device '1234567890' is not attached"},
  };
  for (const auto& c : cases) {
    const int port = freePort();
    std::vector<std::string> args = {"-p", std::to_string(port)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const char* a : {"--config", "", "server"}) args.push_back(a);
    // Fills the "" placeholder, which is always second from the end. With --mock the list has six
    // entries and the path goes to index 4; without it there are five and the path goes to index
    // 3.
    args[args.size() - 2] = (home.dir / c.file).string();
    AppRun r = runApp(args, home.dir);
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.file << ": " << r.err;
    // The banner must be missing as well: status 1 alone would not show that the start stopped
    // before the server announced itself.
    EXPECT_EQ(r.out.find("Host running on"), std::string::npos) << c.file;
  }
}

}  // namespace
