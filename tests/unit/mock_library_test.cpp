// The simulated library: the scan list, opening and freeing by serial, what
// a serial says about its device, and the module functions.
#include <gtest/gtest.h>

#include "errors.h"
#include "mock/mock_device.h"
#include "simulated_library_fixture.h"

using chronode::Args;
using chronode::Resolution;
using chronode::Value;

namespace {

// The order matters, because the scan list and the opening with an empty serial both follow it.
const std::vector<std::string> kDefaultSerials = {"0000c0", "0001c0", "0002c0", "1000c1", "1001c1", "1002c1"};

// Both ends are included, so range(0, 15) gives 16 channels. It is empty when from is greater than
// to.
std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int c = from; c <= to; ++c) out.push_back(c);
  return out;
}

// Negative numbers come first and zero is skipped: two inputs give -2, -1, 1, 2.
std::vector<int> schemeOneList(int inputs) {
  std::vector<int> out = range(-inputs, -1);
  for (int c = 1; c <= inputs; ++c) out.push_back(c);
  return out;
}

class MockLibrary : public SimulatedLibraryTest {
 protected:
  MockLibrary() : SimulatedLibraryTest(7) {}

  Value scan() { return lib.call("scanChronode"); }
};

TEST_F(MockLibrary, FreshModuleScansTheSixDefaultSerialsInOrder) {
  // The call by name and the direct member must report the same list, one as a Value and the other
  // as strings.
  EXPECT_EQ(scan(), Value(kDefaultSerials));
  EXPECT_EQ(lib.scanChronode(), kDefaultSerials);
  EXPECT_EQ(lib.call("getVersion"), "2.6.0-43-g6e22e22");
}

TEST_F(MockLibrary, OpeningTakesTheSerialOutOfTheScanAndFreeingAppendsItAtTheEnd) {
  auto device = lib.createChronode("0001c0", Resolution::Standard);
  EXPECT_EQ(device->className(), "Chronode");
  EXPECT_EQ(device->call("getSerial"), "0001c0");
  EXPECT_EQ(device->call("getModel"), "Chronode Beta");
  EXPECT_EQ(device->call("getChannelList"), Value(range(0, 15)));
  EXPECT_EQ(device->call("getPsPerClock"), 2250);
  // Opening removes just this serial, and the others keep their order.
  EXPECT_EQ(scan(), Value({"0000c0", "0002c0", "1000c1", "1001c1", "1002c1"}));

  EXPECT_TRUE(lib.freeChronode(device));
  // The serial returns at the end and not at its old second place, so the scan order depends on
  // what was freed and when.
  EXPECT_EQ(scan(), Value({"0000c0", "0002c0", "1000c1", "1001c1", "1002c1", "0001c0"}));
  // The freed device object stays usable for whoever still holds it.
  EXPECT_EQ(device->call("getSerial"), "0001c0");
}

TEST_F(MockLibrary, OnlyScannedSerialsOpen) {
  // "None" is what a null serial becomes on its way through the registry.
  for (const char* serial : {"XYZa01", "None", "0000c0 "}) {
    try {
      lib.createChronode(serial, Resolution::Standard);
      ADD_FAILURE() << serial << " opened";
    } catch (const chronode::RuntimeError& e) {
      // The serial is quoted exactly as given, so the trailing space shows. It is not trimmed to
      // match an attached device.
      EXPECT_EQ(std::string(e.what()), "No simulated Chronode with serial '" + std::string(serial) + "' is attached");
    }
  }
  // A failed opening must not take anything out of the list.
  EXPECT_EQ(scan(), Value(kDefaultSerials));

  // A freed device is scanned again, and so opens again.
  auto device = lib.createChronode("1002c1", Resolution::Standard);
  // The first device is still held and its serial is out of the scan, so a second opening fails
  // until the serial is freed.
  EXPECT_THROW(lib.createChronode("1002c1", Resolution::Standard), chronode::RuntimeError);
  lib.freeChronode(device);
  EXPECT_EQ(lib.createChronode("1002c1", Resolution::Standard)->call("getSerial"), "1002c1");
}

TEST_F(MockLibrary, EverythingADeviceIsFollowsFromItsSerial) {
  struct Case {
    std::string serial, model;
    int psPerClock, scheme;
    std::vector<int> channels;
  };
  const int zero = chronode::CN_CHANNEL_NUMBER_SCHEME_ZERO, one = chronode::CN_CHANNEL_NUMBER_SCHEME_ONE;
  // The third character from the end sets the model and the number of inputs, and the last one
  // sets the numbering. In "x2y0" the 2 gives a Beta with 18 inputs, and the 0 numbers their 36
  // edges from 0 to 35. In "abc" the "a" gives an Alpha with 8 inputs, and the "c" numbers them
  // from one.
  const Case cases[] = {
      {"0000c0", "Chronode Alpha", 6000, zero, range(0, 15)},
      {"0001c0", "Chronode Beta", 2250, zero, range(0, 15)},
      {"0002c0", "Chronode Beta", 2250, zero, range(0, 35)},
      {"1000c1", "Chronode Alpha", 6000, one, schemeOneList(8)},
      {"1001c1", "Chronode Beta", 2250, one, schemeOneList(8)},
      {"1002c1", "Chronode Beta", 2250, one, schemeOneList(18)},
      // Never-listed serials: only the third character from the end and the last one count.
      {"abc", "Chronode Alpha", 6000, one, schemeOneList(8)},
      {"x2y0", "Chronode Beta", 2250, zero, range(0, 35)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    // The model is worked out from the text alone, so the serial need not be attached.
    EXPECT_EQ(lib.call("getChronodeModel", {c.serial}), c.model);
    // Built directly: a never-listed serial does not open through the library.
    auto device = std::make_shared<chronode::MockChronode>(c.serial, Resolution::Standard);
    EXPECT_EQ(device->call("getModel"), c.model);
    EXPECT_EQ(device->call("getPsPerClock"), c.psPerClock);
    EXPECT_EQ(device->call("getChannelNumberScheme"), c.scheme);
    EXPECT_EQ(device->call("getChannelList"), Value(c.channels));
    // Every channel starts with one clock period of dead time.
    EXPECT_EQ(device->call("getDeadtime", {c.channels.back()}), c.psPerClock);
  }
}

TEST_F(MockLibrary, SerialsTooShortForTheModelFailAndLoseNothing) {
  // The model is read from the third character from the end, so a serial needs at least three
  // characters.
  for (const char* serial : {"", "ab"}) {
    EXPECT_THROW(lib.call("getChronodeModel", {Value(serial)}), chronode::RuntimeError) << serial;
  }
  try {
    lib.createChronode("ab", Resolution::Standard);
    FAIL() << "a two-character serial opened";
  } catch (const chronode::RuntimeError& e) {
    // Only the quoted serial is looked for, which leaves the rest of the message free to change.
    EXPECT_NE(std::string(e.what()).find("'ab'"), std::string::npos) << e.what();
  }
  EXPECT_EQ(scan(), Value(kDefaultSerials));
}

TEST_F(MockLibrary, EmptySerialOpensTheFirstFreeDeviceUntilNoneIsLeft) {
  // The devices are kept so that one of them can be handed back to freeChronode later.
  std::vector<std::shared_ptr<chronode::Device>> opened;
  for (const auto& expected : kDefaultSerials) {
    opened.push_back(lib.createChronode("", Resolution::Standard));
    EXPECT_EQ(opened.back()->call("getSerial"), expected);
  }
  EXPECT_EQ(scan(), Value::array());
  EXPECT_THROW(lib.createChronode("", Resolution::Standard), chronode::RuntimeError);

  // Index 2 holds 0002c0. With every other device still open, it is the only one an empty serial
  // can find.
  lib.freeChronode(opened[2]);
  EXPECT_EQ(lib.createChronode("", Resolution::Standard)->call("getSerial"), "0002c0");
}

TEST_F(MockLibrary, ConfigurationReportsFirmwareAndTheResolutionOpenedWith) {
  // A resolution other than the Standard used elsewhere shows that the report follows the argument
  // and is not a fixed text.
  auto device = lib.createChronode("1000c1", Resolution::HighResB);
  Value config = device->call("getConfiguration");
  EXPECT_EQ(config.at("firmware version"), "1.0.0-mock");
  EXPECT_EQ(config.at("resolution"), "HighResB");
}

TEST_F(MockLibrary, ModuleKeepsUsageStatisticsAndAnswersOnlyKnownNames) {
  EXPECT_EQ(lib.call("getUsageStatisticsStatus"), 0);
  // Set by name and read back both ways, so the member function and the named call have to share
  // one stored value.
  lib.call("setUsageStatisticsStatus", {2});
  EXPECT_EQ(lib.getUsageStatisticsStatus(), 2);
  EXPECT_EQ(lib.call("getUsageStatisticsStatus"), 2);

  // An unknown name raises FunctionNotFound, while a known name with a missing argument or a
  // number in place of a serial raises ArgumentError.
  EXPECT_THROW(lib.call("noSuchFunction"), chronode::FunctionNotFound);
  EXPECT_THROW(lib.call("getChronodeModel"), chronode::ArgumentError);
  EXPECT_THROW(lib.call("getChronodeModel", {5}), chronode::ArgumentError);
}

// A device of another library, to show that the simulated one refuses it.
class ForeignDevice : public chronode::Device {
 public:
  std::string className() const override { return "Foreign"; }
  bool hasOperation(const std::string&) const override { return false; }
  // Throws for every name, in agreement with hasOperation, which answers false for every name.
  Value callOperation(const std::string& name, const Args&, const Value&) override {
    throw chronode::FunctionNotFound(name);
  }
};

TEST_F(MockLibrary, FreeingSomethingElseFailsAndLeavesTheScanAlone) {
  // Neither a device of another type nor a null pointer may add an entry to the scan list.
  EXPECT_THROW(lib.freeChronode(std::make_shared<ForeignDevice>()), chronode::RuntimeError);
  EXPECT_THROW(lib.freeChronode(nullptr), chronode::RuntimeError);
  EXPECT_EQ(scan(), Value(kDefaultSerials));
}

}  // namespace

TEST_F(MockLibrary, AnOpenDeviceCannotBeOpenedTwiceUntilFreed) {
  auto device = lib.createChronode("1000c1", Resolution::Standard);
  try {
    lib.createChronode("1000c1", Resolution::Standard);
    FAIL() << "opened twice";
  } catch (const chronode::Error& e) {
    // An open device has its own message, different from the "is attached" text for a serial the
    // library does not list, so a caller can tell the two apart.
    EXPECT_STREQ(e.what(), "The simulated Chronode 1000c1 is already open");
  }
  lib.freeChronode(device);
  EXPECT_NO_THROW(lib.createChronode("1000c1", Resolution::Standard));
}
