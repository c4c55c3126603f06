// A server on the stand-in native library (no --mock), driven as a user
// drives it: a virtual device is created, configured and replays a sample
// file, all through `ChronodeApp rpc`.
#include <gtest/gtest.h>

#include "app_runner.h"
#include "value.h"

using namespace clitest;
using chronode::Value;

namespace {

class NativeServer {
 public:
  NativeServer() : port_(freePort()), server_({"-p", std::to_string(port_), "server"}, home_.dir) {
    alive_ = eventually([&] { return rpc("/rpc/", "getVersion", "").status == 0; });
  }
  ~NativeServer() { runApp({"-p", std::to_string(port_), "server", "-k"}, home_.dir); }
  bool alive() const { return alive_; }

  AppRun rpc(const std::string& route, const std::string& method, const std::string& args) const {
    return runApp({"-p", std::to_string(port_), "rpc", "-u", "http://127.0.0.1:" + std::to_string(port_) + route,
                   "--method", method, "--args", args},
                  home_.dir);
  }
  Value call(const std::string& route, const std::string& method, const std::string& args = "") const {
    AppRun r = rpc(route, method, args);
    EXPECT_EQ(r.status, 0) << method << ": " << r.out << r.err;
    return Value::parse(r.out, nullptr, false);
  }

 private:
  TempHome home_;
  int port_;
  Child server_;
  bool alive_ = false;
};

TEST(NativeLibraryServer, VirtualDeviceIsConfiguredAndReplaysASampleFile) {
  NativeServer server;
  ASSERT_TRUE(server.alive());
  EXPECT_EQ(server.call("/rpc/", "scanChronode"), Value::array());
  Value created = server.call("/rpc/", "createChronodeVirtual", "\"v1\"");
  EXPECT_EQ(created["cnConfiguration"]["resolution"], "Standard");

  // The device record reads every channel setting from the library.
  Value record = server.call("/rpc/v1", "getSettings");
  ASSERT_EQ(record["channels"].size(), 16u);
  EXPECT_EQ(record["channels"][0]["deadtime"], 0);
  record["channels"][0]["deadtime"] = 2000;
  record["channels"][0]["inputDelay"] = 150;
  server.call("/rpc/v1", "setSettings", record.dump());
  EXPECT_EQ(server.call("/rpc/v1", "getDeadtime", "1"), 2000);
  EXPECT_EQ(server.call("/rpc/v1", "getInputDelay", "1"), 150);

  Value samples = server.call("/rpc/v1", "getSampleFiles");
  ASSERT_GE(samples.size(), 5u);
  std::string pairs;
  for (const auto& s : samples)
    if (s["name"] == "photon_pairs.cntags") pairs = s["path"];
  ASSERT_FALSE(pairs.empty()) << samples.dump();
  server.call("/rpc/v1", "setReplaySpeed", "-1");
  server.call("/rpc/v1", "replay", Value(pairs).dump());
  EXPECT_TRUE(eventually([&] { return server.call("/rpc/v1", "getReplayProgress")["state"] == "finished"; }));
  EXPECT_GT(server.call("/rpc/v1", "getReplayProgress")["replayed"].get<long long>(), 100000);

  // A file that is not a tag file: a clear error, and the device stays.
  AppRun bad = server.rpc("/rpc/v1", "replay", "\"/etc/hostname\"");
  EXPECT_NE((bad.out + bad.err).find("is not a Chronode time-tag file"), std::string::npos) << bad.out << bad.err;
  EXPECT_EQ(server.call("/rpc/v1", "getReplayProgress")["state"], "finished");
  EXPECT_TRUE(server.call("/rpc/", "deleteChronode", "\"v1\""));
}

}  // namespace
