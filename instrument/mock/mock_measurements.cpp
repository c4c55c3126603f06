// The simulated library's measurement factory: the class found by name, its
// constructor values bound like any call by name (positional, then named,
// then defaults), the class built on the simulated device.
#include "mock/mock_measurements.h"

#include "errors.h"
#include "measurement_signatures.h"
#include "mock/mock_classes.h"

namespace chronode {
namespace {

const MockClassTable& classes() {
  static const MockClassTable table = [] {
    MockClassTable t;
    addCountingClasses(t);
    addHistogramClasses(t);
    return t;
  }();
  return table;
}

}  // namespace

bool hasMockMeasurementClass(const std::string& className) { return classes().count(className) > 0; }

const std::vector<Param>* mockMeasurementParameters(const std::string& className) {
  return hasMockMeasurementClass(className) ? measurementParameters(className) : nullptr;
}

std::shared_ptr<Measurement> createMockMeasurement(const std::string& className,
                                                   const std::shared_ptr<MockDevice>& device, const Args& args,
                                                   const Value& kwargs) {
  auto it = classes().find(className);
  if (it == classes().end()) throw RuntimeError("The simulated library has no measurement class " + className);
  Bound bound = bindArguments(className, *measurementParameters(className), false, args, kwargs);
  return it->second.make(device, bound);
}

}  // namespace chronode
