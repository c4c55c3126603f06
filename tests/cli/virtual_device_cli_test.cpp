// A server on the stand-in native library (no --mock), driven as a user
// drives it: a virtual device is created, configured and replays a sample
// file, all through `ChronodeApp rpc`; the demo arrangement, and documents
// that say what a virtual device replays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app_runner.h"
#include "native_server.h"
#include "value.h"

using namespace clitest;
using chronode::Value;

namespace {

TEST(NativeLibraryServer, VirtualDeviceIsConfiguredAndReplaysASampleFile) {
  NativeServer server;
  ASSERT_TRUE(server.alive());
  // The server starts with no device at all, so whatever is seen later comes from this test's own
  // calls.
  EXPECT_EQ(server.call("/rpc/", "scanChronode"), Value::array());
  Value created = server.call("/rpc/", "createChronodeVirtual", "\"v1\"");
  EXPECT_EQ(created["cnConfiguration"]["resolution"], "Standard");

  // The device record reads every channel setting from the library.
  Value record = server.call("/rpc/v1", "getSettings");
  ASSERT_EQ(record["channels"].size(), 16u);
  EXPECT_EQ(record["channels"][0]["deadtime"], 0);
  // The array counts from 0 and the channels from 1: entry 0 is read back below as channel 1. The
  // whole record is sent back with two fields changed, and each is then asked for by its own
  // getter, so the check does not rest on the record alone.
  record["channels"][0]["deadtime"] = 2000;
  record["channels"][0]["inputDelay"] = 150;
  server.call("/rpc/v1", "setSettings", record.dump());
  EXPECT_EQ(server.call("/rpc/v1", "getDeadtime", "1"), 2000);
  EXPECT_EQ(server.call("/rpc/v1", "getInputDelay", "1"), 150);

  Value samples = server.call("/rpc/v1", "getSampleFiles");
  ASSERT_GE(samples.size(), 5u);
  std::string pairs;
  // The path stays empty when no listed sample has this name, and the assertion below then prints
  // the list instead of replaying "".
  for (const auto& s : samples)
    if (s["name"] == "photon_pairs.cntags") pairs = s["path"];
  ASSERT_FALSE(pairs.empty()) << samples.dump();
  server.call("/rpc/v1", "setReplaySpeed", "-1");
  // Arguments travel as JSON text, so dump() supplies the quotes and escapes the path needs. The
  // replay goes on after this call returns, which is why its state is polled before the count is
  // read.
  server.call("/rpc/v1", "replay", Value(pairs).dump());
  EXPECT_TRUE(eventually([&] { return server.call("/rpc/v1", "getReplayProgress")["state"] == "finished"; }));
  EXPECT_GT(server.call("/rpc/v1", "getReplayProgress")["replayed"].get<long long>(), 100000);

  // A file that is not a tag file: a clear error, and the device stays.
  AppRun bad = server.rpc("/rpc/v1", "replay", "\"/etc/hostname\"");
  EXPECT_NE((bad.out + bad.err).find("is not a Chronode time-tag file"), std::string::npos) << bad.out << bad.err;
  // Still the state of the earlier replay: the refused file has not replaced it.
  EXPECT_EQ(server.call("/rpc/v1", "getReplayProgress")["state"], "finished");
  EXPECT_TRUE(server.call("/rpc/", "deleteChronode", "\"v1\""));
}

// What a user loses when a document is refused after a replay: nothing. The
// counts of the replayed sample and the saved arrangement stay as they were.
TEST(NativeLibraryServer, ARefusedDocumentKeepsTheReplayedCounts) {
  NativeServer server;
  ASSERT_TRUE(server.alive());
  server.call("/rpc/", "createChronodeVirtual", "\"v1\"");
  std::vector<std::string> routes;
  // The number of values picks the class: four make a Correlation, while [[1, 2]] is a single
  // argument, itself a list of channels, and makes a Countrate. routes and counts keep this order,
  // so index 0 is the correlation and index 1 the count rate.
  for (const char* values : {"[1, 2, 10, 400]", "[[1, 2]]"}) {
    Value init = Value::array();
    // One init entry for each constructor argument, in order: the first value of the correlation
    // becomes {"value": 1, "args": true}. These entries are what the altered document below edits.
    for (const auto& v : Value::parse(values)) init.push_back(Value{{"value", v}, {"args", true}});
    const std::string cls = Value::parse(values).size() == 4 ? "\"Correlation\"" : "\"Countrate\"";
    Value created = server.call("/rpc/", "createMeasurement",
                                "\"v1\", " + cls + ", " + values + ", {}, " + init.dump() +
                                    R"(, [{"pyVarName": "name", "value": ""}], {}, {})");
    routes.push_back("/rpc/v1/" + created[0].get<std::string>());
  }
  // Both measurements exist before the replay starts, so they take in its tags. Data and
  // arrangement are read only after it has finished, when no more tags arrive to change them.
  server.call("/rpc/v1", "setReplaySpeed", "-1");
  server.call("/rpc/v1", "replaySample", "\"photon_pairs\"");
  ASSERT_TRUE(eventually([&] { return server.call("/rpc/v1", "getReplayProgress")["state"] == "finished"; }));
  std::vector<Value> counts;
  for (const auto& route : routes) counts.push_back(server.call(route, "getData"));
  // Without a count above zero, the comparison at the end would also pass for a device that had
  // been wiped and made anew.
  ASSERT_GT(counts[1][0].get<double>(), 0);
  const Value saved = server.call("/rpc/", "save");

  // The same arrangement with one more correlation, on a channel the device lacks.
  Value document = saved;
  Value extra = document["chronodes"][0]["measurements"][0];
  // The copied correlation has 1 as its first argument; 99 lies outside the device's channels. The
  // rest of the document is as saved, so this is the only reason to refuse it. Being appended
  // after the two saved measurements, it is reported as measurement 3, counted from 1.
  extra["init_settings"][0]["value"] = 99;
  document["chronodes"][0]["measurements"].push_back(extra);
  const fs::path file = server.home() / "refused.json";
  writeFile(file, document.dump());
  AppRun r = server.rpc("/rpc/", "load", Value(file.string()).dump());
  EXPECT_NE(r.out.find("device record 1: measurement 3: Failed initialisation of measurement 'Correlation'"),
            std::string::npos)
      << r.out << r.err;
  // The saved arrangement holds the settings and the loop below compares the data; both are
  // needed, since a device rebuilt from the same settings would match here with its counts lost.
  EXPECT_EQ(server.call("/rpc/", "save"), saved);
  for (std::size_t i = 0; i < routes.size(); ++i) EXPECT_EQ(server.call(routes[i], "getData"), counts[i]) << routes[i];
}

// The ids of the open devices, in order.
std::vector<std::string> openIds(const NativeServer& server) {
  // The scan can also list devices that are not open, so only entries with "active" equal to 1 are
  // taken, in the order the server gives them.
  std::vector<std::string> ids;
  for (const auto& d : server.call("/rpc/", "scanChronode"))
    if (d["active"] == 1) ids.push_back(d["id"]);
  return ids;
}

// The bin centre of the highest bin of a measurement's data.
long long peakAt(const NativeServer& server, const std::string& route) {
  // Data and bin centres come from two separate calls and are matched by position. The comparison
  // is strict, so the lowest of equal bins wins: counts 3, 7, 7 give bin 1. With no bins the
  // result is -1.
  Value counts = server.call(route, "getData"), index = server.call(route, "getIndex");
  size_t best = 0;
  for (size_t i = 0; i < counts.size(); ++i)
    if (counts[i].get<double>() > counts[best].get<double>()) best = i;
  return index.empty() ? -1 : index[best].get<long long>();
}

TEST(DemoArrangement, DemoModeStartsWithLoopingSamplesAndThePairPeak) {
  NativeServer server({"--demo-mode"});
  ASSERT_TRUE(server.alive());
  EXPECT_EQ(openIds(server), (std::vector<std::string>{"pairs", "lifetime", "emitter"}));
  // Only the first entry spells out std::pair; the others take their type from it.
  for (const auto& [id, sample] : {std::pair{"pairs", "photon_pairs.cntags"},
                                   {"lifetime", "fluorescence_lifetime.cntags"},
                                   {"emitter", "antibunching.cntags"}}) {
    Value progress = server.call(std::string("/rpc/") + id, "getReplayProgress");
    // A looping replay does not run out, so "running" can be checked at once without a race
    // against the end of the sample.
    EXPECT_EQ(progress["state"], "running") << id;
    EXPECT_EQ(progress["loop"], true) << id;
    EXPECT_EQ(progress["speed"], 1.0) << id;
    EXPECT_EQ(fs::path(progress["file"].get<std::string>()).filename(), sample) << id;
  }
  // Entry 0 is the device "pairs", as the order of the ids checked above guarantees. Its second
  // measurement must be the correlation, whose id completes the route.
  Value pairs = server.call("/rpc/", "scanChronode")[0]["measurements"];
  ASSERT_EQ(pairs.size(), 2u);
  ASSERT_EQ(pairs[1]["pyClassName"], "Correlation");
  const std::string correlation = "/rpc/pairs/" + pairs[1]["id"].get<std::string>();
  // Counts build up while the sample plays, so the peak is polled until it settles between 1480
  // and 1520. An empty index gives -1, which is 1501 away and simply means another try.
  EXPECT_TRUE(eventually([&] { return std::abs(peakAt(server, correlation) - 1500) <= 20; }))
      << peakAt(server, correlation);
}

// The inner block ends the first server, through its destructor, before the second one starts.
TEST(DemoArrangement, TheSameDocumentLoadsWithConfigAndTheSimulatedInstrumentStartsWithoutIt) {
  {
    NativeServer server({"--config", CHRONODE_SOURCE_DIR "/demo/arrangement.yaml"});
    ASSERT_TRUE(server.alive());
    EXPECT_EQ(openIds(server), (std::vector<std::string>{"pairs", "lifetime", "emitter"}));
    EXPECT_EQ(server.call("/rpc/lifetime", "getReplayProgress")["loop"], true);
  }
  NativeServer simulated({"--mock", "--demo-mode"});
  ASSERT_TRUE(simulated.alive());
  EXPECT_TRUE(openIds(simulated).empty());
}

// Each refused document is loaded beside an open device "kept". Afterwards the open ids must be
// exactly that one: the device "v" has not been left half made, and the existing device has not
// been dropped.
TEST(DemoArrangement, AReplayRecordOfTheWrongFormOrAnUnusableFileRefusesTheDocument) {
  NativeServer server;
  ASSERT_TRUE(server.alive());
  server.call("/rpc/", "createChronodeVirtual", "\"kept\"");
  struct Case {
    const char* replay;
    const char* message;
  };
  const Case cases[] = {
      {R"({"sample": "nothing"})", "There is no sample file named 'nothing' beside the library: its samples are"},
      {R"({"sample": "../samples/photon_pairs"})", "There is no sample file named"},
      {R"({"file": "/etc/hostname"})", "its \"replay\" file could not be used (the server's log has why)"},
      {R"({"sample": "photon_pairs", "file": "/tmp/a.cntags"})", "names neither a \"sample\" nor a \"file\", or both"},
      {R"({"sample": "photon_pairs", "speed": "fast"})", "\"speed\" is not a number"},
      {R"({"sample": "photon_pairs", "rounds": 3})", "has an unknown member \"rounds\""},
      {R"("photon_pairs")", "its \"replay\" is not a map"},
  };
  const fs::path document = server.home() / "replay.json";
  for (const auto& c : cases) {
    writeFile(
        document,
        std::string(R"({"chronodes": [{"id": "v", "isVirtual": true, "settings": {}, "channels": [{"channelNumber": 1}],
                                        "measurements": [], "replay": )") +
            c.replay + "}]}");
    AppRun r = server.rpc("/rpc/", "load", Value(document.string()).dump());
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.replay << ": " << r.out << r.err;
    EXPECT_EQ(openIds(server), std::vector<std::string>{"kept"}) << c.replay;
  }
  // The record's sample, looped from a begin, into the document's measurement.
  writeFile(document,
            R"({"chronodes": [{"id": "v", "isVirtual": true, "settings": {}, "channels": [{"channelNumber": 1}],
      "measurements": [], "replay": {"sample": "poisson", "begin": 1000000, "loop": true, "speed": 4}}]})");
  // call() itself expects status 0, so a refusal fails here. The sample is given by its bare name,
  // and the progress must show the file poisson.cntags, with the loop and speed taken from the
  // record.
  server.call("/rpc/", "load", Value(document.string()).dump());
  Value progress = server.call("/rpc/v", "getReplayProgress");
  EXPECT_EQ(progress["loop"], true);
  EXPECT_EQ(progress["speed"], 4.0);
  EXPECT_EQ(fs::path(progress["file"].get<std::string>()).filename(), "poisson.cntags");
}

}  // namespace
