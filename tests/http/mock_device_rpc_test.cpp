// Simulated devices end to end: scanned, opened, configured and freed through
// the RPC routes, with records and settings round-tripping over HTTP.
#include <gtest/gtest.h>

#include "cndb.h"
#include "mock/chronode_mock.h"
#include "record_keys.h"
#include "server_fixture.h"

using namespace testsupport;
using chronode::Value;

namespace {

using MockDeviceRpc = SimulatedServerTest;

}  // namespace

// The steps build on each other: each scan is checked against what the calls before it opened or
// freed, so they can't be reordered. All six devices start out free, listed with active 0.
TEST_F(MockDeviceRpc, ScanOpenAndFreeThroughEveryScope) {
  Value scan = post("/rpc/", call("scanChronode"));
  ASSERT_EQ(scan.size(), 6u);
  const char* serials[] = {"0000c0", "0001c0", "0002c0", "1000c1", "1001c1", "1002c1"};
  const char* models[] = {"Chronode Alpha", "Chronode Beta", "Chronode Beta",
                          "Chronode Alpha", "Chronode Beta", "Chronode Beta"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(scan[i], (Value{{"id", serials[i]}, {"model", models[i]}, {"active", 0}}));
  }

  // The second argument is the resolution to open with. The reply is the device's record, where it
  // comes back under cnConfiguration.
  Value created = post("/rpc/", call("createChronode", {"1000c1", "HighResA"}));
  EXPECT_EQ(created["id"], "1000c1");
  EXPECT_EQ(created["cnConfiguration"]["resolution"], "HighResA");
  // The device scope opens a device it does not know yet.
  EXPECT_TRUE(post("/rpc/0001c0", call("createChronode")).is_null());

  // Open devices now lead the list in the order they were opened. 1000c1 moves from index 3 to 0,
  // and 0001c0, opened second, stands at 1.
  scan = post("/rpc/", call("scanChronode"));
  ASSERT_EQ(scan.size(), 6u);
  EXPECT_EQ(scan[0]["id"], "1000c1");
  EXPECT_EQ(scan[0]["active"], 1);
  EXPECT_EQ(scan[0]["model"], "Chronode Alpha");
  EXPECT_EQ(scan[1]["id"], "0001c0");
  EXPECT_EQ(scan[1]["model"], "Chronode Beta");

  EXPECT_EQ(post("/rpc/0001c0", call("getChannelList")).size(), 16u);
  EXPECT_EQ(post("/rpc/0001c0", call("getPsPerClock")), 2250);
  // A falling edge is addressed by the negated number of its input, so the inverse of channel 5 is
  // -5.
  EXPECT_EQ(post("/rpc/1000c1", call("getInvertedChannel", {5})), -5);

  EXPECT_TRUE(post("/rpc/0001c0", call("freeChronode")).is_null());
  // A freed device goes to the end of the list, not back to the place it had in the first scan,
  // which is why back() is checked here.
  scan = post("/rpc/", call("scanChronode"));
  EXPECT_EQ(scan.back(), (Value{{"id", "0001c0"}, {"model", "Chronode Beta"}, {"active", 0}}));
  EXPECT_FALSE(post("/rpc/", call("chronodeExists", {"0001c0"})).get<bool>());
  // The route itself still matches after the free. The failure comes from looking up the serial,
  // so it must name the serial that was asked for.
  EXPECT_NE(failing("/rpc/0001c0", call("getModel")).find("Chronode with serial number '0001c0' could not be found"),
            std::string::npos);
}

// Reads a record, edits it as a client would, sends it back whole and reads it again. Some fields
// change form on the way or are skipped on purpose, so the second record is checked field by field
// and not compared with the one sent.
TEST_F(MockDeviceRpc, DeviceRecordRoundTripsThroughSetSettings) {
  post("/rpc/", call("createChronode", {"1000c1"}));
  Value record = post("/rpc/1000c1", call("getSettings"));
  // Comparing vectors checks the order of the keys as well as their names, so moving a key within
  // the record fails here too.
  EXPECT_EQ(keysOf(record), (std::vector<std::string>{"id", "isVirtual", "syncedDevices", "settings", "resolution",
                                                      "channels", "measurements", "software_clock", "cnn_server"}));
  ASSERT_EQ(record["channels"].size(), 16u);
  // The 16 entries are pairs of rising and falling edge: index 0 is channel 1, index 1 is channel
  // -1, index 2 is channel 2. The edits below use these list indexes, not channel numbers. Both
  // edges of an input are named by its plain number.
  EXPECT_EQ(record["channels"][0]["channelNumber"], 1);
  EXPECT_EQ(record["channels"][1]["channelNumber"], -1);
  EXPECT_EQ(record["channels"][1]["name"], "1");
  EXPECT_EQ(record["settings"]["model"], "Chronode Alpha");

  record["settings"]["name"] = "Bench A";
  record["settings"]["comments"] = "laser on input 1";
  // The trigger may be sent as a map from channel to flag, and is read back as the list of
  // channels whose flag is true: {"1": true, "2": false} becomes [1]. The filtered channels are
  // sent in list form already and come back unchanged.
  record["settings"]["conditionalFilter"] = {{"trigger", {{"1", true}, {"2", false}}}, {"filtered", {3, 4}}};
  record["channels"][0]["triggerLevel"] = 0.25;
  // Sent as text on purpose: the setter converts it, and the check below expects the number 9000.
  record["channels"][0]["deadtime"] = "9000";
  record["channels"][0]["name"] = "laser";
  record["channels"][1]["triggerLevel"] = 0.9;  // falling edge: physical setting, skipped
  record["channels"][1]["inputDelay"] = 120;
  record["software_clock"]["clock_channel"] = {{"value", 2}};
  record["cnn_server"]["enabled"] = true;
  record["cnn_server"]["port_number"] = {{"value", 41200}};
  EXPECT_TRUE(post("/rpc/1000c1", call("setSettings", {record})).is_null());

  Value after = post("/rpc/1000c1", call("getSettings"));
  EXPECT_EQ(after["settings"]["name"], "Bench A");
  EXPECT_EQ(after["settings"]["comments"], "laser on input 1");
  EXPECT_EQ(after["settings"]["conditionalFilter"], (Value{{"trigger", {1}}, {"filtered", {3, 4}}}));
  EXPECT_DOUBLE_EQ(after["channels"][0]["triggerLevel"].get<double>(), 0.25);
  EXPECT_EQ(after["channels"][0]["deadtime"], 9000);
  EXPECT_EQ(after["channels"][0]["name"], "laser");
  // The 0.9 sent for the falling edge is dropped without an error and the level stays at 0.5,
  // while the inputDelay of the same entry is applied. Skipping is per field, not per entry.
  EXPECT_DOUBLE_EQ(after["channels"][1]["triggerLevel"].get<double>(), 0.5);
  EXPECT_EQ(after["channels"][1]["inputDelay"], 120);
  EXPECT_EQ(after["software_clock"]["clock_channel"]["value"], 2);
  // The test never sets this flag. It must read true once the record has named a clock channel.
  EXPECT_EQ(after["software_clock"]["enabled"], true);
  // The record keeps the clock as set; the library's live readings are the status's.
  EXPECT_FALSE(after["software_clock"].contains("period_error"));
  EXPECT_EQ(after["cnn_server"], record["cnn_server"]);

  Value status = post("/rpc/1000c1", call("getStatus"));
  EXPECT_EQ(keysOf(status), (std::vector<std::string>{"overflows", "lastError", "softwareClock"}));
  // These live readings exist because setSettings above started the software clock on channel 2.
  // The period error is reported as a text, not as a number.
  EXPECT_TRUE(status["softwareClock"]["is_locked"].get<bool>());
  EXPECT_TRUE(status["softwareClock"]["period_error"].is_string());

  // A second start of the same network server settings changes nothing;
  // disabling stops it, and starting again then works.
  Value server = after["cnn_server"];
  EXPECT_EQ(post("/rpc/1000c1", call("handleChronodeNetwork", {server})), server);
  server["enabled"] = false;
  post("/rpc/1000c1", call("handleChronodeNetwork", {server}));
  server["enabled"] = true;
  EXPECT_EQ(post("/rpc/1000c1", call("handleChronodeNetwork", {server})), server);
}

// Each case sends one bad call to the same open device, so a failure that closed or damaged it
// would show in the cases after it or in the two checks at the end.
TEST_F(MockDeviceRpc, FailuresCarryTheSystemTextAndChangeNothing) {
  post("/rpc/", call("createChronode", {"0000c0"}));
  // Each pair is a request body and a fragment its error reply must contain. The runs of blanks
  // inside two of the texts are matched literally, so tidying them up breaks the test.
  const std::pair<std::string, std::string> cases[] = {
      {call("setSettings", {Value::object()}),
       "You are not setting the 'settings' key in the                     json or dict being sent."},
      {call("setChannelSettings", {Value{{"channels", Value::array()}}}),
       "The settings for the Chronode must have a key                     named 'channels'"},
      {call("setChronodeSettings", {Value{{"settings", {{"conditionalFilter", {{"trigger", 5}, {"filtered", {}}}}}}}}),
       "Wrong data structure on hardware filter operation"},
      {call("xetterFunctionName", {"deadtime", "put"}), "Mode argument must be either 'get' or 'set'"},
      {call("getTriggerLevel", {99}), "Channel 99 was not found!!"},
      {call("getInvertedChannel"), "missing required argument: 'channelNumber'"},
      {call("getSettings", {1}), "takes 0 positional arguments but 1 was given"},
      {call("noSuchOperation"), "noSuchOperation"},
  };
  for (const auto& [body, text] : cases) {
    std::string reply = failing("/rpc/0000c0", body);
    EXPECT_NE(reply.find(text), std::string::npos) << body << "\n" << reply;
  }
  // Still open, still answering.
  EXPECT_EQ(post("/rpc/0000c0", call("getModel")), "Chronode Alpha");
  // With true, the scan leaves out devices that are not open: one entry here, against six from a
  // plain scan.
  EXPECT_EQ(post("/rpc/", call("scanChronode", {true})).size(), 1u);
}

// A virtual device has no hardware behind it, so its record lacks the keys that describe some, and
// the test checks for their absence as well as for the values it does report.
TEST_F(MockDeviceRpc, VirtualDevicesOpenAndReportTheirOwnRecord) {
  Value created = post("/rpc/", call("createChronodeVirtual", {"virt1"}));
  EXPECT_TRUE(created.contains("cnConfiguration"));
  // Unlike the reply of createChronode, this one has no id, so the caller has to keep the serial
  // it passed in.
  EXPECT_FALSE(created.contains("id"));
  Value record = post("/rpc/virt1", call("getSettings"));
  EXPECT_EQ(record["id"], "virt1");
  EXPECT_EQ(record["isVirtual"], true);
  EXPECT_FALSE(record.contains("resolution"));
  EXPECT_FALSE(record.contains("cnn_server"));
  EXPECT_EQ(record["settings"]["model"], "Chronode Virtual");
  // The virtual device counts 1000 ps per clock where the simulated Beta above counts 2250, so the
  // value has to come from the device and can't be a shared constant.
  EXPECT_EQ(post("/rpc/virt1", call("getPsPerClock")), 1000);
  EXPECT_TRUE(post("/rpc/virt1", call("freeChronode")).is_null());
  // A virtual device's serial never shows up as an attached device.
  EXPECT_EQ(post("/rpc/", call("scanChronode")).size(), 6u);
}

// What a careless or hostile client sends: refused whole, never wrapped,
// never half-applied unless the instrument itself refuses midway.
TEST_F(MockDeviceRpc, IntegersThatDoNotFitAreRefusedNotWrapped) {
  post("/rpc/", call("createChronode", {"1001c1"}));
  // The numbers are chosen so that cutting them down would give a usable value. 4294967297 is 2^32
  // + 1 and would become channel 1, 4294967298 would become 2, and 18446744073709551615 is 2^64 -
  // 1, which reads as -1 in a signed 64-bit integer. An empty text marks the case that has to
  // succeed without any effect.
  const std::pair<std::string, std::string> cases[] = {
      {call("setTriggerLevel", Value::array({4294967297LL, 2.0})),
       "setTriggerLevel() argument 'channel' must be an integer from -2147483648 to 2147483647, not 4294967297"},
      {call("setEventDivider", Value::array({1, 4294967298LL})),
       "setEventDivider() argument 'divider' must be an integer from -2147483648 to 2147483647, not 4294967298"},
      {call("setDeadtime", Value::array({1, 18446744073709551615ULL})),
       "setDeadtime() argument 'deadtime' must be an integer from -9223372036854775808 to 9223372036854775807"},
      {call("setChannelSettings", {Value::parse(R"({"channels": [{"channelNumber": 4294967298, "deadtime": 7000}]})")}),
       ""},
  };
  for (const auto& [body, text] : cases) {
    // Uses the raw request, since the table holds both accepted and refused calls and the status
    // itself is checked.
    auto res = s.rpc("/rpc/1001c1", body);
    ASSERT_TRUE(res);
    if (text.empty()) {
      EXPECT_EQ(res->status, 200) << body;  // a record for no channel of the device changes nothing
    } else {
      EXPECT_EQ(res->status, 500) << body;
      EXPECT_NE(res->body.find(text), std::string::npos) << body << "\n" << res->body;
    }
  }
  // Channels 1 and 2 are the ones the shortened numbers would have hit. Their level, divider and
  // dead time must still be the defaults, so neither the 2.0 V nor the dead time of 7000 got
  // through.
  for (int channel : {1, 2}) {
    EXPECT_EQ(post("/rpc/1001c1", call("getTriggerLevel", {channel})), 0.5);
    EXPECT_EQ(post("/rpc/1001c1", call("getEventDivider", {channel})), 1);
    EXPECT_EQ(post("/rpc/1001c1", call("getDeadtime", {channel})), 2250);
  }
  // The same range check covers functions of the module, not just those of a device.
  EXPECT_NE(failing("/rpc/", call("handleUsageStatistics", {4294967297LL}))
                .find("handleUsageStatistics() argument 'changeStatus' must be an integer from -2147483648"),
            std::string::npos);
}

// A record can fail in two ways. A value that can't be converted is found before anything is
// applied, so the device stays as it was. A value the instrument refuses is met midway, and then
// the earlier settings stay in force.
TEST_F(MockDeviceRpc, MalformedRecordChangesNothingAndARefusalNamesWhatWasApplied) {
  post("/rpc/", call("createChronode", {"1001c1"}));
  Value record = post("/rpc/1001c1", call("getSettings"));
  // Taken as a copy, because the next line overwrites the name inside the record.
  const Value name = record["settings"]["name"];
  record["settings"]["name"] = "Renamed";
  // This valid change comes before the bad one in the list. That it is still 0.5 afterwards shows
  // the whole record is checked before the first setting is applied.
  record["channels"][0]["triggerLevel"] = 0.3;    // channel 1
  record["channels"][2]["triggerLevel"] = "abc";  // channel 2
  // The path in the message counts list entries from zero, so channels[2] stands for channel 2 by
  // its place in the list and not by its number.
  EXPECT_NE(failing("/rpc/1001c1", call("setSettings", {record}))
                .find("channels[2].triggerLevel: could not convert string to float: 'abc'"),
            std::string::npos);
  Value after = post("/rpc/1001c1", call("getSettings"));
  EXPECT_EQ(after["settings"]["name"], name);
  EXPECT_EQ(after["channels"][0]["triggerLevel"], 0.5);

  // The instrument refuses a level out of its range: what came before stays,
  // and the reply says what was applied and what was not.
  record["channels"][2]["triggerLevel"] = 7;
  std::string reply = failing("/rpc/1001c1", call("setSettings", {record}));
  EXPECT_NE(reply.find("The device record was applied in part: channels[2].triggerLevel was refused (Trigger level "
                       "7.0 V refused on channel 2: the Chronode Beta accepts -2.5 to 2.5 V). Applied: "
                       "settings.conditionalFilter, settings.name, settings.comments, channels[1].testSignal, "
                       "channels[1].triggerLevel,"),
            std::string::npos)
      << reply;
  // The refused field opens this list, followed by everything that would have come after it.
  // Together with the applied list this fixes the order of work: device settings, channels,
  // software clock, network server.
  EXPECT_NE(reply.find("Not applied: channels[2].triggerLevel, channels[2].deadtime,"), std::string::npos);
  EXPECT_NE(reply.find(", software_clock, cnn_server."), std::string::npos);
  after = post("/rpc/1001c1", call("getSettings"));
  EXPECT_EQ(after["settings"]["name"], "Renamed");
  EXPECT_DOUBLE_EQ(after["channels"][0]["triggerLevel"].get<double>(), 0.3);
  EXPECT_EQ(after["channels"][2]["triggerLevel"], 0.5);
}

TEST_F(MockDeviceRpc, AnIdInAUrlOrAnArgumentNamesExactlyOneDevice) {
  post("/rpc/", call("createChronode", {"1000c1"}));
  post("/rpc/", call("createChronodeVirtual", {"v1"}));
  post("/rpc/", call("createChronodeVirtual", {"v10"}));
  // Freeing v1 while v10 stays open leaves an id that is no longer valid but is the beginning of
  // one that is. A lookup by partial text would now reach v10.
  post("/rpc/v1", call("freeChronode"));
  // Both names are read before the refused calls, to be compared with afterwards.
  const Value v10Name = post("/rpc/v10", call("getName")), c1Name = post("/rpc/1000c1", call("getName"));
  struct Case {
    std::string path, method;
    Value args;
  };
  // Parts of open ids, and the id just freed whose text begins v10.
  const Case cases[] = {
      {"/rpc/v1", "freeChronode", Value::array()},
      {"/rpc/c1", "freeChronode", Value::array()},
      {"/rpc/c1", "getModel", Value::array()},
      {"/rpc/1000", "setName", Value::array({"other"})},
      {"/rpc/", "deleteChronode", Value::array({"v1"})},
      {"/rpc/", "removeChronodeEntry", Value::array({"c1"})},
      {"/rpc/", "runChronodeFunction", Value::array({"c1", "freeChronode"})},
      {"/rpc/", "createMeasurement", Value::parse(R"(["v", "Countrate", [[1]], {}, [], [], {}, {}])")},
  };
  for (const auto& c : cases) {
    std::string reply = failing(c.path, call(c.method, c.args));
    EXPECT_NE(reply.find("could not be found"), std::string::npos) << c.path << " " << c.method << ": " << reply;
  }
  // The two left are 1000c1 and v10, so open virtual devices count in this form of the scan.
  EXPECT_EQ(post("/rpc/", call("scanChronode", {true})).size(), 2u);  // nothing was freed
  EXPECT_EQ(post("/rpc/v10", call("getName")), v10Name);
  EXPECT_EQ(post("/rpc/1000c1", call("getName")), c1Name);
  EXPECT_TRUE(post("/rpc/", call("measurementExists", {"x"})) == false);
}

// Measurement ids are looked up across devices, so the route has to check as well that the device
// in the path owns the measurement.
TEST_F(MockDeviceRpc, AMeasurementRouteReachesOnlyTheDeviceItNames) {
  post("/rpc/", call("createChronode", {"1000c1"}));
  post("/rpc/", call("createChronode", {"1001c1"}));
  Value created =
      post("/rpc/", call("createMeasurement", Value::parse(R"(["1000c1", "Countrate", [[1]], {}, [], [], {}, {}])")));
  // The reply is a list with the id of the new measurement first, which then serves as the last
  // part of the route.
  const std::string id = created[0].get<std::string>();
  EXPECT_EQ(post("/rpc/1000c1/" + id, call("getPyClassName")), "Countrate");
  // Another open device, a part of the owner's id and a name that was never opened: all three get
  // the same message, so a device that isn't open is not reported differently.
  for (const std::string device : {"1001c1", "c1", "nodevice"}) {
    std::string reply = failing("/rpc/" + device + "/" + id, call("stop"));
    EXPECT_NE(reply.find("Measurement " + id + " does not belong to Chronode '" + device + "'"), std::string::npos)
        << reply;
  }
  EXPECT_EQ(post("/rpc/1000c1/" + id, call("isRunning")), true);      // the refused stop did not run
  EXPECT_TRUE(post("/rpc/1001c1/12345", call("getData")).is_null());  // an unknown id is still null
}

// freeChronode exists under a device's route but not under the module's. It must be refused there
// just like a made-up name, even though its argument is the serial of an open device.
TEST_F(MockDeviceRpc, UnknownModuleMethodsAreErrorsNamingThem) {
  post("/rpc/", call("createChronode", {"1000c1"}));
  for (const char* method : {"freeChronode", "noSuchOperation"}) {
    auto res = s.rpc("/rpc/", call(method, {"1000c1"}));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500) << method;
    EXPECT_NE(res->body.find(std::string("FunctionNotFound: ") + method), std::string::npos) << res->body;
  }
  // The refused freeChronode must not have closed the device.
  EXPECT_TRUE(post("/rpc/", call("chronodeExists", {"1000c1"})).get<bool>());
}

// Dropping the entry has to close the device too. Otherwise it would stay in use and could not be
// opened a second time, which the last steps try.
TEST_F(MockDeviceRpc, RemovingAnEntryByNameReleasesItsDevice) {
  post("/rpc/", call("createChronode", {"0000c0"}));
  EXPECT_EQ(post("/rpc/", call("removeChronodeEntry", {"0000c0"})), true);
  EXPECT_FALSE(post("/rpc/", call("chronodeExists", {"0000c0"})).get<bool>());
  Value scan = post("/rpc/", call("scanChronode"));
  EXPECT_EQ(scan.back(), (Value{{"id", "0000c0"}, {"model", "Chronode Alpha"}, {"active", 0}}));
  // Released, so it opens again.
  EXPECT_EQ(post("/rpc/", call("createChronode", {"0000c0"}))["id"], "0000c0");
  // A serial no scan lists (a null one arrives as "None") opens nothing.
  EXPECT_NE(failing("/rpc/", call("createChronode", {nullptr})).find("Could not open Chronode with None serial number"),
            std::string::npos);
}
