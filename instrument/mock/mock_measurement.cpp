// The simulated measurements' common operations and constructor helpers.
#include "mock/mock_measurement.h"

#include <cstdio>

#include "errors.h"
#include "mock/mock_random.h"

namespace chronode {

MockMeasurement::MockMeasurement(std::shared_ptr<MockDevice> device, std::string name)
    : device_(std::move(device)), name_(std::move(name)) {
  // verbatim_ still has its default of false here, so this start() prints no trace line.
  start();
}

void MockMeasurement::trace(const std::string& message) const {
  if (!verbatim_) return;
  std::printf("[\x1b[4;49;93m%s:\x1b[0mDEBUG]\x1b[0m\t%s\n", text().c_str(), message.c_str());
  // Flushed so that a trace line shows at once even when standard output is buffered, as in a
  // pipe.
  std::fflush(stdout);
}

void MockMeasurement::start() {
  trace("Starting the measurement");
  running_ = true;
  initiated_ = wallClockSeconds();
}

// initiated_ is left alone, so getCaptureDuration goes on growing after a stop while getDuration
// drops to 0.
void MockMeasurement::stop() {
  trace("Stopping the measurement");
  running_ = false;
}

// Leaves running_ unchanged: clearing a stopped measurement does not start it.
void MockMeasurement::clear() {
  trace("Clearing the measurement");
  initiated_ = wallClockSeconds();
}

Value MockMeasurement::getData() {
  if (!running_) return Value::array();
  NumericArray data(ElementType::Float64, 1000);
  FastRandom& random = mockFastRandom();
  for (std::size_t i = 0; i < 1000; ++i) data.setFloat(i, random.standardNormal());
  return std::move(data).toValue();
}

// 2.5 s gives 2500000000000. A long long holds about 106 days in picoseconds.
long long MockMeasurement::getCaptureDuration() const {
  return static_cast<long long>((wallClockSeconds() - initiated_) * 1e12);
}

double MockMeasurement::getDuration() const { return running_ ? wallClockSeconds() - initiated_ : 0.0; }

// getDuration is left out, so a class that offers it by name lists it in its own table.
const OperationTable<MockMeasurement>& MockMeasurement::baseOperations() {
  using M = MockMeasurement;
  static const OperationTable<M> table{
      measurementOp<M>("start", &M::start),
      measurementOp<M>("stop", &M::stop),
      measurementOp<M>("clear", &M::clear),
      measurementOp<M>("isRunning", &M::isRunning),
      measurementOp<M>("getData", &M::getData),
      measurementOp<M>("startFor", &M::startFor),
      measurementOp<M>("getCaptureDuration", &M::getCaptureDuration),
  };
  return table;
}

namespace mock {

// Elements one simulated measurement may hold (10^8 doubles: 800 MB).
constexpr long long kMaxElements = 100000000;

std::vector<int> channelList(const Value& v, const std::string& cls, const std::string& param) {
  // A single number such as 5 becomes the list {5}.
  if (v.is_number_integer()) return {ArgFrom<int>::get(v, cls, param)};
  return ArgFrom<std::vector<int>>::get(v, cls, param);
}

std::size_t count(const Value& v, const std::string& cls, const std::string& param, long long minimum) {
  // Read as a signed number so that -1 is refused by the range test; converted to size_t first, it
  // would be a huge size.
  long long n = ArgFrom<long long>::get(v, cls, param);
  if (n < minimum || n > kMaxElements)
    throw RuntimeError(cls + "(): " + param + " must be between " + std::to_string(minimum) + " and " +
                       std::to_string(kMaxElements) + ", got " + std::to_string(n));
  return static_cast<std::size_t>(n);
}

Value scaledIndex(long long binwidth, std::size_t n) {
  NumericArray index(ElementType::Int64, n);
  // The cast keeps the product signed; an unsigned i would turn a negative binwidth into huge
  // values. A binwidth of 100 and n = 4 give 0, 100, 200, 300.
  for (std::size_t i = 0; i < n; ++i) index.setInt(i, binwidth * static_cast<long long>(i));
  return std::move(index).toValue();
}

}  // namespace mock
}  // namespace chronode
