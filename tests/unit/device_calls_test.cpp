// The typed face of the device operations the registry calls itself: every
// listed name must exist on the simulated devices and on the recording fake,
// and every channel setting's getter and setter must be listed.
#include "device_calls.h"

#include <gtest/gtest.h>

#include <string>

#include "channel.h"
#include "fake_library.h"
#include "mock/chronode_mock.h"

namespace {

using chronode::Device;
using chronode::kDeviceOperations;

// A real device answers every operation but the virtual device's own
// (setReplaySpeed); the virtual device answers them all.
bool answers(Device& real, Device& virtualDevice, std::string_view name) {
  return real.hasOperation(std::string(name)) || virtualDevice.hasOperation(std::string(name));
}

TEST(DeviceCalls, EveryListedOperationExistsOnTheSimulatedAndTheFakeDevices) {
  chronode::resetMockLibraryForTesting();
  chronode::Library& simulated = chronode::mockLibrary();
  auto mockDevice = simulated.createChronode(simulated.scanChronode().at(0), chronode::Resolution::Standard);
  auto mockVirtual = simulated.createChronodeVirtual();
  fake::FakeLibrary fakeLibrary;
  auto fakeDevice = fakeLibrary.createChronode("ABCDEFGHIJ", chronode::Resolution::Standard);
  auto fakeVirtual = fakeLibrary.createChronodeVirtual();

  for (std::string_view name : kDeviceOperations) {
    EXPECT_TRUE(answers(*mockDevice, *mockVirtual, name)) << "the simulated devices lack " << name;
    EXPECT_TRUE(answers(*fakeDevice, *fakeVirtual, name)) << "the fake devices lack " << name;
  }
  simulated.freeChronode(mockDevice);
  simulated.freeChronode(mockVirtual);
  chronode::resetMockLibraryForTesting();
}

TEST(DeviceCalls, ChannelSettingsGettersAndSettersAreListed) {
  auto listed = [](const std::string& name) {
    for (std::string_view op : kDeviceOperations)
      if (op == name) return true;
    return false;
  };
  for (std::string setting : chronode::Channel::CHANNEL_SETTINGS_NAMES()) {
    setting[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(setting[0])));
    EXPECT_TRUE(listed("get" + setting)) << "get" << setting;
    EXPECT_TRUE(listed("set" + setting)) << "set" << setting;
  }
}

}  // namespace
