// The channel entry: physical numbers, the virtual flag and label, reading
// and applying channel records.
#include <gtest/gtest.h>

#include "entry_fixture.h"

using namespace entrytest;
using ChannelEntry = EntryTest;
using chronode::Channel;
using chronode::CN_CHANNEL_NUMBER_SCHEME_ONE;
using chronode::CN_CHANNEL_NUMBER_SCHEME_ZERO;

// Under scheme one the sign marks the falling edge, so -3 has physical number 3. Under scheme zero
// falling edges follow the inputs: with 8 inputs, channel 10 is 10 - 8 = 2. A number the device
// does not have, such as 99, gives CHANNEL_UNUSED and counts as virtual.
TEST_F(ChannelEntry, ChannelPhysicalNumberVirtualTestAndLabel) {
  auto one = entry(device(8, CN_CHANNEL_NUMBER_SCHEME_ONE));
  auto zero = entry(device(8, CN_CHANNEL_NUMBER_SCHEME_ZERO));
  struct Case {
    chronode::ChronodeAll* owner;
    int number, physical;
    bool isVirtual;
    std::string name;
  };
  const std::vector<Case> cases = {
      {one.get(), 3, 3, false, "3"},
      {one.get(), -3, 3, true, "3"},
      {zero.get(), 2, 2, false, "2"},
      {zero.get(), 10, 2, true, "2"},
      {one.get(), 99, chronode::CHANNEL_UNUSED, true, std::to_string(chronode::CHANNEL_UNUSED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    Channel ch(*c.owner, c.number);
    EXPECT_EQ(ch.getPhysicalChannel(), c.physical);
    EXPECT_EQ(ch.isVirtual(), c.isVirtual);
    EXPECT_EQ(ch.name(), c.name);
    EXPECT_EQ(ch.getSettings()["virtual"], c.isVirtual);
  }
}

TEST_F(ChannelEntry, ChannelRecordReadsTheLibraryWithItsOwnNumber) {
  auto dev = device(2);
  // The values are stored under -2 alone, so a read that used the physical number 2 would miss
  // them.
  dev->state.perChannel["TriggerLevel"][-2] = 0.125;
  dev->state.perChannel["Deadtime"][-2] = 4000;
  auto e = entry(dev);
  Channel ch(*e, -2);
  lib.log->clear();
  EXPECT_EQ(ch.getSettings(), Value::parse(R"({"channelNumber": -2, "testSignal": false, "triggerLevel": 0.125,
      "deadtime": 4000, "inputDelay": 0, "eventDivider": 1, "name": "2", "virtual": true})"));
  // Five library reads, in the record's order; the number, name and virtual flag are filled in
  // without asking the device.
  EXPECT_EQ(calls(), (std::vector<std::string>{"getTestSignal(-2)", "getTriggerLevel(-2)", "getDeadtime(-2)",
                                               "getInputDelay(-2)", "getEventDivider(-2)"}));

  // One missing getter fails the whole record; no partial record comes back.
  dev->remove("getInputDelay");
  EXPECT_EQ(messageOf([&] { ch.getSettings(); }), "Chronode has no method called getInputDelay");
}

TEST_F(ChannelEntry, ChannelRecordConversionsAndPhysicalSkips) {
  auto e = entry(device(4));
  struct Case {
    const char* record;
    std::vector<std::string> writes;
  };
  // Values are converted on the way: 2000.9 is cut to 2000, the text " 4 " becomes 4, and a
  // channelNumber given as "4" still finds channel 4. Unknown keys are ignored. Writes follow the
  // order of the record, so triggerLevel goes before testSignal when it is listed first.
  const std::vector<Case> cases = {
      // Falling edge: the physical settings are skipped, the dead time is set.
      {R"({"channelNumber": -1, "triggerLevel": 0.3, "deadtime": 2000})", {"setDeadtime(-1, 2000)"}},
      {R"({"channelNumber": 1, "testSignal": true})", {"setTestSignal(1, true)"}},
      {R"({"channelNumber": 3, "deadtime": 2000.9})", {"setDeadtime(3, 2000)"}},
      {R"({"channelNumber": 3, "inputDelay": "2000", "eventDivider": " 4 "})",
       {"setInputDelay(3, 2000)", "setEventDivider(3, 4)"}},
      {R"({"channelNumber": 2, "triggerLevel": "0.25"})", {"setTriggerLevel(2, 0.25)"}},
      // The record's flag does not change which settings are skipped.
      {R"({"channelNumber": 1, "virtual": true, "triggerLevel": 0.3, "testSignal": false})",
       {"setTriggerLevel(1, 0.3)", "setTestSignal(1, false)"}},
      {R"({"channelNumber": "4", "channelNumber2": 1, "unknown": 5, "deadtime": 100})", {"setDeadtime(4, 100)"}},
  };
  for (const auto& c : cases) {
    lib.log->clear();
    Value record = Value::parse(c.record);
    e->call("setChannelSettings", {Value{{"channels", Value::array({record})}}});
    // Only the setter calls are compared, so reads made along the way do not matter.
    EXPECT_EQ(lib.log->matching("set"), c.writes) << c.record;
  }
  // The flag from the record above was stored all the same: channel 1 now reports virtual,
  // although its number is a rising edge and its physical settings were written.
  const auto& channel1 = *e->getChannelObjects()[0];
  EXPECT_EQ(channel1.virtualFlag(), true);
}

TEST_F(ChannelEntry, ChannelAppliesOnlyTheFirstMatchingRecord) {
  auto e = entry(device(4));
  // The objects are ordered 1, -1, 2, -2 and so on, which puts channel 2 at index 2 and -2 at
  // index 3. The assertion below guards that assumption.
  Channel& ch2 = *e->getChannelObjects()[2];
  ASSERT_EQ(ch2.getNumber(), 2);
  Value list = Value::parse(R"([{"channelNumber": 1, "name": "one"},
                                {"channelNumber": 2, "deadtime": 1000, "name": "start"},
                                {"channelNumber": 2, "deadtime": 9000, "name": "late"}])");
  // True means that a record for this channel was found and applied. Without one the result is
  // null, not false, as the last check shows.
  EXPECT_EQ(ch2.setSettings(list), true);
  EXPECT_EQ(calls(), (std::vector<std::string>{"setDeadtime(2, 1000)"}));
  EXPECT_EQ(ch2.getSettings()["name"], "start");

  // Every record is checked before anything is applied, even one after the match.
  list.push_back(Value{{"deadtime", 1}});
  // Drops the setDeadtime logged above, so that the empty list below proves the failed call wrote
  // nothing.
  lib.log->clear();
  EXPECT_EQ(messageOf([&] { ch2.setSettings(list); }), "We need a channelNumber to call channel setter functions!");
  EXPECT_EQ(calls(), std::vector<std::string>{});
  list.erase(list.size() - 1);
  // No record for this channel.
  EXPECT_TRUE(ch2.setSettings(Value::parse(R"([{"channelNumber": 7}])")).is_null());
}

TEST_F(ChannelEntry, ChannelRecordFailures) {
  auto e = entry(device(4));
  Channel& ch2 = *e->getChannelObjects()[2];
  EXPECT_EQ(messageOf([&] { ch2.setSettings(Value::parse(R"([{"deadtime": 1}, {"channelNumber": 2}])")); }),
            "We need a channelNumber to call channel setter functions!");

  // A value that does not convert fails the call before anything is written.
  EXPECT_THROW(ch2.setSettings(Value::parse(R"([{"channelNumber": 2, "inputDelay": 5, "deadtime": "fast"}])")),
               chronode::RuntimeError);
  EXPECT_EQ(lib.log->matching("set"), std::vector<std::string>{});

  // Conversion comes before the skip: a bad trigger level on a falling edge fails too.
  Channel& minus2 = *e->getChannelObjects()[3];
  ASSERT_EQ(minus2.getNumber(), -2);
  // The level would have been skipped for -2 anyway, but a value that cannot be converted is still
  // reported instead of being passed over silently.
  EXPECT_THROW(minus2.setSettings(Value::parse(R"([{"channelNumber": -2, "triggerLevel": "high"}])")),
               chronode::RuntimeError);

  // A library setter's own failure ends the call.
  auto dev = std::dynamic_pointer_cast<fake::FakeDevice>(e->getChronode());
  dev->on("setDeadtime",
          [](const Args&, const Value&) -> Value { throw chronode::RuntimeError("dead time out of range"); });
  // The setter's message reaches the caller unchanged, with nothing wrapped around it.
  EXPECT_EQ(messageOf([&] { ch2.setSettings(Value::parse(R"([{"channelNumber": 2, "deadtime": 1}])")); }),
            "dead time out of range");
}
