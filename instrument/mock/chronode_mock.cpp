/*
 * Stands in for the instrument library with one process-wide object that needs no hardware.
 * Opening a physical device moves its serial from available_ to open_, and freeing it appends the
 * serial to available_ again; a scan returns available_. Virtual devices pass through neither
 * list. Measurements are built by createMockMeasurement() once the device is known to be
 * simulated. Calls by name go through the operations() table, while calls that take or return
 * library objects are typed only.
 */
#include "mock/chronode_mock.h"

#include <algorithm>
#include <mutex>

#include "errors.h"
#include "log.h"
#include "mock/mock_device.h"
#include "mock/mock_measurements.h"
#include "mock/mock_random.h"
#include "signatures.h"

namespace chronode {
namespace {

constexpr const char* kMockVersion = "2.6.0-43-g6e22e22";

const std::vector<std::string>& defaultSerials() {
  static const std::vector<std::string> serials = {"0000c0", "0001c0", "0002c0", "1000c1", "1001c1", "1002c1"};
  return serials;
}

class MockLibrary : public Library {
  CHRONODE_OPERATIONS(MockLibrary)

 public:
  MockLibrary() { reset(); }

  std::string className() const override { return "ChronodeMock"; }

  // Restores the lists and settings but leaves logCallback_ as it is, and closes no device that a
  // caller still holds.
  void reset() {
    available_ = defaultSerials();
    open_.clear();
    usageStatistics_ = 0;
    frontend_ = 0;
  }

  std::string getVersion() override { return kMockVersion; }

  void setLogger(LogCallback callback) override {
    std::lock_guard<std::mutex> lock(loggerMutex_);
    logCallback_ = std::move(callback);
  }

  void setFrontend(FrontendType type) override { frontend_ = static_cast<int>(type); }
  int getFrontend() const { return frontend_; }

  std::vector<std::string> scanChronode() override { return available_; }

  // Consults neither list: whether the serial is free or open makes no difference here.
  std::string getChronodeModel(const std::string& serial) override {
    log_.debug("Getting type for " + serial);
    std::string model = mockModelForSerial(serial).model;
    log_.debug("Returning " + model);
    return model;
  }

  std::shared_ptr<Device> createChronode(const std::string& serial, Resolution resolution) override {
    std::string chosen = serial;
    if (chosen.empty()) {
      if (available_.empty()) throw RuntimeError("No simulated Chronode is free: every serial is open");
      // Erasing the serial later moves the next one to the front: two opens with an empty serial
      // after a reset give 0000c0, then 0001c0.
      chosen = available_.front();
    }
    // Like the hardware: a device that is open cannot be opened a second
    // time (two registry entries would share one id).
    if (std::find(open_.begin(), open_.end(), chosen) != open_.end())
      throw RuntimeError("The simulated Chronode " + chosen + " is already open");
    // Only what a scan lists is attached: any other serial (a null one
    // arrives as "None") names no device.
    if (std::find(available_.begin(), available_.end(), chosen) == available_.end())
      throw RuntimeError("No simulated Chronode with serial '" + chosen + "' is attached");
    // Built before the serial leaves the list, so a serial that cannot be
    // opened stays listed.
    auto device = std::make_shared<MockChronode>(chosen, resolution);
    // The search cannot fail here, as the check above has thrown for a serial that is not listed;
    // erasing end() would be undefined.
    available_.erase(std::find(available_.begin(), available_.end(), chosen));
    open_.push_back(chosen);
    return device;
  }

  // Recorded in no list, so the number of virtual devices is not limited here.
  std::shared_ptr<Device> createChronodeVirtual() override { return std::make_shared<MockVirtualChronode>(); }

  bool freeChronode(const std::shared_ptr<Device>& device) override {
    // The cast gives null both for a null pointer and for a device of another library, so one test
    // refuses both.
    auto mock = std::dynamic_pointer_cast<MockDevice>(device);
    if (!mock) throw RuntimeError("The simulated library can only free simulated Chronodes");
    // A virtual device's serial names no attached device: it must not show up in scans.
    if (mock->isVirtual()) return true;
    auto it = std::find(open_.begin(), open_.end(), mock->getSerial());
    if (it != open_.end()) open_.erase(it);
    // Appended at the back, so an empty serial picks the ones already waiting first.
    available_.push_back(mock->getSerial());
    return true;
  }

  void setUsageStatisticsStatus(int status) override { usageStatistics_ = status; }
  int getUsageStatisticsStatus() override { return usageStatistics_; }

  bool hasMeasurementClass(const std::string& className) const override { return hasMockMeasurementClass(className); }

  std::shared_ptr<Measurement> createMeasurement(const std::string& className, const std::shared_ptr<Device>& device,
                                                 const Args& args, const Value& kwargs) override {
    auto mock = std::dynamic_pointer_cast<MockDevice>(device);
    if (!mock) throw RuntimeError("Simulated measurements need a simulated Chronode");
    return createMockMeasurement(className, mock, args, kwargs);
  }

  // Classes for which mockMeasurementParameters answers nullptr are left out of the result.
  Value getMeasurementClasses() { return measurementClassParameters(mockMeasurementParameters); }

 private:
  cnlog::Logger log_{"ChronodeMock"};
  std::vector<std::string> available_;
  std::vector<std::string> open_;  // serials of open physical devices
  int usageStatistics_ = 0;
  int frontend_ = 0;
  // The only value another thread may touch: whoever registers the callback.
  std::mutex loggerMutex_;  // guards logCallback_
  LogCallback logCallback_;
};

// Only methods with plain arguments and results are listed. Adding a method to the class does not
// make it callable by name; it needs a row here.
const OperationTable<MockLibrary>& MockLibrary::operations() {
  using L = MockLibrary;
  static const OperationTable<L> table{
      moduleOp<L>("getVersion", &L::getVersion),
      moduleOp<L>("scanChronode", &L::scanChronode),
      moduleOp<L>("getChronodeModel", &L::getChronodeModel),
      moduleOp<L>("setUsageStatisticsStatus", &L::setUsageStatisticsStatus),
      moduleOp<L>("getUsageStatisticsStatus", &L::getUsageStatisticsStatus),
      moduleOp<L>("getFrontend", &L::getFrontend),
      moduleOp<L>("getMeasurementClasses", &L::getMeasurementClasses),
  };
  return table;
}

// Built on the first call, once even if threads race, and destroyed at exit.
MockLibrary& library() {
  static MockLibrary lib;
  return lib;
}

}  // namespace

Library& mockLibrary() { return library(); }

void resetMockLibraryForTesting() { library().reset(); }

void seedMockLibraryForTesting(std::uint64_t seed) { seedMockRandom(seed); }

}  // namespace chronode
