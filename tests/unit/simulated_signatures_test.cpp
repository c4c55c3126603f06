// The simulated library against the signature list: its module, each device
// kind and each measurement class offer exactly the operations declared for
// them, and calls by keyword take the declared names and defaults.
#include <gtest/gtest.h>

#include "mock/chronode_mock.h"
#include "signature_checks.h"

namespace {

using chronode::Scope;
using chronode::Value;
using namespace signaturecheck;

class SimulatedSignatures : public ::testing::Test {
 protected:
  void SetUp() override {
    chronode::resetMockLibraryForTesting();
    device = lib.createChronode(lib.scanChronode().at(0), chronode::Resolution::Standard);
    virtualDevice = lib.createChronodeVirtual();
  }
  void TearDown() override {
    lib.freeChronode(device);
    lib.freeChronode(virtualDevice);
    chronode::resetMockLibraryForTesting();
  }
  chronode::Library& lib = chronode::mockLibrary();
  std::shared_ptr<chronode::Device> device, virtualDevice;
};

TEST_F(SimulatedSignatures, ModuleAndDevicesOfferExactlyWhatIsDeclared) {
  EXPECT_EQ(offered(lib), declaredFor(Scope::Module, chronode::kSimulated));
  EXPECT_EQ(offered(*device), declaredFor(Scope::Device, chronode::kSimulatedDevice));
  EXPECT_EQ(offered(*virtualDevice), declaredFor(Scope::Device, chronode::kSimulatedVirtual));
}

TEST_F(SimulatedSignatures, EveryClassOffersExactlyWhatIsDeclared) {
  for (const auto& cls : chronode::measurementClasses()) {
    SCOPED_TRACE(cls.name);
    ASSERT_TRUE(lib.hasMeasurementClass(cls.name));
    auto m = lib.createMeasurement(cls.name, device, {}, sampleValues(cls));
    EXPECT_EQ(offered(*m), declaredFor(cls, chronode::kSimulated));
    m->call("stop");
  }
}

// The names and defaults the stand-in library's devices take too.
TEST_F(SimulatedSignatures, KeywordCallsTakeTheDeclaredNamesAndDefaults) {
  for (auto* d : {device.get(), virtualDevice.get()}) {
    d->call("setEventDivider", {}, Value{{"channel", 1}, {"divider", 4}});
    EXPECT_EQ(d->call("getEventDivider", {1}), 4);
    d->call("setSoftwareClock", {}, Value{{"channel", 1}, {"input_frequency", 10000000}});
    EXPECT_EQ(d->call("getSoftwareClockState")["enabled"], true);
  }
  auto m = lib.createMeasurement("Histogram", device, {1}, Value::object());
  EXPECT_NO_THROW(m->call("startFor", {}, Value{{"duration", 1000000}}));
  m->call("stop");
}

}  // namespace
