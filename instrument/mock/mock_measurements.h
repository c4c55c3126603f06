#pragma once
// The simulated measurement classes, looked up by class name. The library
// module hands them the simulated device they read; they keep it alive, so a
// measurement still accepts stop() after its device was freed.
#include <memory>
#include <string>
#include <vector>

#include "chronode.h"
#include "mock/mock_device.h"

namespace chronode {

bool hasMockMeasurementClass(const std::string& className);

// The class's constructor parameters; nullptr when there is no such class.
const std::vector<Param>* mockMeasurementParameters(const std::string& className);

// Throws when the class is unknown or the values do not fit its constructor.
std::shared_ptr<Measurement> createMockMeasurement(const std::string& className,
                                                   const std::shared_ptr<MockDevice>& device, const Args& args,
                                                   const Value& kwargs);

}  // namespace chronode
