// The virtual device entry: fixed layout, its own answers where the library
// has none, its record, and status that empties the shared warning list.
#include <gtest/gtest.h>

#include "entry_fixture.h"

using namespace entrytest;
using VirtualEntry = EntryTest;

TEST_F(VirtualEntry, VirtualEntryConstructionAndLayout) {
  auto dev = device();
  // The constructor is expected to end by setting the replay speed, so the device gets an answer
  // for that call before the entry is built.
  dev->on("setReplaySpeed", [](const Args&, const Value&) { return Value(); });
  auto e = std::make_shared<ChronodeVirtualEntry>(dev, "a-long-virtual-serial");
  EXPECT_EQ(e->id(), "a-long-virtual-serial");  // not cut

  // Construction writes a deadtime of 0 to each channel in ascending order, from -8 to 8. There is
  // no channel 0, which is why the numbers are listed instead of counted through.
  std::vector<std::string> expected;
  for (int c : {-8, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8})
    expected.push_back("setDeadtime(" + std::to_string(c) + ", 0)");
  std::vector<std::string> writes = lib.log->matching("set");
  // The speed must be the last write. It is taken off the list so that the remainder can be
  // compared exactly with the sixteen deadtime writes.
  EXPECT_EQ(writes.back(), "setReplaySpeed(1)");
  writes.pop_back();
  EXPECT_EQ(writes, expected);
  // The layout is fixed in the entry, so building it must not ask the device for its channels,
  // numbering scheme, serial or configuration.
  for (const char* asked : {"getChannelList(", "getChannelNumberScheme(", "getSerial(", "getConfiguration("})
    EXPECT_EQ(count(asked), 0u) << asked;

  // Channel objects come in pairs, 1, -1, 2, -2 and so on, while getChannelList answers in
  // ascending order from -8. The two orders differ on purpose in these checks, so changing one
  // must not change the other.
  std::vector<int> numbers;
  for (const auto& ch : e->getChannelObjects()) numbers.push_back(ch->getNumber());
  EXPECT_EQ(numbers, (std::vector<int>{1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 8, -8}));
  EXPECT_EQ(e->call("getPhysicalChannels"), Value({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(e->call("getChannelList"), Value({-8, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(e->call("getChannelNumberScheme"), chronode::CN_CHANNEL_NUMBER_SCHEME_ONE);
}

// Two physical entries are made between the virtual ones. With a shared counter the second virtual
// name would end in 4, not 2. The first name has no number but keeps its trailing space.
TEST_F(VirtualEntry, VirtualNamesCountSeparately) {
  auto first = virtualEntry();
  entry();
  entry();
  auto second = virtualEntry();
  EXPECT_EQ(first->getName(), "Virtual Chronode ");
  EXPECT_EQ(second->getName(), "Virtual Chronode 2");
}

TEST_F(VirtualEntry, VirtualRecords) {
  auto e = virtualEntry();
  Value record = e->getSettings();
  // The key lists are compared in order, so moving a key within the record fails as surely as
  // dropping one.
  EXPECT_EQ(keysOf(record), (std::vector<std::string>{"id", "isVirtual", "syncedDevices", "settings", "channels",
                                                      "measurements", "software_clock"}));
  EXPECT_EQ(record["isVirtual"], true);
  EXPECT_EQ(record["syncedDevices"], Value::array());
  EXPECT_EQ(keysOf(record["settings"]),
            (std::vector<std::string>{"conditionalFilter", "normalization", "model", "name", "comments"}));
  EXPECT_EQ(record["settings"]["model"], "Chronode Virtual");
  EXPECT_EQ(record["settings"]["normalization"], true);
  EXPECT_EQ(record["settings"]["conditionalFilter"], Value::parse(R"({"trigger": [], "filtered": []})"));
  // Eight channel numbers, each with its negative, give 16 rows. The size is asserted first
  // because the loop below would pass on an empty list.
  ASSERT_EQ(record["channels"].size(), 16u);
  for (const auto& ch : record["channels"]) {
    EXPECT_EQ(ch["triggerLevel"], 0.5);
    EXPECT_EQ(ch["eventDivider"], 1);
  }
  // The trigger levels, dividers, filter and model in the record come from the entry itself, so
  // none of these reads may reach the library. The filter name has no parenthesis, so longer names
  // such as getConditionalFilterTrigger are covered too.
  EXPECT_EQ(count("getTriggerLevel("), 0u);
  EXPECT_EQ(count("getEventDivider("), 0u);
  EXPECT_EQ(count("getConditionalFilter"), 0u);
  EXPECT_EQ(count("getModel("), 0u);
}

TEST_F(VirtualEntry, VirtualAnswersOfItsOwn) {
  auto e = virtualEntry();
  struct Case {
    const char* op;
    Args args;
    Value answer;
  };
  const std::vector<Case> cases = {
      {"getPsPerClock", {}, 1000},
      {"getTriggerLevelRange", {}, Value({-2.5, 2.5})},
      {"getModel", {}, "Chronode Virtual"},
      {"getTriggerLevel", {5}, 0.5},
      {"getEventDivider", {-5}, 1},
      {"getNormalization", {}, true},
      {"getConditionalFilterTrigger", {}, Value::array()},
      {"getSyncedDevices", {}, Value::array()},
      {"getIsVirtual", {}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(e->runFunctionByName(c.op, c.args), c.answer) << c.op;
  // Checked after the whole table has run: a single answer fetched from the library would leave a
  // call here.
  EXPECT_TRUE(calls().empty());

  // No network server of its own: those names go on to the library object.
  for (const char* op : {"handleChronodeNetwork", "getChronodeNetworkState", "initDefaultChronodeNetworkState"})
    EXPECT_FALSE(e->hasOperation(op)) << op;
  EXPECT_TRUE(e->hasOperation("handleSoftwareClock"));
}

// Reading the status takes the warning out of a list that both entries share. The first read
// returns it, and after that neither the same entry nor the physical one, which existed when the
// warning was logged, sees it again.
TEST_F(VirtualEntry, VirtualStatusEmptiesTheSharedList) {
  auto physical = entry();
  auto e = virtualEntry();
  chronode::log_handler(30, "replay warning");
  EXPECT_EQ(e->call("getStatus")["lastError"], Value::parse(R"({"message": "replay warning", "level": 30})"));
  EXPECT_TRUE(e->call("getStatus")["lastError"].is_null());
  EXPECT_TRUE(physical->call("getStatus")["lastError"].is_null());
  EXPECT_TRUE(e->call("getStatus")["softwareClock"].contains("is_locked"));
}

TEST_F(VirtualEntry, VirtualRecordAppliedWithoutNetworkServer) {
  auto e = virtualEntry();
  Value record = e->getSettings();
  // The entry's own record gains an enabled server section, which the virtual entry has to pass
  // over while still applying the rest.
  record["cnn_server"] = Value::parse(R"({"connection_mode": {"value": "2"}, "exposed_channels": {"value": []},
                                          "port_number": {"value": 41101}, "enabled": true})");
  // One channel replaces the sixteen, so exactly one trigger level write is expected below.
  record["channels"] = Value::parse(R"([{"channelNumber": 1, "triggerLevel": 0.3}])");
  // Clearing here leaves only the calls made by setSettings to be counted.
  lib.log->clear();
  LogCapture logs;
  e->call("setSettings", {record});
  EXPECT_EQ(count("startServer("), 0u);
  // The server section is skipped silently: no start call and no log line about it.
  EXPECT_EQ(logs.text().find("cnn server"), std::string::npos);
  EXPECT_EQ(lib.log->matching("setTriggerLevel"), (std::vector<std::string>{"setTriggerLevel(1, 0.3)"}));
}

TEST_F(VirtualEntry, VirtualMissingSetterIsADebugLog) {
  auto dev = device();
  dev->on("setReplaySpeed", [](const Args&, const Value&) { return Value(); });
  // With the setter gone, applying a trigger level has nothing to call. The entry must log this at
  // debug level and carry on without throwing.
  dev->remove("setTriggerLevel");
  auto e = virtualEntry(dev);
  LogCapture logs;
  e->call("setChannelSettings", {Value::parse(R"({"channels": [{"channelNumber": 1, "triggerLevel": 0.3}]})")});
  // Without a library normalization setter the key has no effect.
  e->setChronodeSettings(Value::parse(R"({"settings": {"normalization": false}})"));
  // The runs of spaces belong to the expected message and must match exactly.
  EXPECT_TRUE(
      logs.has("DEBUG:ChronodeVirtualEntry:Chronode has no method  called                setTriggerLevel."
               " Check the json being sent from                Javascript too."));
  EXPECT_EQ(logs.text().find("ERROR:"), std::string::npos);
  // The level of 0.3 never reached the device, so the entry still reports 0.5 instead of
  // remembering the request.
  EXPECT_EQ(e->getChannelSettings()[0]["triggerLevel"], 0.5);
  EXPECT_EQ(e->call("getNormalization"), true);
}

TEST_F(VirtualEntry, VirtualFilterAndNormalizationFollowWhatWasApplied) {
  auto e = virtualEntry();
  // The trigger channels arrive as an object with text keys and the filtered ones as an array;
  // both reach the library as number lists, so {"1": true, "3": true} becomes [1, 3].
  e->call("setChronodeSettings", {Value::parse(R"({"settings": {"normalization": false,
      "conditionalFilter": {"trigger": {"1": true, "3": true}, "filtered": [2]}}})")});
  // The exact list also fixes the order, normalization before filter, and shows that the writes
  // made at construction are not in the log by now.
  EXPECT_EQ(lib.log->matching("set"),
            (std::vector<std::string>{"setNormalization(false)", "setConditionalFilter([1, 3], [2])"}));
  Value settings = e->call("getCNSettings");
  EXPECT_EQ(settings["normalization"], false);
  EXPECT_EQ(settings["conditionalFilter"], Value::parse(R"({"trigger": [1, 3], "filtered": [2]})"));

  // Empty lists are a real setting: the call must still reach the library, and the remembered
  // trigger [1, 3] must give way to an empty one.
  e->call("setConditionalFilter", {Value::array(), Value::array()});
  EXPECT_EQ(e->call("getConditionalFilterTrigger"), Value::array());
  EXPECT_EQ(count("setConditionalFilter([], [])"), 1u);
}
