// The typed face of the device operations the registry calls itself: every
// listed call matches its declaration in the signature list (name, count and
// types of the values), exists on the simulated and the fake devices, the
// fake offers nothing undeclared, and every channel setting's getter and
// setter is listed.
#include "device_calls.h"

#include <gtest/gtest.h>

#include <string>

#include "channel.h"
#include "fake_library.h"
#include "mock/chronode_mock.h"

namespace {

using chronode::Device;
using chronode::kDeviceCalls;
using chronode::Scope;

// A real device answers every operation but the virtual device's own
// (setReplaySpeed); the virtual device answers them all.
bool answers(Device& real, Device& virtualDevice, std::string_view name) {
  return real.hasOperation(std::string(name)) || virtualDevice.hasOperation(std::string(name));
}

TEST(DeviceCalls, EveryListedCallMatchesItsDeclaration) {
  for (const auto& call : kDeviceCalls) {
    SCOPED_TRACE(std::string(call.name));
    const chronode::OperationDecl* declared = chronode::findDeclaration(Scope::Device, call.name);
    ASSERT_NE(declared, nullptr) << "not declared";
    std::size_t required = 0;
    for (const auto& p : declared->params) required += p.defaultValue ? 0 : 1;
    EXPECT_GE(call.arity, required);
    EXPECT_LE(call.arity, declared->params.size());
    for (std::size_t i = 0; i < call.arity && i < declared->params.size(); ++i)
      EXPECT_EQ(call.types[i], declared->params[i].type) << declared->params[i].name;
  }
}

TEST(DeviceCalls, EveryListedOperationExistsOnTheSimulatedAndTheFakeDevices) {
  chronode::resetMockLibraryForTesting();
  chronode::Library& simulated = chronode::mockLibrary();
  auto mockDevice = simulated.createChronode(simulated.scanChronode().at(0), chronode::Resolution::Standard);
  auto mockVirtual = simulated.createChronodeVirtual();
  fake::FakeLibrary fakeLibrary;
  auto fakeDevice = fakeLibrary.createChronode("ABCDEFGHIJ", chronode::Resolution::Standard);
  auto fakeVirtual = fakeLibrary.createChronodeVirtual();

  for (const auto& call : kDeviceCalls) {
    // The replay calls belong to the stand-in library's virtual device alone
    // (its own tests check it offers what is declared for it).
    const auto* declared = chronode::findDeclaration(Scope::Device, call.name);
    if (declared && !(declared->implementers & (chronode::kSimulatedDevice | chronode::kSimulatedVirtual))) continue;
    EXPECT_TRUE(answers(*mockDevice, *mockVirtual, call.name)) << "the simulated devices lack " << call.name;
    EXPECT_TRUE(answers(*fakeDevice, *fakeVirtual, call.name)) << "the fake devices lack " << call.name;
  }
  simulated.freeChronode(mockDevice);
  simulated.freeChronode(mockVirtual);
  chronode::resetMockLibraryForTesting();
}

TEST(DeviceCalls, TheFakeDevicesOfferOnlyDeclaredOperations) {
  fake::FakeLibrary fakeLibrary;
  for (const auto& device :
       {fakeLibrary.createChronode("ABCDEFGHIJ", chronode::Resolution::Standard), fakeLibrary.createChronodeVirtual()})
    for (const auto& name : device->operationNames())
      EXPECT_NE(chronode::findDeclaration(Scope::Device, name), nullptr) << name;
}

TEST(DeviceCalls, ChannelSettingsGettersAndSettersAreListed) {
  auto listed = [](const std::string& name) {
    for (const auto& call : kDeviceCalls)
      if (call.name == name) return true;
    return false;
  };
  for (std::string setting : chronode::Channel::CHANNEL_SETTINGS_NAMES()) {
    setting[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(setting[0])));
    EXPECT_TRUE(listed("get" + setting)) << "get" << setting;
    EXPECT_TRUE(listed("set" + setting)) << "set" << setting;
  }
}

}  // namespace
