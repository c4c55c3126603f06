#pragma once
// The simulated measurement classes as the factory sees them: per class name
// a maker taking the bound constructor values (bound to the parameters of
// measurement_signatures.h). Filled by the files that define the classes.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mock/mock_measurement.h"

namespace chronode {

struct MockClass {
  std::function<std::shared_ptr<Measurement>(std::shared_ptr<MockDevice>, const Bound&)> make;
};
using MockClassTable = std::map<std::string, MockClass>;

// Countrate, Counter, CountBetweenMarkers, Scope.
void addCountingClasses(MockClassTable& table);
// TimeDifferences, Histogram, Correlation, Flim, StartStop, HistogramLogBins, Histogram2D.
void addHistogramClasses(MockClassTable& table);

}  // namespace chronode
