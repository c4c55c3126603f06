// The virtual device of the stand-in native library: what the server's
// virtual device entry calls on it, and the checks on its settings.
#include <gmock/gmock.h>

#include "errors.h"
#include "library_fixture.h"

namespace nativetest {
namespace {

using ::testing::HasSubstr;

// Both devices are held open at once, so their serials have to differ while the two coexist. A
// plain TEST has no fixture device to rely on, which is why each one opened here is also freed
// here, and freeChronode must report true for both.
TEST(NativeLibrary, NoInstrumentIsAttachedButVirtualDevicesOpen) {
  EXPECT_TRUE(library().scanChronode().empty());
  EXPECT_THROW(library().createChronode("", chronode::Resolution::Standard), chronode::RuntimeError);
  auto a = library().createChronodeVirtual();
  auto b = library().createChronodeVirtual();
  EXPECT_NE(a->call("getSerial"), b->call("getSerial"));
  EXPECT_TRUE(library().freeChronode(a));
  EXPECT_TRUE(library().freeChronode(b));
  for (const auto& cls : chronode::measurementClassNames()) EXPECT_TRUE(library().hasMeasurementClass(cls)) << cls;
  // Class names match by exact case: the tests create "Histogram", so the lower-case spelling must
  // not be found.
  EXPECT_FALSE(library().hasMeasurementClass("histogram"));
}

// The calls of the virtual device entry, in the order it makes them.
TEST_F(VirtualDeviceTest, AnswersEveryCallOfTheVirtualEntry) {
  // The list leaves out 0, which is no channel. Negative numbers are the inverted inputs and take
  // settings just as the positive ones do.
  for (int c : {-8, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8}) {
    EXPECT_EQ(device->call("setDeadtime", {c, 0}), 0);
  }
  device->call("setReplaySpeed", {1});
  // Inverting flips the sign, so 3 gives -3 and -8 gives 8. A channel the device lacks yields
  // CHANNEL_UNUSED here instead of an exception, unlike setDeadtime, which refuses 9.
  EXPECT_EQ(device->call("getInvertedChannel", {3}), -3);
  EXPECT_EQ(device->call("getInvertedChannel", {-8}), 8);
  EXPECT_EQ(device->call("getInvertedChannel", {9}), chronode::CHANNEL_UNUSED);
  EXPECT_EQ(device->call("getOverflows"), 0);

  Value config = device->call("getConfiguration");
  EXPECT_TRUE(config.contains("firmware version"));
  EXPECT_EQ(config["resolution"], "Standard");

  // These reads must come before the setters below. They check the lowest and highest input in
  // both polarities; the dead times are the zeros written by the loop above.
  for (int c : {1, -1, 8, -8}) {
    EXPECT_EQ(device->call("getTestSignal", {c}), false);
    EXPECT_EQ(device->call("getDeadtime", {c}), 0);
    EXPECT_EQ(device->call("getInputDelay", {c}), 0);
  }
  device->call("setTestSignal", {1, true});
  device->call("setDeadtime", {-2, 2000});
  device->call("setInputDelay", {3, -1500});
  // 1 is accepted as a divider because it changes nothing; the refusal test below shows 3 and 0
  // being turned down.
  device->call("setEventDivider", {4, 1});
  EXPECT_EQ(device->call("getTestSignal", {1}), true);
  // Dead time is stored per signed channel: 2000 on -2 leaves channel 2 at 0.
  EXPECT_EQ(device->call("getDeadtime", {-2}), 2000);
  EXPECT_EQ(device->call("getDeadtime", {2}), 0);
  EXPECT_EQ(device->call("getInputDelay", {3}), -1500);
  EXPECT_EQ(device->call("getEventDivider", {4}), 1);

  // The trigger channels come first, the filtered ones second. Swapping the lists would still be
  // valid input, so both getters are checked.
  device->call("setConditionalFilter", {Value::array({1}), Value::array({2, 3})});
  EXPECT_EQ(device->call("getConditionalFilterTrigger"), Value::array({1}));
  EXPECT_EQ(device->call("getConditionalFilterFiltered"), Value::array({2, 3}));
  // Two empty lists are valid and clear the filter.
  device->call("setConditionalFilter", {Value::array(), Value::array()});
  EXPECT_EQ(device->call("getConditionalFilterFiltered"), Value::array());

  device->call("setNormalization", {false});
  EXPECT_EQ(device->call("getNormalization"), false);

  Value clock = device->call("getSoftwareClockState");
  EXPECT_EQ(clock["enabled"], false);
  for (const char* key : {"is_locked", "period_error", "phase_error_estimation", "error_counter"})
    EXPECT_TRUE(clock.contains(key)) << key;
  device->call("setSoftwareClock", {2, 1e7, 1000, true});
  // The lock is expected on the very next call, with no waiting and no replay running.
  EXPECT_EQ(device->call("getSoftwareClockState")["is_locked"], true);
  device->call("disableSoftwareClock");
  EXPECT_EQ(device->call("getSoftwareClockState")["enabled"], false);

  // No trigger level on replayed inputs: the entry answers 0.5 itself.
  EXPECT_FALSE(device->hasOperation("setTriggerLevel"));
  EXPECT_FALSE(device->hasOperation("startServer"));
}

TEST_F(VirtualDeviceTest, RefusesSettingsOutOfRange) {
  struct Case {
    const char* op;
    Args args;
    const char* message;
  } cases[] = {
      {"setDeadtime", {9, 0}, "Channel 9 does not exist on a virtual Chronode"},
      {"setDeadtime", {0, 0}, "Channel 0 does not exist"},
      {"getDeadtime", {-9}, "Channel -9 does not exist"},
      {"setDeadtime", {1, -1}, "dead time of channel 1 must be from 0"},
      {"setInputDelay", {1, 2000000000000LL}, "input delay of channel 1 must be from"},
      // Like a trigger level, a divider does not exist on a replayed input.
      {"setEventDivider", {4, 3}, "Channel 4 of a virtual Chronode has no event divider"},
      {"setEventDivider", {-1, 0}, "Channel -1 of a virtual Chronode has no event divider"},
      {"setEventDivider", {9, 1}, "Channel 9 does not exist"},
      {"setConditionalFilter", {Value::array({1}), Value::array({12})}, "Channel 12 does not exist"},
      {"setConditionalFilter", {Value::array({"a"}), Value::array()}, "must be channel numbers"},
      {"setSoftwareClock", {1, -5.0, 10, true}, "positive input frequency"},
      {"setReplaySpeed", {std::nan("")}, "finite number"},
  };
  // ADD_FAILURE records a failure without throwing, so an accepted call is reported and the
  // remaining cases still run. The catch takes std::exception, so only the message text is
  // checked, not the exception's type.
  for (const auto& c : cases) {
    try {
      device->call(c.op, c.args);
      ADD_FAILURE() << c.op << " accepted " << Value(c.args).dump();
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.op;
    }
  }
  // Nothing was changed by a refused call.
  EXPECT_EQ(device->call("getDeadtime", {1}), 0);
  // The refused divider 3 must not have been stored, so channel 4 still reads 1.
  EXPECT_EQ(device->call("getEventDivider", {4}), 1);
}

}  // namespace
}  // namespace nativetest
