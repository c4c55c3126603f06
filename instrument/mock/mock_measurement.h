#pragma once
// MockMeasurement: what every simulated measurement shares. It runs from
// construction; start and clear restart its initiation instant (wall-clock
// seconds); stop only lowers the running flag. With verbatim set it prints
// trace lines to standard output.
#include <memory>
#include <string>
#include <vector>

#include "chronode.h"
#include "mock/mock_device.h"
#include "numeric_array.h"
#include "signatures.h"

namespace chronode {

class MockMeasurement : public Measurement {
 public:
  MockMeasurement(std::shared_ptr<MockDevice> device, std::string name);

  void start();
  void stop();
  void clear();
  bool isRunning() const { return running_; }
  // Empty when stopped, else 1000 standard normal draws.
  virtual Value getData();
  // Accepted and without effect.
  void startFor(const Value& duration, bool clear) {
    (void)duration;
    (void)clear;
  }
  // Picoseconds since the initiation instant.
  long long getCaptureDuration() const;
  // Seconds since the initiation instant while running, else 0.
  double getDuration() const;
  // The text form in trace lines: the name followed by "MockClass".
  std::string text() const { return name_ + "MockClass"; }

  static const OperationTable<MockMeasurement>& baseOperations();

 protected:
  void trace(const std::string& message) const;
  MockDevice& device() { return *device_; }

  std::shared_ptr<MockDevice> device_;
  bool running_ = false;
  bool verbatim_ = false;
  std::string name_;
  double initiated_ = 0;
};

// Helpers for the classes' constructors and data.
namespace mock {

// A channels argument: a list of channel numbers, or one number.
std::vector<int> channelList(const Value& v, const std::string& cls, const std::string& param);
// A size argument between 0 and a bound that keeps the simulation in memory;
// RuntimeError naming the class and the parameter otherwise.
std::size_t count(const Value& v, const std::string& cls, const std::string& param, long long minimum);
// binwidth * i for i = 0 ... n - 1.
Value scaledIndex(long long binwidth, std::size_t n);

}  // namespace mock
}  // namespace chronode
