// Applying a device record: checked whole before anything changes, the
// failure texts naming the field, and a refusal midway naming what was applied.
#include <gtest/gtest.h>

#include "entry_fixture.h"
#include "settings_plan.h"

using namespace entrytest;
using DeviceRecord = EntryTest;

namespace {

// The run of blanks inside the text belongs to the expected message. The tests compare whole
// strings, so closing the gap would break each comparison built from it.
const std::string kMissingKey = "You are not setting the '%s' key in the                     json or dict being sent.";

// Works on a copy, so the pattern stays reusable. The two characters of "%s" are cut out and the
// key put in their place: "channels" gives "You are not setting the 'channels' key in the ...".
std::string missingKey(const std::string& key) {
  std::string text = kMissingKey;
  return text.replace(text.find("%s"), 2, key);
}

// A full device record for a two-input device under scheme ONE.
Value deviceRecord() {
  // Parsed anew on each call, so a test may erase or overwrite fields without touching another's
  // record. The values are chosen to be recognisable in the call log: the trigger map turns into
  // [1], the server mode "2" arrives as the number 2, and the clock call lists channel, frequency
  // and averaging as (2, 10000000, 1000).
  return Value::parse(R"({
    "id": "ABCDEFGHIJ", "isVirtual": false, "syncedDevices": [], "resolution": "Standard", "measurements": [],
    "settings": {"conditionalFilter": {"trigger": {"1": true, "2": false}, "filtered": [2]},
                 "model": "ignored", "name": "Lab", "comments": "c"},
    "channels": [{"channelNumber": 1, "deadtime": 3000}],
    "software_clock": {"input_frequency": {"value": 10000000}, "averaging_periods": {"value": 1000},
                       "clock_channel": {"value": 2}, "enabled": true},
    "cnn_server": {"connection_mode": {"value": "2"}, "exposed_channels": {"value": [1]},
                   "port_number": {"value": 41101}, "enabled": true}})");
}

}  // namespace

// Pins the order in which one record reaches the library: conditional filter, channels, software
// clock, server. Name and comments are kept by the entry and cause no library write.
TEST_F(DeviceRecord, DeviceRecordAppliedInOrder) {
  auto e = entry(device(2));
  e->call("setSettings", {deviceRecord()});

  EXPECT_EQ(e->getName(), "Lab");
  EXPECT_EQ(e->getComments(), "c");
  std::vector<std::string> writes;
  // rfind with position 0 matches only at the start of the string, so this keeps calls beginning
  // with "set" or "start". Reads such as getSoftwareClockState are also logged and would otherwise
  // upset the exact comparison.
  for (const auto& c : calls())
    if (c.rfind("set", 0) == 0 || c.rfind("start", 0) == 0) writes.push_back(c);
  EXPECT_EQ(writes, (std::vector<std::string>{"setConditionalFilter([1], [2])", "setDeadtime(1, 3000)",
                                              "setSoftwareClock(2, 10000000, 1000)", "startServer(2, [1], 41101)"}));
}

TEST_F(DeviceRecord, EmptyDeviceWideSettingsStillApplyTheRest) {
  auto e = entry(device(2));
  Value record = deviceRecord();
  record["settings"] = Value::object();
  // An empty settings record is reported by the return value false, not by an exception. That is
  // why setSettings below can carry on with channels, clock and server.
  EXPECT_EQ(e->call("setChronodeSettings", {record}), false);

  e->call("setSettings", {record});
  EXPECT_EQ(e->getName(), "Chronode ");  // the first device of a fresh registry state
  EXPECT_EQ(count("setConditionalFilter("), 0u);
  EXPECT_EQ(count("setDeadtime(1, 3000)"), 1u);
  EXPECT_EQ(count("setSoftwareClock("), 1u);
  EXPECT_EQ(count("startServer("), 1u);
}

TEST_F(DeviceRecord, TopLevelNameOfOlderDocuments) {
  auto e = entry(device(2));
  Value record = deviceRecord();
  // The record now has two names, "Top" outside and "Lab" inside settings; the outer one wins.
  record["name"] = "Top";
  e->call("setChronodeSettings", {record});
  EXPECT_EQ(e->getName(), "Top");
  EXPECT_EQ(e->getComments(), "c");  // no top-level comments: the inner ones

  record["comments"] = "top comments";
  record["settings"] = nullptr;  // a null settings record still takes the top-level pair
  e->call("setChronodeSettings", {record});
  EXPECT_EQ(e->getComments(), "top comments");

  // Without a top-level name, top-level comments are not copied.
  record.erase("name");
  record["settings"] = Value{{"name", "Inner"}};
  e->call("setChronodeSettings", {record});
  EXPECT_EQ(e->getName(), "Inner");
  EXPECT_EQ(e->getComments(), "top comments");
}

// One table for several operations, each with the exact text a caller sees. An absent "channels"
// key and an empty list are told apart: the first gives the missing-key text, the second the text
// that asks for a key named 'channels'. A null value, tried through setChannelSettings, gets the
// second text as well.
TEST_F(DeviceRecord, SettingsFailuresCarryTheirTexts) {
  auto e = entry(device(2));
  Value noSettings = deviceRecord();
  noSettings.erase("settings");
  Value noChannels = deviceRecord();
  noChannels.erase("channels");
  Value emptyChannels = deviceRecord();
  emptyChannels["channels"] = Value::array();
  Value nullChannels = deviceRecord();
  nullChannels["channels"] = nullptr;
  const std::string channelsText = "The settings for the Chronode must have a key                     named 'channels'";

  struct Case {
    std::string op;
    Args args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"setSettings", {noSettings}, missingKey("settings")},
      {"setSettings", {noChannels}, missingKey("channels")},
      {"setSettings", {emptyChannels}, channelsText},
      {"setChannelSettings", {nullChannels}, channelsText},
      {"getKeyValue", {Value{{"a", 1}}, "b"}, missingKey("b")},
      {"xetterFunctionName", {"deadtime", "put"}, "Mode argument must be either 'get' or 'set'"},
      {"chronodeObjectGetter", {"frequency", 1}, "Chronode has no method called getFrequency"},
      {"getIndexesTrueValues", {5}, "Wrong data structure on hardware filter operation"},
      {"getIndexesTrueValues", {"1, 2"}, "Wrong data structure on hardware filter operation"},
  };
  // All cases share one entry, and the operation name is streamed so that a failing row can be
  // found in the output.
  for (const auto& c : cases) EXPECT_EQ(messageOf([&] { e->call(c.op, c.args); }), c.message) << c.op;
  // A map is an accepted form here, but its keys must read as channel numbers, so "x" fails. Only
  // the exception type is fixed, not the text.
  EXPECT_THROW(e->call("getIndexesTrueValues", {Value{{"x", true}}}), chronode::RuntimeError);
}

// The whole record has to be checked before the first write. Each case therefore expects three
// things besides its message: the default name, no setter in the log and no server start.
TEST_F(DeviceRecord, MalformedRecordChangesNothing) {
  // Each record is whole but for one field, found only after fields that
  // could already have been applied.
  auto with = [](const char* path, Value v) {
    Value record = deviceRecord();
    // Assigning through a JSON pointer replaces a field or creates it. "/channels/1" lies one past
    // the only channel, so it appends a second one, and the valid channel 1 still comes first. The
    // messages name a channel by its channelNumber, not its position: the appended record with
    // number 2 is "channels[2]".
    record[Value::json_pointer(path)] = std::move(v);
    return record;
  };
  struct Case {
    Value record;
    std::string message;
  };
  const std::vector<Case> cases = {
      {with("/channels", Value::array()),
       "The settings for the Chronode must have a key                     named 'channels'"},
      {with("/channels/1", Value{{"channelNumber", 2}, {"triggerLevel", "abc"}}),
       "channels[2].triggerLevel: could not convert string to float: 'abc'"},
      {with("/channels/1", Value{{"channelNumber", -1}, {"deadtime", Value::array()}}),
       "channels[-1].deadtime: int() argument must be a string, a bytes-like object or a real number, not 'list'"},
      {with("/channels/1", Value{{"channelNumber", 2}, {"testSignal", "on"}}),
       "channels[2].testSignal must be true or false, not 'on'"},
      {with("/channels/1", Value{{"channelNumber", "two"}}),
       "channels[two].channelNumber: invalid literal for int() with base 10: 'two'"},
      {with("/channels/1", Value{{"deadtime", 1}}), "We need a channelNumber to call channel setter functions!"},
      {with("/settings/comments", 5), "settings.comments must be a text, not 5"},
      {with("/settings/conditionalFilter/filtered", Value::array({1, "x"})),
       "The conditional filter's channels must be channel numbers, not 'x'"},
      {with("/software_clock/averaging_periods/value", "many"),
       "software_clock.averaging_periods must be an integer, not 'many'"},
      {with("/cnn_server/port_number/value", "41101"), "cnn_server.port_number must be an integer, not '41101'"},
      {with("/cnn_server/exposed_channels", Value{{"value", 1}}), "cnn_server.exposed_channels must be a list, not 1"},
  };
  for (const auto& c : cases) {
    // Every case gets its own entry, so an earlier refusal cannot influence the name seen here.
    auto e = entry(device(2));
    EXPECT_EQ(messageOf([&] { e->call("setSettings", {c.record}); }), c.message) << c.record.dump();
    EXPECT_EQ(e->getName(), "Chronode ");
    // The log is not cleared between cases, so a write made by any earlier record would show up
    // here too.
    EXPECT_EQ(lib.log->matching("set"), std::vector<std::string>{}) << c.message;
    EXPECT_EQ(count("startServer("), 0u);
    // Needed for the next round: the name "Chronode " belongs to the first device of a fresh
    // registry state, and a second entry in the same state would not be that first device.
    chronode::RegistryState::startFresh();
  }
}

// The negative values pass the check of the record, and it is the library that refuses them. By
// then earlier fields have been written, so the error has to list both halves, and nothing is
// rolled back.
TEST_F(DeviceRecord, RefusalMidwayKeepsWhatWasAppliedAndNamesBothParts) {
  auto dev = device(2);
  dev->on("setDeadtime", [](const Args& a, const Value&) -> Value {
    // a[0] is the channel and a[1] the value. Channel 1 with 3000 passes, channel -1 with -5 is
    // refused, which places the failure in the middle of the channel list.
    if (a[1].get<long long>() < 0) throw chronode::RuntimeError("dead time out of range");
    return a[1];
  });
  auto e = entry(dev);
  Value record = deviceRecord();
  record["channels"] = Value::parse(R"([{"channelNumber": 1, "deadtime": 3000, "inputDelay": 7},
                                         {"channelNumber": -1, "deadtime": -5, "inputDelay": 9}])");
  // A plain try block is used because the caught object's lists are examined as well as its text.
  // An exception of another type is not caught here and fails the test.
  try {
    e->call("setSettings", {record});
    FAIL() << "no failure";
  } catch (const chronode::SettingsPartlyApplied& error) {
    EXPECT_EQ(std::string(error.what()),
              "The device record was applied in part: channels[-1].deadtime was refused (dead time out of range). "
              "Applied: settings.conditionalFilter, settings.name, settings.comments, channels[1].deadtime, "
              "channels[1].inputDelay. Not applied: channels[-1].deadtime, channels[-1].inputDelay, "
              "software_clock, cnn_server.");
    // Five applied are the filter, name, comments and two fields of channel 1. Four not applied
    // are the refused dead time, the input delay after it, the clock and the server.
    EXPECT_EQ(error.applied().size(), 5u);
    EXPECT_EQ(error.notApplied().size(), 4u);
  }
  // The instrument's state is the truth: what went before the refusal stays.
  EXPECT_EQ(e->getName(), "Lab");
  // The log records attempts, so the refused setDeadtime(-1, -5) is in it although it threw. No
  // setInputDelay(-1, 9) follows, since work stops at the first refusal.
  EXPECT_EQ(lib.log->matching("set"),
            (std::vector<std::string>{"setConditionalFilter([1], [2])", "setDeadtime(1, 3000)", "setInputDelay(1, 7)",
                                      "setDeadtime(-1, -5)"}));
  EXPECT_EQ(count("startServer("), 0u);
}

// The clock and server records are optional, unlike "settings" and "channels", whose absence makes
// setSettings fail. Leaving them out gives one info line each.
TEST_F(DeviceRecord, MissingServiceRecordsAreLoggedNotFailed) {
  auto e = entry(device(2));
  Value record = deviceRecord();
  record.erase("software_clock");
  record.erase("cnn_server");
  LogCapture logs;
  EXPECT_NO_THROW(e->call("setSettings", {record}));
  EXPECT_TRUE(logs.has("INFO:ChronodeEntry:No software clock data in the configuration file"));
  EXPECT_TRUE(logs.has("INFO:ChronodeEntry:No cnn server data in the configuration file"));
}

// A null clock record differs from an absent one and from a null channel: it neither sets nor
// disables the clock, but reads the library's state into the stored record.
TEST_F(DeviceRecord, NullSoftwareClockRecordOnlyRefreshes) {
  auto dev = device(2);
  auto e = entry(dev);
  e->handleSoftwareClock(Value::parse(R"({"input_frequency": {"value": 10000000}, "averaging_periods":
      {"value": 1000}, "clock_channel": {"value": 2}, "enabled": true})"));
  // Changed after the clock was enabled, so the 3 found in the stored record at the end can only
  // come from a new read.
  dev->state.errorCounter = 3;
  Value record = deviceRecord();
  record["software_clock"] = nullptr;
  record.erase("cnn_server");
  // Drops the calls made while enabling the clock; otherwise the counts below would include that
  // first setSoftwareClock.
  lib.log->clear();
  EXPECT_NO_THROW(e->call("setSettings", {record}));
  EXPECT_EQ(count("setSoftwareClock("), 0u);
  EXPECT_EQ(count("disableSoftwareClock("), 0u);
  EXPECT_EQ(count("getSoftwareClockState("), 2u);
  EXPECT_EQ(e->getSoftwareClockState()["clock_channel"]["value"], 2);
  EXPECT_EQ(e->getSoftwareClockState()["error_counter"], 3);
}

// The filter's channels come either as a map of flags or as a plain list. From a map the keys
// marked true are taken and turned into numbers, so {"1": true, "2": false, "5": true} gives [1,
// 5]; a list is returned unchanged.
TEST_F(DeviceRecord, ConditionalFilterForms) {
  auto e = entry();
  struct Case {
    Value in, out;
  };
  const std::vector<Case> cases = {
      {Value::parse(R"({"1": true, "2": false, "5": true})"), Value({1, 5})},
      {Value::parse(R"({"5": true, "1": true})"), Value({5, 1})},  // the map's order
      {Value({3, 4}), Value({3, 4})},
      {Value::object(), Value::array()},
      {Value::array(), Value::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(e->call("getIndexesTrueValues", {c.in}), c.out) << c.in.dump();

  // The two sides may use different forms: trigger is a map here and filtered a list. The record
  // has no channels, which this operation accepts, as it applies only the device-wide part.
  e->call("setChronodeSettings", {Value::parse(R"({"settings": {"conditionalFilter":
                                   {"trigger": {"1": true, "2": false}, "filtered": [3, 4]}}})")});
  EXPECT_EQ(calls(), (std::vector<std::string>{"setConditionalFilter([1], [3, 4])"}));
}

// A library method name is built from "get" or "set" and the key with its first letter raised, so
// "triggerLevel" becomes "getTriggerLevel". The getter and setter operations then call the method
// of that name.
TEST_F(DeviceRecord, NamedGettersAndSetters) {
  auto dev = device();
  auto e = entry(dev);
  EXPECT_EQ(e->call("xetterFunctionName", {"triggerLevel", "get"}), "getTriggerLevel");
  EXPECT_EQ(e->call("xetterFunctionName", {"deadtime", "set"}), "setDeadtime");

  dev->state.condTrigger = Value::array({2});
  EXPECT_EQ(e->call("chronodeObjectGetter", {"conditionalFilterTrigger"}), Value::array({2}));
  EXPECT_EQ(e->call("chronodeObjectGetter", {"serial"}), "ABCDEFGHIJKL");
  // The list [3, 150] is spread over the method's parameters and arrives as setInputDelay(3, 150),
  // channel first.
  e->call("chronodeObjectSetter", {"inputDelay", Value({3, 150})});
  EXPECT_EQ(e->call("chronodeObjectGetter", {"inputDelay", 3}), 150);
  // Building a name calls nothing: the two xetterFunctionName requests above leave no trace in
  // this exact list.
  EXPECT_EQ(calls(), (std::vector<std::string>{"getConditionalFilterTrigger()", "getSerial()", "setInputDelay(3, 150)",
                                               "getInputDelay(3)"}));
}

// A library without one of the setters costs only that field. The error is logged, no exception
// leaves the call, and the dead time of the same channel is still written.
TEST_F(DeviceRecord, MissingLibrarySetterIsAnErrorLogAndTheCallGoesOn) {
  auto dev = device(2);
  dev->remove("setTestSignal");
  auto e = entry(dev);
  LogCapture logs;
  e->call("setChannelSettings",
          {Value::parse(R"({"channels": [{"channelNumber": 1, "testSignal": true, "deadtime": 2500}]})")});
  // The wide gaps are part of the logged text and must match blank for blank.
  EXPECT_TRUE(
      logs.has("ERROR:ChronodeEntry:Chronode has no method  called                setTestSignal."
               " Check the json being sent from                Javascript too."));
  EXPECT_EQ(lib.log->matching("set"), (std::vector<std::string>{"setDeadtime(1, 2500)"}));
}
