// Bundles on a server of the stand-in library: an arrangement with its
// recording saved as one file, everything freed, and the bundle opened again
// replays into the same data; bundles that must not open.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app_runner.h"
#include "native_server.h"
#include "value.h"

using namespace clitest;
using chronode::Value;

namespace {

// Creates a measurement as the page does; its route.
std::string createMeasurement(const NativeServer& server, const std::string& device, const std::string& cls,
                              const char* values) {
  // The values must be the text of a JSON array, since it is both parsed here and pasted into the
  // call. "[1, 2, 10, 400]" gives four entries, while "[[1, 2]]" gives one entry whose value is
  // the list [1, 2].
  Value init = Value::array();
  for (const auto& v : Value::parse(values)) init.push_back(Value{{"value", v}, {"args", true}});
  Value created = server.call("/rpc/", "createMeasurement",
                              "\"" + device + "\", \"" + cls + "\", " + values + ", {}, " + init.dump() +
                                  R"(, [{"pyVarName": "name", "value": ""}], {}, {})");
  return "/rpc/" + device + "/" + created[0].get<std::string>();
}

// The routes of a device's measurements, in order.
std::vector<std::string> measurementRoutes(const NativeServer& server, const std::string& device) {
  std::vector<std::string> routes;
  // The ids come from the server's own listing, so this also finds measurements that the test did
  // not create itself. A device that is not listed gives an empty vector.
  for (const auto& d : server.call("/rpc/", "scanChronode"))
    if (d["id"] == device)
      for (const auto& m : d["measurements"]) routes.push_back("/rpc/" + device + "/" + m["id"].get<std::string>());
  return routes;
}

// The last route is asked for getCountsTotal and the ones before it for getData, so the Countrate
// has to be the last measurement created, and the listing has to keep that order.
std::vector<Value> dataOf(const NativeServer& server, const std::vector<std::string>& routes) {
  std::vector<Value> data;
  for (const auto& route : routes)
    data.push_back(server.call(route, route == routes.back() ? "getCountsTotal" : "getData"));
  return data;
}

TEST(Bundles, ARecordedArrangementSavedFreedAndOpenedReplaysTheSameData) {
  NativeServer server;
  ASSERT_TRUE(server.alive());
  server.call("/rpc/", "createChronodeVirtual", "\"v1\"");
  // A delay on 2: recorded once, it must not be added again on opening.
  server.call("/rpc/v1", "setInputDelay", "2, 500");
  const std::vector<std::string> routes = {createMeasurement(server, "v1", "Correlation", "[1, 2, 10, 400]"),
                                           createMeasurement(server, "v1", "Countrate", "[[1, 2]]")};
  const std::string recording = (server.home() / "run.cntags").string();
  // Recording starts before the live stream does. A tag that was measured but not recorded would
  // be absent from the replay, and the final comparison would fail.
  server.call("/rpc/v1", "startRecording", Value(recording).dump());
  server.call("/rpc/v1", "startLive",
              R"([{"kind": "pairs", "channel_1": 1, "channel_2": 2, "rate": 5e4, "delay": 1000, "jitter": 20},
                   {"kind": "poisson", "channel": 1, "rate": 1e5}])");
  ASSERT_TRUE(eventually(
      [&] { return server.call("/rpc/v1", "getReplayProgress")["time"].get<long long>() > 300'000'000'000; }));
  // The source stops first, then the recording. The data is read only after both, when no new tags
  // come in, so the values can be compared later.
  server.call("/rpc/v1", "stopReplay");
  EXPECT_EQ(server.call("/rpc/v1", "stopRecording")["state"], "finished");
  const std::vector<Value> before = dataOf(server, routes);
  // before[1] is the Countrate's reply and its [1] the total of the second channel, 2. Without
  // this bound, two empty results would compare equal and the test would prove nothing.
  ASSERT_GT(before[1][1].get<long long>(), 10'000);

  const std::string bundle = (server.home() / "run.cnbundle").string();
  EXPECT_EQ(server.call("/rpc/", "saveBundle", Value(bundle).dump())["devices"], Value::array({"v1"}));
  EXPECT_EQ(server.call("/rpc/", "deleteAllChronodes", R"(["v1"])"), 0);
  // The recording may go: the bundle holds its own copy.
  fs::remove(recording);

  // The device was deleted and the recording removed, so whatever v1 shows from here on comes from
  // the bundle.
  const Value opened = server.call("/rpc/", "openBundle", Value(bundle).dump());
  EXPECT_EQ(opened["status"], "File loaded correctly") << opened.dump();
  const fs::path folder = opened["folder"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), server.home());
  // The tag file carries the bundle's own name for it, not the run.cntags it was recorded under.
  EXPECT_TRUE(fs::is_regular_file(folder / "device-1.cntags"));
  // The test calls nothing to start this replay: opening the bundle has to do it, and the data is
  // complete only once the state is finished.
  ASSERT_TRUE(eventually([&] { return server.call("/rpc/v1", "getReplayProgress")["state"] == "finished"; }, 5));
  EXPECT_EQ(server.call("/rpc/v1", "getInputDelay", "2"), 0);
  // The routes are read again from the server instead of reused, so the test does not depend on
  // the measurements keeping their ids.
  EXPECT_EQ(dataOf(server, measurementRoutes(server, "v1")), before);
}

// A bundle of the given entries, written by hand.
void writeBundle(const fs::path& file, std::uint32_t version,
                 const std::vector<std::pair<std::string, std::string>>& entries) {
  std::ofstream out(file, std::ios::binary);
  // Both helpers copy the number's bytes as they lie in memory, so the file gets the byte order of
  // the machine that runs the test.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u64 = [&](std::uint64_t v) { out.write(reinterpret_cast<const char*>(&v), 8); };
  // The header is 16 bytes: 8 of tag without a terminating null, 4 of version, 4 of entry count.
  // Each entry follows as name length, name, data length, data; {"a.cntags", "x"} takes 4 + 8 + 8
  // + 1 = 21 bytes.
  out.write("CNBUNDLE", 8);
  u32(version);
  u32(static_cast<std::uint32_t>(entries.size()));
  for (const auto& [name, data] : entries) {
    u32(static_cast<std::uint32_t>(name.size()));
    out.write(name.data(), static_cast<std::streamsize>(name.size()));
    u64(data.size());
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
}

TEST(Bundles, ANewerBundleOrOneThatReachesOutsideItsFolderIsRefusedAndNothingIsLeft) {
  NativeServer server;
  ASSERT_TRUE(server.alive());
  const std::string document = R"({"chronodes": [{"id": "v9", "isVirtual": true, "measurements": [],
                                    "replay": {"file": "../outside.cntags"}}]})";
  struct Case {
    std::uint32_t version;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* message;
  };
  // The cases are a format number that is too high, an entry name that climbs out of the folder, a
  // name used twice, and a plain entry whose document points its replay at a file outside.
  const Case cases[] = {
      {2, {{"arrangement.json", "{}"}}, "was written by a newer version of ChronodeApp (bundle format 2"},
      {1, {{"arrangement.json", "{}"}, {"../escape.cntags", "x"}}, "which is no plain file name"},
      {1, {{"arrangement.json", "{}"}, {"a.cntags", "x"}, {"a.cntags", "y"}}, "twice"},
      {1, {{"arrangement.json", document}}, "which is none of its own tag files"},
  };
  for (const auto& c : cases) {
    const fs::path file = server.home() / "bad.cnbundle";
    writeBundle(file, c.version, c.entries);
    AppRun r = server.rpc("/rpc/", "openBundle", Value(file.string()).dump());
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out << r.err;
    // The bundle file itself stays in the home and does not match; only a folder unpacked from it
    // would carry the longer name.
    for (const auto& entry : fs::directory_iterator(server.home()))
      EXPECT_EQ(entry.path().filename().string().find("bad.cnbundle.files"), std::string::npos) << entry.path();
  }
  EXPECT_FALSE(fs::exists(server.home().parent_path() / "escape.cntags"));
  // The server started without devices, so an empty listing shows that v9 of the last document was
  // not created either.
  EXPECT_TRUE(server.call("/rpc/", "scanChronode").empty());
}

}  // namespace
