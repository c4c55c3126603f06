#pragma once
// A recording fake of the instrument library for unit tests. Every by-name
// call on the library, a device or a measurement is written to one shared
// call log as text, e.g. "setSoftwareClock(3, 10000000, 1000)", so a test
// can say exactly which library calls happened. Operations are a runtime map:
// a test can replace one (`device->on("getModel", ...)`) or take one away
// (`device->remove("setTestSignal")`) to show what happens when the library
// lacks it.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chronode.h"
#include "errors.h"

namespace fake {

using chronode::Args;
using chronode::Value;

struct CallLog {
  std::vector<std::string> calls;
  void clear() { calls.clear(); }
  // Calls whose text starts with the prefix (e.g. "setSoftwareClock(").
  std::vector<std::string> matching(const std::string& prefix) const;
  size_t count(const std::string& prefix) const { return matching(prefix).size(); }
};

// "name(a, b)" with the values in JSON text, texts quoted.
std::string callText(const std::string& name, const Args& args, const Value& kwargs);

class FakeObject {
 public:
  using Handler = std::function<Value(const Args&, const Value&)>;
  FakeObject(std::string className, std::shared_ptr<CallLog> log)
      : className_(std::move(className)), log_(std::move(log)) {}
  void on(const std::string& name, Handler h) { ops_[name] = std::move(h); }
  void remove(const std::string& name) { ops_.erase(name); }
  bool has(const std::string& name) const { return ops_.count(name) > 0; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, handler] : ops_) out.push_back(name);
    return out;
  }
  Value invoke(const std::string& name, const Args& args, const Value& kwargs);
  const std::string& name() const { return className_; }

 protected:
  std::string className_;
  std::shared_ptr<CallLog> log_;
  std::map<std::string, Handler> ops_;
};

// Device settings the fake keeps; tests read and change them directly.
struct DeviceState {
  std::string serial = "ABCDEFGHIJKL";
  std::string model = "Chronode Alpha";
  int scheme = chronode::CN_CHANNEL_NUMBER_SCHEME_ONE;
  std::vector<int> channels;                               // getChannelList
  std::map<std::string, std::map<int, Value>> perChannel;  // setting -> channel -> value
  Value configuration = Value{{"firmware version", "1.2.3"}, {"resolution", "Standard"}};
  Value condTrigger = Value::array(), condFiltered = Value::array();
  bool clockEnabled = false, clockLocked = false;
  double periodError = 0.0125, phaseError = 2.5e-05;
  int errorCounter = 0;
  long long overflows = 0;
  bool serverRunning = false;
};

class FakeDevice : public chronode::Device, public FakeObject {
 public:
  // A device with inputs 1..n under scheme ONE (-n..-1, 1..n) or 0..2n-1
  // under scheme ZERO (k paired with k+n).
  FakeDevice(std::shared_ptr<CallLog> log, int inputs = 8, int scheme = chronode::CN_CHANNEL_NUMBER_SCHEME_ONE);
  std::string className() const override { return "Chronode"; }
  bool hasOperation(const std::string& n) const override { return has(n); }
  Value callOperation(const std::string& n, const Args& a, const Value& k) override { return invoke(n, a, k); }
  std::vector<std::string> operationNames() const override { return names(); }
  DeviceState state;
};

class FakeMeasurement : public chronode::Measurement, public FakeObject {
 public:
  FakeMeasurement(std::shared_ptr<CallLog> log, std::string cls);
  std::string className() const override { return className_; }
  bool hasOperation(const std::string& n) const override { return has(n); }
  Value callOperation(const std::string& n, const Args& a, const Value& k) override { return invoke(n, a, k); }
  bool running = true;
};

class FakeLibrary : public chronode::Library, public FakeObject {
 public:
  explicit FakeLibrary(std::shared_ptr<CallLog> log = std::make_shared<CallLog>());
  std::string className() const override { return "Chronode"; }
  bool hasOperation(const std::string& n) const override { return has(n); }
  Value callOperation(const std::string& n, const Args& a, const Value& k) override { return invoke(n, a, k); }

  std::string getVersion() override;
  void setLogger(chronode::LogCallback cb) override { logger = std::move(cb); }
  void setFrontend(chronode::FrontendType t) override;
  std::vector<std::string> scanChronode() override;
  std::string getChronodeModel(const std::string& serial) override;
  std::shared_ptr<chronode::Device> createChronode(const std::string& serial, chronode::Resolution r) override;
  std::shared_ptr<chronode::Device> createChronodeVirtual() override;
  bool freeChronode(const std::shared_ptr<chronode::Device>& device) override;
  void setUsageStatisticsStatus(int status) override;
  int getUsageStatisticsStatus() override;
  bool hasMeasurementClass(const std::string& cls) const override;
  std::shared_ptr<chronode::Measurement> createMeasurement(const std::string& cls,
                                                           const std::shared_ptr<chronode::Device>& device,
                                                           const Args& args, const Value& kwargs) override;

  std::shared_ptr<CallLog> log;
  chronode::LogCallback logger;
  std::string version = "2.6.0-43-g6e22e22";
  std::vector<std::string> attached;          // scanChronode result
  std::map<std::string, std::string> models;  // serial -> model (default "Chronode Alpha")
  // Serial text the next opened device reports (default: the requested serial).
  std::map<std::string, std::string> serialTexts;
  bool failOpen = false, failFrontend = false;
  int usageStatistics = 0;
  std::vector<std::shared_ptr<FakeDevice>> opened;  // every device handed out
  std::vector<std::shared_ptr<FakeMeasurement>> measurements;
  // Lets a test shape each new device before the entry sees it.
  std::function<void(FakeDevice&)> prepareDevice;
  // Lets a test shape each new measurement (or refuse it by throwing).
  std::function<void(FakeMeasurement&)> prepareMeasurement;
};

}  // namespace fake
