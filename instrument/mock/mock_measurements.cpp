#include "mock/mock_measurements.h"

#include "errors.h"

namespace chronode {

// No simulated measurement class exists yet.
bool hasMockMeasurementClass(const std::string&) { return false; }

std::shared_ptr<Measurement> createMockMeasurement(const std::string& className, const std::shared_ptr<MockDevice>&,
                                                   const Args&, const Value&) {
  throw RuntimeError("The simulated library has no measurement class " + className);
}

}  // namespace chronode
