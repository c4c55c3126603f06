// The device entry: channel layout, names and ids, the device record, status,
// and its own operations before the library's.
#include <gtest/gtest.h>

#include "cndb.h"
#include "entry_fixture.h"
#include "measurement_entry.h"

using namespace entrytest;
using DeviceEntry = EntryTest;
using chronode::CN_CHANNEL_NUMBER_SCHEME_ONE;
using chronode::CN_CHANNEL_NUMBER_SCHEME_ZERO;

namespace {

// Keeps the order of the channel objects, so the tests can see how rising and falling edges are
// interleaved.
std::vector<int> channelNumbers(const ChronodeEntry& e) {
  std::vector<int> out;
  for (const auto& ch : e.getChannelObjects()) out.push_back(ch->getNumber());
  return out;
}

}  // namespace

TEST_F(DeviceEntry, ChannelLayoutUnderBothSchemes) {
  struct Case {
    int inputs, scheme;
    std::vector<int> entries, rising, falling, physical;
  };
  // With 4 inputs, scheme one pairs each rising edge with its negative. Scheme zero keeps plain
  // ascending order, and the falling edge of input n is n + 4, so 0 goes with 4 and 3 with 7.
  const std::vector<Case> cases = {
      {4, CN_CHANNEL_NUMBER_SCHEME_ONE, {1, -1, 2, -2, 3, -3, 4, -4}, {1, 2, 3, 4}, {-1, -2, -3, -4}, {1, 2, 3, 4}},
      {4, CN_CHANNEL_NUMBER_SCHEME_ZERO, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    auto e = entry(device(c.inputs, c.scheme));
    EXPECT_EQ(channelNumbers(*e), c.entries);
    EXPECT_EQ(e->call("getChannelsRisingEdge"), Value(c.rising));
    EXPECT_EQ(e->call("getChannelsFallingEdge"), Value(c.falling));
    EXPECT_EQ(e->call("getPhysicalChannels"), Value(c.physical));
    EXPECT_EQ(e->call("getChannelNumberScheme"), c.scheme);
  }
}

// Entries are made in pairs under scheme one. Rising channel 3 has no falling partner, so it gets
// no channel object, yet getAllChannels still reports it as the library does.
TEST_F(DeviceEntry, OddChannelLeftOverUnderSchemeOneGetsNoEntry) {
  auto dev = device(2);
  dev->state.channels = {-2, -1, 1, 2, 3};  // rising 1, 2, 3; falling -1, -2
  auto e = entry(dev);
  EXPECT_EQ(channelNumbers(*e), (std::vector<int>{1, -1, 2, -2}));
  EXPECT_EQ(e->call("getAllChannels"), Value({-2, -1, 1, 2, 3}));
}

TEST_F(DeviceEntry, NamesCountPerProcessAndPerKind) {
  auto first = entry();
  // A virtual device created in between must not use up a number: the next real one is still 2.
  virtualEntry();
  auto second = entry();
  // The first name carries no number but keeps the trailing blank, so code that compares or shows
  // names must expect it.
  EXPECT_EQ(first->getName(), "Chronode ");
  EXPECT_EQ(second->getName(), "Chronode 2");
  EXPECT_EQ(first->getComments(), "");
}

TEST_F(DeviceEntry, IdIsTheGivenSerialElseTheLibrarySerialCut) {
  auto given = std::make_shared<ChronodeEntry>(device(), "XYZ");
  EXPECT_EQ(given->id(), "XYZ");
  // A serial that was given is used as it is, and the library is not asked for its own.
  EXPECT_EQ(count("getSerial("), 0u);

  auto dev = device();
  dev->state.serial = "ABCDEFGHIJKL";
  // Empties the log just before the entry is built, so the first four calls checked below are the
  // constructor's own.
  lib.log->clear();
  auto fallback = std::make_shared<ChronodeEntry>(dev, "");
  // The library's 12 characters are cut to the first 10.
  EXPECT_EQ(fallback->id(), "ABCDEFGHIJ");
  // Configuration, then the serial, then the layout; the channels come after.
  ASSERT_GE(calls().size(), 4u);
  EXPECT_EQ(
      std::vector<std::string>(calls().begin(), calls().begin() + 4),
      (std::vector<std::string>{"getConfiguration()", "getSerial()", "getChannelNumberScheme()", "getChannelList()"}));
}

TEST_F(DeviceEntry, DeviceRecordInDocumentedOrderWithoutServiceCalls) {
  auto dev = device(2);
  dev->state.model = "Chronode Beta";
  dev->state.condTrigger = Value::array({1});
  auto e = entry(dev, "ABCDEFGHIJ");
  e->setName("Bench");
  Value record = e->getSettings();

  // Key order is part of the record's contract, so the keys are compared as a list, apart from the
  // values.
  EXPECT_EQ(keysOf(record), (std::vector<std::string>{"id", "isVirtual", "syncedDevices", "settings", "resolution",
                                                      "channels", "measurements", "software_clock", "cnn_server"}));
  EXPECT_EQ(record["id"], "ABCDEFGHIJ");
  EXPECT_EQ(record["isVirtual"], false);
  EXPECT_EQ(record["syncedDevices"], Value::array());
  EXPECT_EQ(record["settings"], Value::parse(R"({"conditionalFilter": {"trigger": [1], "filtered": []},
                                                 "model": "Chronode Beta", "name": "Bench", "comments": ""})"));
  EXPECT_EQ(keysOf(record["settings"]), (std::vector<std::string>{"conditionalFilter", "model", "name", "comments"}));
  EXPECT_EQ(record["resolution"], "Standard");
  // Two inputs give four channel records, one for each edge.
  ASSERT_EQ(record["channels"].size(), 4u);
  EXPECT_EQ(keysOf(record["channels"][0]),
            (std::vector<std::string>{"channelNumber", "testSignal", "triggerLevel", "deadtime", "inputDelay",
                                      "eventDivider", "name", "virtual"}));
  EXPECT_EQ(record["measurements"], Value::array());
  EXPECT_EQ(record["software_clock"], e->getSoftwareClockState());
  EXPECT_EQ(record["cnn_server"], e->getChronodeNetworkState());
  // The stored service records go out as they are: no clock or server call.
  for (const char* op : {"getSoftwareClockState(", "setSoftwareClock(", "startServer(", "stopServer("})
    EXPECT_EQ(count(op), 0u) << op;
}

TEST_F(DeviceEntry, SyncedDeviceRecordsCarryThePrimaryFirmware) {
  // Only S2 is given a model; S3 falls back to the fake library's default. The firmware version in
  // both records is that of the primary device S1.
  lib.models["S2"] = "Chronode Beta";
  auto e = entry(device(), "S1", {"S2", "S3"});
  db->addChronodeEntry(e);
  EXPECT_EQ(e->getSyncedDevices(), Value::parse(R"([
      {"serial": "S2", "model": "Chronode Beta", "firmware_version": "1.2.3"},
      {"serial": "S3", "model": "Chronode Alpha", "firmware_version": "1.2.3"}])"));
  EXPECT_EQ(entry()->call("getSyncedDevices"), Value::array());
}

TEST_F(DeviceEntry, MeasurementsComeFromTheRegistryOnceLinked) {
  using chronode::CNDB;
  using chronode::MeasurementEntry;
  auto mine = entry(device(), "MINE");
  auto other = entry(device(), "OTHER");
  // Puts the measurement straight into the registry's shared list, bypassing the usual creation,
  // so a test can mix owners in a known order.
  auto add = [&](std::shared_ptr<ChronodeEntry> owner, const std::string& cls) {
    auto m = std::make_shared<MeasurementEntry>(std::make_shared<fake::FakeMeasurement>(lib.log, cls), owner, cls);
    CNDB::getMeasurements().push_back(m);
    return m;
  };
  auto c1 = add(mine, "Countrate");
  add(other, "Countrate");
  auto h = add(mine, "Histogram");
  auto c2 = add(mine, "Countrate");

  // Without a registry the measurement list is just empty, whereas asking for the libraries
  // throws. Adding the entry to the registry below is what makes both work.
  EXPECT_TRUE(mine->getMeasurements().empty());  // not linked yet
  EXPECT_EQ(messageOf([&] { mine->libraries(); }), "This ChronodeEntry is not associated with any database");

  db->addChronodeEntry(mine);
  EXPECT_EQ(&mine->libraries().active(), &lib);
  // The registry's list is filtered by owner and keeps its order: the other device's Countrate
  // between c1 and h is left out.
  EXPECT_EQ(mine->getMeasurements(), (std::vector<std::shared_ptr<MeasurementEntry>>{c1, h, c2}));
  // Counts per class for this device alone: two of the three Countrate measurements are its own.
  // The keys appear in the order the classes are first met.
  EXPECT_EQ(mine->call("getCountPyClassName"), Value::parse(R"({"Countrate": 2, "Histogram": 1})"));
  EXPECT_EQ(keysOf(mine->call("getCountPyClassName")), (std::vector<std::string>{"Countrate", "Histogram"}));

  Value records = mine->getSettings()["measurements"];
  ASSERT_EQ(records.size(), 3u);
  // The read settings come from the library's measurement, the extra settings and the id from the
  // entry around it.
  EXPECT_EQ(records[1]["read_settings"], Value::parse(R"({"name": "Histogram"})"));
  EXPECT_EQ(records[1]["extra_settings"], h->getEntrySettings());
  EXPECT_EQ(records[1]["id"], h->id());
  // The list is shared through the class and outlives this test, so entries left in it could show
  // up in later ones.
  CNDB::getMeasurements().clear();
}

TEST_F(DeviceEntry, StatusReportsNewestWarningUntilCleared) {
  auto dev = device();
  dev->state.overflows = 7;
  auto e = entry(dev);

  Value status = e->call("getStatus");
  EXPECT_EQ(keysOf(status), (std::vector<std::string>{"overflows", "lastError", "softwareClock"}));
  EXPECT_EQ(status["overflows"], 7);
  EXPECT_TRUE(status["lastError"].is_null());
  EXPECT_TRUE(status["softwareClock"].contains("is_locked"));  // refreshed from the library

  chronode::log_handler(30, "first");
  chronode::log_handler(40, "newest");
  Value expected = Value::parse(R"({"message": "newest", "level": 40})");
  // Asked twice on purpose: reading the status does not take the error away, only clearErrors
  // does.
  EXPECT_EQ(e->call("getStatus")["lastError"], expected);
  EXPECT_EQ(e->call("getStatus")["lastError"], expected);
  EXPECT_TRUE(e->call("clearErrors").is_null());
  EXPECT_TRUE(e->call("getStatus")["lastError"].is_null());
}

// Fixes the order inside getStatus: last error, then clock refresh, then overflow count. A warning
// raised by the refresh shows up one call later, while an overflow raised by it is counted at
// once.
TEST_F(DeviceEntry, StatusTakesTheErrorBeforeTheRefreshAndOverflowsAfter) {
  auto dev = device();
  auto e = entry(dev);
  // Each clock read raises a warning and an overflow, as a library might while it locks.
  auto* s = &dev->state;
  dev->on("getSoftwareClockState", [s](const Args&, const Value&) {
    chronode::log_handler(30, "during refresh");
    ++s->overflows;
    return Value{{"enabled", false},
                 {"is_locked", false},
                 {"period_error", 0.0},
                 {"phase_error_estimation", 0.0},
                 {"error_counter", 0}};
  });
  Value status = e->call("getStatus");
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"getSoftwareClockState()", "getSoftwareClockState()", "getOverflows()"}));
  EXPECT_TRUE(status["lastError"].is_null());
  // One status reads the clock twice, and each read adds an overflow, so the count taken
  // afterwards is 2.
  EXPECT_EQ(status["overflows"], 2);
  // This is the warning from the first call's refresh, picked up before the second call refreshes
  // again.
  EXPECT_EQ(e->call("getStatus")["lastError"], Value::parse(R"({"message": "during refresh", "level": 30})"));
}

TEST_F(DeviceEntry, OwnOperationsFirstThenTheLibrarys) {
  auto dev = device();
  auto e = entry(dev);
  // The range depends on the model, which is looked up at each call: changing the model below
  // changes the answer of the same entry.
  EXPECT_EQ(e->runFunctionByName("getTriggerLevelRange"), Value({0, 2.5}));
  dev->state.model = "Chronode Beta";
  EXPECT_EQ(e->runFunctionByName("getTriggerLevelRange"), Value({-2.5, 2.5}));
  dev->state.model = "Chronode Gamma";
  EXPECT_EQ(e->runFunctionByName("getTriggerLevelRange"), Value({-2.5, 2.5}));

  // Not the entry's: the library's, with the same arguments.
  EXPECT_EQ(e->runFunctionByName("getModel"), "Chronode Gamma");
  EXPECT_EQ(e->runFunctionByName("getPsPerClock"), 6000);
  lib.log->clear();
  e->runFunctionByName("setTriggerLevel", {3, 0.25});
  EXPECT_EQ(calls(), (std::vector<std::string>{"setTriggerLevel(3, 0.25)"}));

  // Keyword names are the parameter names.
  e->runFunctionByName("setComments", {}, Value{{"comments", "note"}});
  EXPECT_EQ(e->getComments(), "note");
  // Keyword arguments are converted like positional ones: the text "3" becomes 3, and its inverted
  // channel is -3.
  EXPECT_EQ(e->runFunctionByName("getInvertedChannelForSettings", {}, Value{{"channelNumber", "3"}}), -3);

  // These are public to C++ callers but must stay out of reach by name, since the names a client
  // sends are looked up in the same table.
  for (const char* internal : {"libraries", "setLibraries", "getChronode", "getChannelObjects", "getMeasurements"})
    EXPECT_FALSE(e->hasOperation(internal)) << internal;
  // The error comes only after both the entry and the library turn out to lack the name.
  EXPECT_THROW(e->runFunctionByName("noSuchOperation"), chronode::FunctionNotFound);
  EXPECT_EQ(e->call("getIsVirtual"), false);
  EXPECT_EQ(e->call("getUnusedChannel"), chronode::CHANNEL_UNUSED);
  EXPECT_EQ(e->call("getChannelNumberSchemeOne"), CN_CHANNEL_NUMBER_SCHEME_ONE);
  EXPECT_EQ(e->call("getChannelNumberSchemeZero"), CN_CHANNEL_NUMBER_SCHEME_ZERO);
}

TEST_F(DeviceEntry, MeasurementSettingListLookups) {
  auto e = entry();
  Value list = Value::parse(R"([{"pyVarName": "name", "value": "Count rate "},
                                {"pyVarName": "comments", "value": ""},
                                {"pyVarName": "binwidth", "value": 10}])");
  Value extra = Value::parse(R"([{"pyVarName": "name", "value": "Mine"}, {"pyVarName": "comments", "value": "c"}])");

  // The index counts from zero, so the third setting is at 2.
  EXPECT_EQ(e->call("getSettingIndex", {"binwidth", list}), 2);
  EXPECT_EQ(e->call("getSettingByPyVarName", {"binwidth", list})["value"], 10);
  // The message names the operation that was called, so the two lookups fail with different texts.
  EXPECT_EQ(messageOf([&] {
              e->call("getSettingIndex", {"x", list});
            }),
            "Setting with PyVarName x has not been found by getSettingIndex()");
  EXPECT_EQ(messageOf([&] {
              e->call("getSettingByPyVarName", {"x", list});
            }),
            "Setting with PyVarName x has not been found by getSettingByPyVarName()");

  // Default name (blanks aside): the extra name and comments are taken.
  Value bound = e->call("bindFromExtra", {list, extra, "Countrate"});
  EXPECT_EQ(bound[0]["value"], "Mine");
  EXPECT_EQ(bound[1]["value"], "c");
  // A name of the user's own stays.
  list[0]["value"] = "My rate";
  // The list comes back unchanged as a whole: with a custom name, the extra comments are not taken
  // either, even though the list's own are empty.
  EXPECT_EQ(e->call("bindFromExtra", {list, extra, "Countrate"}), list);
}
