// The simulated device: channel pairs and settings with their limits, the
// device-wide settings, overflows and tag reads, the software clock, the
// network server, and virtual devices.
#include "mock/mock_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "errors.h"
#include "failure_text.h"
#include "mock/mock_random.h"
#include "simulated_library_fixture.h"

using chronode::Args;
using chronode::CHANNEL_UNUSED;
using chronode::Resolution;
using chronode::Value;

namespace {

// Devices are driven by name, as the registry drives them.
class MockDevice : public SimulatedLibraryTest {
 protected:
  // The serial must be in the scan list and not yet open, so a test can open each serial once
  // unless it frees the device.
  std::shared_ptr<chronode::Device> open(const std::string& serial) {
    return lib.createChronode(serial, Resolution::Standard);
  }

  // Gives the error text of a call by name, for tests that pin the exact wording rather than just
  // the exception type.
  static std::string failure(chronode::Device& device, const std::string& name, const Args& args) {
    return messageOf([&] { device.call(name, args); });
  }
};

TEST_F(MockDevice, InvertedChannelPairsTheEdgesOfOneInput) {
  struct Case {
    const char* serial;
    int channel, inverted;
  };
  // Serials ending in 1 number the inputs from one and negate the channel for the other edge, so 0
  // is no channel. Those ending in 0 put the second edge half the channel count higher: with 16
  // channels 3 pairs with 3 + 8 = 11, and with 36 channels 17 pairs with 17 + 18 = 35 and 18 leads
  // back to 0.
  const Case cases[] = {
      {"1002c1", 5, -5},  {"1002c1", -18, 18}, {"1002c1", 19, CHANNEL_UNUSED}, {"1002c1", 0, CHANNEL_UNUSED},
      {"0000c0", 3, 11},  {"0000c0", 11, 3},   {"0000c0", 16, CHANNEL_UNUSED}, {"0000c0", -1, CHANNEL_UNUSED},
      {"0002c0", 17, 35}, {"0002c0", 18, 0},
  };
  // Several cases share a serial, and a serial that is open cannot be opened again, so each device
  // is kept for reuse.
  std::map<std::string, std::shared_ptr<chronode::Device>> devices;
  for (const auto& c : cases) {
    // The map inserts a null pointer for a serial seen for the first time, which is what makes the
    // next line open it exactly once.
    auto& device = devices[c.serial];
    if (!device) device = open(c.serial);
    EXPECT_EQ(device->call("getInvertedChannel", {c.channel}), c.inverted) << c.serial << " " << c.channel;
  }
}

TEST_F(MockDevice, ChannelsStartWithTheirDefaultsAndKeepWhatIsSet) {
  auto alpha = open("0000c0");
  // Looping over the device's own channel list covers both edges of every input. The 6000 is one
  // clock period of this model in picoseconds.
  for (int channel : alpha->call("getChannelList").get<std::vector<int>>()) {
    SCOPED_TRACE(channel);
    EXPECT_EQ(alpha->call("getDeadtime", {channel}), 6000);
    EXPECT_EQ(alpha->call("getTriggerLevel", {channel}), 0.5);
    EXPECT_EQ(alpha->call("getEventDivider", {channel}), 1);
    EXPECT_EQ(alpha->call("getInputDelay", {channel}), 0);
    EXPECT_EQ(alpha->call("getTestSignal", {channel}), false);
  }

  alpha->call("setEventDivider", {1, 4});
  EXPECT_EQ(alpha->call("getEventDivider", {1}), 4);
  // The parameter names are part of the interface: callers may pass values by name.
  alpha->call("setTestSignal", {}, {{"channel", 1}, {"enabled", true}});
  alpha->call("setTriggerLevel", {}, {{"channel", 1}, {"voltage", 0.25}});
  alpha->call("setInputDelay", {}, {{"channel", 1}, {"delay", 1500}});
  // This setter answers with the dead time in force. 8000 lies above the 6000 minimum, so it comes
  // back unchanged.
  EXPECT_EQ(alpha->call("setDeadtime", {}, {{"channel", 1}, {"deadtime", 8000}}), 8000);
  EXPECT_EQ(alpha->call("getTestSignal", {1}), true);
  EXPECT_EQ(alpha->call("getTriggerLevel", {1}), 0.25);
  EXPECT_EQ(alpha->call("getInputDelay", {1}), 1500);
  EXPECT_EQ(alpha->call("getDeadtime", {1}), 8000);
  // Settings live per channel: the falling edge of the same input is untouched.
  EXPECT_EQ(alpha->call("getDeadtime", {9}), 6000);
  // Channel 9 is the other edge of channel 1, eight places higher on this device of 16 channels.
  EXPECT_EQ(alpha->call("getEventDivider", {9}), 1);

  // The attribute interface reads and writes the same fields.
  EXPECT_EQ(alpha->call("channelGetter", {1, "deadTime"}), 8000);
  // The attribute setter answers true, not the stored value, so the value has to be read back.
  EXPECT_EQ(alpha->call("channelSetter", {2, "triggerLevel", 1.25}), true);
  EXPECT_EQ(alpha->call("getTriggerLevel", {2}), 1.25);
  EXPECT_EQ(alpha->call("channelGetter", {2, "channelNumber"}), 2);
}

TEST_F(MockDevice, UnknownChannelFailsEveryPerChannelOperationWithItsText) {
  auto device = open("1001c1");
  // Serial 1001c1 numbers its channels from one, so 0 does not exist. The other arguments would be
  // accepted on a real channel, which leaves the channel lookup as the only reason to fail.
  const std::pair<const char*, Args> calls[] = {
      {"getTestSignal", {0}},
      {"setTestSignal", {0, true}},
      {"getTriggerLevel", {0}},
      {"setTriggerLevel", {0, 0.1}},
      {"getInputDelay", {0}},
      {"setInputDelay", {0, 10}},
      {"getDeadtime", {0}},
      {"setDeadtime", {0, 10}},
      {"getEventDivider", {0}},
      {"setEventDivider", {0, 2}},
      {"channelGetter", {0, "deadTime"}},
      {"channelSetter", {0, "deadTime", 1}},
      {"setSoftwareClock", {0, 1e7, 1000}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(failure(*device, name, args), "Channel 0 was not found!!") << name;

  auto* mock = dynamic_cast<chronode::MockDevice*>(device.get());
  // Stops the test here if the cast failed, because the lines below dereference the pointer.
  ASSERT_NE(mock, nullptr);
  // Eight inputs numbered from one end at 8 and -8, so 9 is the first number past the range.
  EXPECT_THROW(mock->getChannelObject(9), chronode::RuntimeError);
  EXPECT_EQ(mock->getChannelObject(-8).channelNumber, -8);
}

TEST_F(MockDevice, ChannelAttributesRefuseUnknownNamesFixedFieldsAndWrongKinds) {
  auto device = open("0000c0");
  EXPECT_THROW(device->call("channelGetter", {1, "colour"}), chronode::RuntimeError);
  EXPECT_THROW(device->call("channelSetter", {1, "colour", 1}), chronode::RuntimeError);
  // channelNumber and tags can be read through channelGetter, but writing them is refused just
  // like an unknown name.
  EXPECT_THROW(device->call("channelSetter", {1, "channelNumber", 5}), chronode::RuntimeError);
  EXPECT_THROW(device->call("channelSetter", {1, "tags", Value::array()}), chronode::RuntimeError);
  // A value of the wrong kind raises ArgumentError, unlike the RuntimeError for a bad name. The
  // divider 2.5 is refused as well, not cut down to 2.
  EXPECT_THROW(device->call("channelSetter", {1, "deadTime", "lots"}), chronode::ArgumentError);
  EXPECT_THROW(device->call("setEventDivider", {1, 2.5}), chronode::ArgumentError);
  // The refused writes changed nothing.
  EXPECT_EQ(device->call("channelGetter", {1, "channelNumber"}), 1);
  EXPECT_EQ(device->call("getDeadtime", {1}), 6000);
  EXPECT_EQ(device->call("getEventDivider", {1}), 1);
}

TEST_F(MockDevice, ChannelSettingsKeepTheirLimitsAndSayHow) {
  auto alpha = open("0000c0"), beta = open("1001c1");
  auto virtualDevice = chronode::mockLibrary().createChronodeVirtual();
  // A null refusal marks a call that must succeed, and only then is the answer compared. An answer
  // of nullptr stands for the null that setters without a result return.
  struct Case {
    std::shared_ptr<chronode::Device> device;
    const char* op;
    Args args;
    Value answer;         // when accepted
    const char* refusal;  // else
  };
  // NaN compares false with both limits, so a check of the form "below min or above max" would let
  // it through. The range test has to demand that the value lies inside.
  const double huge = 1e19, nan = std::nan("");
  // The voltage limits are inclusive: 2.5 and -2.5 pass and 2.6 does not. Dead times are moved to
  // the nearest limit: -5 becomes 6000 on the Alpha, and 2^40 becomes 2250 * 65535 = 147453750 on
  // the Beta. The virtual device has a minimum of 0, so -5 becomes 0 there.
  const Case cases[] = {
      {alpha,
       "setTriggerLevel",
       {1, huge},
       nullptr,
       "Trigger level 1e+19 V refused on channel 1: the Chronode Alpha accepts 0.0 to 2.5 V"},
      {alpha,
       "setTriggerLevel",
       {1, -0.25},
       nullptr,
       "Trigger level -0.25 V refused on channel 1: the Chronode Alpha accepts 0.0 to 2.5 V"},
      {alpha,
       "setTriggerLevel",
       {1, nan},
       nullptr,
       "Trigger level nan V refused on channel 1: the Chronode Alpha accepts 0.0 to 2.5 V"},
      {alpha, "setTriggerLevel", {1, 2.5}, nullptr, nullptr},
      {beta, "setTriggerLevel", {1, -2.5}, nullptr, nullptr},
      {beta,
       "setTriggerLevel",
       {1, 2.6},
       nullptr,
       "Trigger level 2.6 V refused on channel 1: the Chronode Beta accepts -2.5 to 2.5 V"},
      // Dead times are clamped into one clock period ... 65535 periods; the
      // answer is the dead time in force.
      {alpha, "setDeadtime", {2, -5}, 6000, nullptr},
      {alpha, "setDeadtime", {2, 7000}, 7000, nullptr},
      {beta, "setDeadtime", {2, 1LL << 40}, 2250LL * 65535, nullptr},
      {virtualDevice, "setDeadtime", {2, -5}, 0, nullptr},
      {alpha,
       "setEventDivider",
       {3, 0},
       nullptr,
       "Event divider 0 refused on channel 3: the divider must be from 1 to 65535"},
      {alpha,
       "setEventDivider",
       {3, 65536},
       nullptr,
       "Event divider 65536 refused on channel 3: the divider must be from 1 to 65535"},
      {alpha,
       "channelSetter",
       {3, "eventDivider", -1},
       nullptr,
       "Event divider -1 refused on channel 3: the divider must be from 1 to 65535"},
      {alpha,
       "channelSetter",
       {3, "triggerLevel", 3.0},
       nullptr,
       "Trigger level 3.0 V refused on channel 3: the Chronode Alpha accepts 0.0 to 2.5 V"},
      {alpha, "channelSetter", {3, "deadTime", 1}, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + Value(c.args).dump());
    if (c.refusal) {
      // The trigger level is compared before and after for each refusal, whichever setting the
      // case tried to change. The refused dividers are covered by the check on channel 3 after the
      // loop.
      Value before = c.device->call("channelGetter", {c.args[0], "triggerLevel"});
      EXPECT_EQ(failure(*c.device, c.op, c.args), c.refusal);
      EXPECT_EQ(c.device->call("channelGetter", {c.args[0], "triggerLevel"}), before);
    } else {
      EXPECT_EQ(c.device->call(c.op, c.args), c.answer);
    }
  }
  // The attribute setter accepted a dead time of 1 and answered true. Reading it back shows that
  // this path clamps to one clock period too.
  EXPECT_EQ(alpha->call("getDeadtime", {3}), 6000);
  // Still the default after 0, 65536 and -1 were refused on this channel.
  EXPECT_EQ(alpha->call("getEventDivider", {3}), 1);

  EXPECT_EQ(alpha->call("getTriggerLevelRange"), Value::array({0.0, 2.5}));
  // "outOfRange" tells a caller what to expect beyond the limits: an error for "refuse", a changed
  // value for "clamp". The dead time limits are one and 65535 clock periods of 2250 ps.
  EXPECT_EQ(beta->call("getChannelSettingLimits"), Value::parse(R"({
      "triggerLevel": {"min": -2.5, "max": 2.5, "unit": "V", "outOfRange": "refuse"},
      "deadtime": {"min": 2250, "max": 147453750, "unit": "ps", "outOfRange": "clamp"},
      "eventDivider": {"min": 1, "max": 65535, "unit": "", "outOfRange": "refuse"}})"));
}

TEST_F(MockDevice, OverflowsNeverDecreaseAndGrowByAtMostAHundredUntilCleared) {
  auto device = open("0000c0");
  long long last = 0;
  for (int i = 0; i < 300; ++i) {
    // Reading is what can raise the counter, so the limit of 100 applies to the step between two
    // neighbouring reads and not to the total.
    long long now = device->call("getOverflows").get<long long>();
    ASSERT_GE(now, last);
    ASSERT_LE(now - last, 100);
    last = now;
  }
  EXPECT_GT(last, 0);
  device->call("clearOverflows");
  // The read after clearing may already add its own share, so up to 100 is correct and zero cannot
  // be demanded.
  EXPECT_LE(device->call("getOverflows").get<long long>(), 100);
}

TEST_F(MockDevice, DeviceWideSettingsAreStoredAsGiven) {
  auto device = open("1000c1");
  // The unset filter lists read as empty lists and the unset filter as an empty object, not as
  // null.
  EXPECT_EQ(device->call("getConditionalFilterTrigger"), Value::array());
  EXPECT_EQ(device->call("getFilter"), Value::object());
  EXPECT_EQ(device->call("getNormalization"), false);
  EXPECT_EQ(device->call("getStatus"), 1);

  // The channels come back in the order given, 3 before 1, and are not sorted.
  device->call("setConditionalFilter", {Value{3, 1}, Value{-2}});
  EXPECT_EQ(device->call("getConditionalFilterTrigger"), Value({3, 1}));
  EXPECT_EQ(device->call("getConditionalFilterFiltered"), Value({-2}));
  // Two empty lists are the way to clear the filter. A bare number in place of a list is refused
  // below.
  device->call("setConditionalFilter", {Value::array(), Value::array()});
  EXPECT_EQ(device->call("getConditionalFilterTrigger"), Value::array());
  EXPECT_THROW(device->call("setConditionalFilter", {5, Value::array()}), chronode::ArgumentError);

  device->call("setFilter", {Value{{"mode", 2}}});
  EXPECT_EQ(device->call("getFilter"), Value({{"mode", 2}}));
  device->call("setNormalization", {true});
  EXPECT_EQ(device->call("getNormalization"), true);

  // These operations exist so that calls to them succeed, and they answer null.
  EXPECT_EQ(device->call("autoCalibration"), Value());
  EXPECT_EQ(device->call("registerChannel", {1}), Value());
  EXPECT_EQ(device->call("getDistributionCount", {1}), Value());
  EXPECT_EQ(device->call("getDistributionPSecs", {1}), Value());
}

TEST_F(MockDevice, EveryTagReadAddsTheCurrentInstantWithEvenChance) {
  auto device = open("1000c1");
  // The reference points into the device, so the device pointer must stay alive for as long as the
  // channel is used.
  auto& channel = dynamic_cast<chronode::MockDevice&>(*device).getChannelObject(3);
  const double before = chronode::wallClockSeconds();
  size_t size = 0;
  // getTags draws first and then returns the stored tags, so the last size counts the hits of all
  // 400 reads. The expected count is 200 with a standard deviation of 10, which puts the bounds
  // below six deviations away.
  for (int i = 0; i < 400; ++i) size = channel.getTags().size();
  const double after = chronode::wallClockSeconds();
  // 400 fair coin draws: far outside 140 ... 260 only with odds below one in a million.
  EXPECT_GT(size, 140u);
  EXPECT_LT(size, 260u);
  // Reads the field directly, because another getTags could add a tag later than "after" and break
  // the check on the last one.
  const auto& tags = channel.tags;
  EXPECT_GE(tags.front(), before);
  EXPECT_LE(tags.back(), after);
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
  // The attribute read returns the stored tags without a draw, so the size still matches.
  EXPECT_EQ(device->call("channelGetter", {3, "tags"}).size(), size);
  // Other channels draw only when they are read.
  EXPECT_TRUE(device->call("channelGetter", {4, "tags"}).empty());
}

TEST_F(MockDevice, AChannelKeepsItsNewestTagsOnly) {
  auto device = open("1000c1");
  auto& channel = dynamic_cast<chronode::MockDevice&>(*device).getChannelObject(1);
  // About 5000 draws land: well over what a channel keeps.
  for (std::size_t i = 0; i < 2 * chronode::kMockTagsKept + 2000; ++i) channel.getTags();
  // On average half of the reads above land, which is the kept number plus 1000, so old tags have
  // already been dropped by now.
  const double beforeLast = chronode::wallClockSeconds();
  // The body is empty because the condition does the work: each read is a new draw, and the loop
  // ends once one lands after the noted instant.
  while (channel.getTags().back() < beforeLast) {
  }
  const auto& tags = channel.tags;
  // A full channel holds exactly the limit. Sorted order together with a fresh last tag shows that
  // tags leave from the old end.
  EXPECT_EQ(tags.size(), chronode::kMockTagsKept);
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
  EXPECT_GE(tags.back(), beforeLast);
}

TEST_F(MockDevice, SoftwareClockLocksAtOnceOnAChannelTheDeviceHas) {
  auto device = open("1000c1");
  // The whole state is kept for comparison, so a refused or disabled clock that left one field
  // changed would be noticed.
  const Value off = device->call("getSoftwareClockState");
  EXPECT_EQ(off, Value({{"enabled", false},
                        {"is_locked", false},
                        {"period_error", 0.0},
                        {"phase_error_estimation", 0.0},
                        {"error_counter", 0}}));

  // One bad argument at a time: a channel beyond the eight inputs, a frequency of zero and an
  // averaging count of zero. None of them may leave the clock partly set.
  EXPECT_THROW(device->call("setSoftwareClock", {9, 1e7, 1000}), chronode::RuntimeError);
  EXPECT_THROW(device->call("setSoftwareClock", {1, 0, 1000}), chronode::RuntimeError);
  EXPECT_THROW(device->call("setSoftwareClock", {1, 1e7, 0}), chronode::RuntimeError);
  EXPECT_EQ(device->call("getSoftwareClockState"), off);

  device->call("setSoftwareClock", {}, {{"channel", 1}, {"input_frequency", 10000000}, {"averaging_periods", 1000}});
  Value on = device->call("getSoftwareClockState");
  EXPECT_EQ(on.at("enabled"), true);
  EXPECT_EQ(on.at("is_locked"), true);
  // The error estimates are held to a bound rather than to a fixed value, so a test must not rely
  // on an exact number.
  EXPECT_LT(std::abs(on.at("period_error").get<double>()), 1.0);
  EXPECT_LT(std::abs(on.at("phase_error_estimation").get<double>()), 10.0);
  EXPECT_EQ(on.at("error_counter"), 0);
  // Re-setting a running clock is allowed, without waiting too.
  device->call("setSoftwareClock", {2, 5e6, 2000, false});
  EXPECT_EQ(device->call("getSoftwareClockState").at("is_locked"), true);

  device->call("disableSoftwareClock");
  // Disabling also returns the error estimates to zero, not just the two flags.
  EXPECT_EQ(device->call("getSoftwareClockState"), off);
}

TEST_F(MockDevice, NetworkServerRefusesASecondStartAndStopsQuietly) {
  auto device = open("0001c0");
  device->call("stopServer");  // nothing runs: no failure
  // Port 0 is not used here, so the tests rely on these fixed port numbers.
  device->call("startServer", {2, Value::array(), 41101});
  try {
    device->call("startServer", {2, Value::array(), 41102});
    FAIL() << "a second server started";
  } catch (const chronode::RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("already running"), std::string::npos) << e.what();
  }
  device->call("stopServer");
  device->call("stopServer");

  // 70000 is above 65535, the highest TCP port.
  EXPECT_THROW(device->call("startServer", {2, Value::array(), 70000}), chronode::RuntimeError);
  // This device numbers its channels 0 to 15. Channel 1 is valid, so the failure names 16, the
  // first unknown one in the list.
  EXPECT_EQ(failure(*device, "startServer", {2, Value{1, 16}, 41101}), "Channel 16 was not found!!");
  // A refused start leaves the server stopped, so a good one still starts.
  device->call("startServer", {}, {{"access_mode", 1}, {"channels", Value{0, 8}}, {"port", 41101}});
  // The reference cast throws if the device is of another type, so no null check is needed.
  EXPECT_TRUE(dynamic_cast<chronode::MockChronode&>(*device).isServerRunning());
}

TEST_F(MockDevice, VirtualDevicesHaveEightInputsReplayControlsAndNoServer) {
  auto first = lib.createChronodeVirtual();
  auto second = lib.createChronodeVirtual();

  const std::string serial = first->call("getSerial").get<std::string>();
  // A generated serial starts with "0x", which sets it apart from the attached serials, and each
  // virtual device gets its own.
  EXPECT_EQ(serial.rfind("0x", 0), 0u) << serial;
  EXPECT_NE(second->call("getSerial"), serial);
  EXPECT_EQ(first->call("getChannelNumberScheme"), chronode::CN_CHANNEL_NUMBER_SCHEME_ONE);
  // The negative channels come first in ascending order, and 0 is left out.
  EXPECT_EQ(first->call("getChannelList"), Value({-8, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(first->call("getInvertedChannel", {-3}), 3);
  EXPECT_EQ(first->call("getConfiguration").at("resolution"), "Standard");

  EXPECT_EQ(first->call("getReplaySpeed"), 1.0);
  first->call("setReplaySpeed", {2.5});
  EXPECT_EQ(first->call("getReplaySpeed"), 2.5);
  // Zero is accepted here because the minimum is 0, where an attached device would answer with one
  // clock period.
  EXPECT_EQ(first->call("setDeadtime", {-3, 0}), 0);
  first->call("setNormalization", {false});
  EXPECT_EQ(first->call("getNormalization"), false);
  first->call("setSoftwareClock", {4, 1e7, 1000});
  EXPECT_EQ(first->call("getSoftwareClockState").at("enabled"), true);

  // The server operations are absent from a virtual device rather than refused by it, so the query
  // and the call agree.
  EXPECT_FALSE(first->hasOperation("startServer"));
  EXPECT_THROW(first->call("stopServer"), chronode::FunctionNotFound);

  // Its serial names no attached device, so freeing it does not touch the scan.
  const Value before = lib.call("scanChronode");
  // Freeing an attached device appends its serial to the scan list. For a virtual one the call
  // succeeds as well, but the list must stay as it was.
  EXPECT_TRUE(lib.freeChronode(first));
  EXPECT_EQ(lib.call("scanChronode"), before);
}

TEST_F(MockDevice, EmptySerialGetsAUniqueHexName) {
  auto device = open("0000c0");
  // An empty serial asks for a generated one. The second device below shows that the name is not a
  // constant.
  device->call("setSerial", {""});
  const std::string generated = device->call("getSerial").get<std::string>();
  EXPECT_EQ(generated.rfind("0x", 0), 0u) << generated;
  auto other = open("1000c1");
  other->call("setSerial", {""});
  EXPECT_NE(other->call("getSerial"), generated);
}

}  // namespace
