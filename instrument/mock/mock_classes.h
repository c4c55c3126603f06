#pragma once
// The simulated measurement classes as the factory sees them: per class name
// its constructor parameters (names and defaults, after the device) and a
// maker taking the bound values. Filled by the files that define the classes.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mock/mock_measurement.h"

namespace chronode {

struct MockClass {
  std::vector<Param> params;
  std::function<std::shared_ptr<Measurement>(std::shared_ptr<MockDevice>, const Bound&)> make;
};
using MockClassTable = std::map<std::string, MockClass>;

// Countrate, Counter, CountBetweenMarkers, Scope.
void addCountingClasses(MockClassTable& table);
// TimeDifferences, Histogram, Correlation, Flim, StartStop, HistogramLogBins, Histogram2D.
void addHistogramClasses(MockClassTable& table);

}  // namespace chronode
