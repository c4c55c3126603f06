// The stand-in library against the signature list: its module, its virtual
// device and each measurement class offer exactly the operations declared
// for them, and calls by keyword take the declared names and defaults.
#include "library_fixture.h"
#include "signature_checks.h"

namespace {

using chronode::Scope;
using namespace nativetest;
using namespace signaturecheck;
using NativeSignatures = VirtualDeviceTest;

TEST_F(NativeSignatures, ModuleAndVirtualDeviceOfferExactlyWhatIsDeclared) {
  EXPECT_EQ(offered(library()), declaredFor(Scope::Module, chronode::kNative));
  EXPECT_EQ(offered(*device), declaredFor(Scope::Device, chronode::kNativeVirtual));
}

TEST_F(NativeSignatures, EveryClassOffersExactlyWhatIsDeclared) {
  for (const auto& cls : chronode::measurementClasses()) {
    SCOPED_TRACE(cls.name);
    ASSERT_TRUE(library().hasMeasurementClass(cls.name));
    auto m = library().createMeasurement(cls.name, device, {}, sampleValues(cls));
    EXPECT_EQ(offered(*m), declaredFor(cls, chronode::kNative));
  }
}

// The names and defaults the simulated library's devices take too.
TEST_F(NativeSignatures, KeywordCallsTakeTheDeclaredNamesAndDefaults) {
  device->call("setEventDivider", {}, Value{{"channel", 1}, {"divider", 1}});
  device->call("setSoftwareClock", {}, Value{{"channel", 1}, {"input_frequency", 10000000}});
  EXPECT_EQ(device->call("getSoftwareClockState")["averaging_periods"], 1000);
  auto m = library().createMeasurement("Histogram", device, {1}, Value::object());
  m->call("startFor", {}, Value{{"duration", 1000000}});
  EXPECT_TRUE(m->call("isRunning").get<bool>());
}

}  // namespace
