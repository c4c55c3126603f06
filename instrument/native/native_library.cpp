// The stand-in native library: behaves like the real library on a machine
// with no instrument attached. The scan is empty and opening a device fails
// with a clear message; virtual devices replay time-tag files into the
// eleven measurement classes.
#include <atomic>
#include <mutex>

#include "chronode.h"
#include "errors.h"
#include "library_loader.h"
#include "measurement_signatures.h"
#include "native_measurement.h"
#include "photon_hdf5_process.h"
#include "virtual_device.h"

namespace chronode {
namespace {

// Serves one shared Library object through the C entry point at the end. Virtual devices are
// created here, measurement classes are looked up by name and joined to such a device, and freeing
// a device ends its replay. Devices report back through log, which passes their text to the
// callback set by setLogger. The callback is guarded by a mutex; the simple settings and the
// device counter are atomics and need no lock.
constexpr const char* kVersion = "2.7.1-0-g5a1c0de";

class NativeLibrary : public Library {
  CHRONODE_OPERATIONS(NativeLibrary)

 public:
  std::string className() const override { return "Chronode"; }

  std::string getVersion() override { return kVersion; }

  void setLogger(LogCallback callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken under the lock because a device may be copying the callback in log at the same moment.
    // An empty callback turns logging off.
    logger_ = std::move(callback);
  }

  void setFrontend(FrontendType type) override { frontend_ = static_cast<int>(type); }
  int getFrontend() { return frontend_; }

  std::vector<std::string> scanChronode() override { return {}; }

  std::string getChronodeModel(const std::string& serial) override {
    throw RuntimeError("No Chronode with serial '" + serial + "' is attached");
  }

  std::shared_ptr<Device> createChronode(const std::string& serial, Resolution) override {
    log(LOGGER_ERROR, "No Chronode found");
    if (serial.empty()) throw RuntimeError("No Chronode is attached to this computer");
    throw RuntimeError("No Chronode with serial '" + serial + "' is attached to this computer");
  }

  std::shared_ptr<Device> createChronodeVirtual() override {
    // The atomic increment gives simultaneous callers different numbers. The first device is
    // "virtual1", and a number isn't used again after its device is freed.
    const int number = ++virtualCount_;
    // The lambda keeps a bare this, which stays valid however long the device lives because
    // chronodeLibrary never deletes the library.
    return std::make_shared<native::VirtualChronode>("virtual" + std::to_string(number),
                                                     [this](int level, const std::string& text) { log(level, text); });
  }

  // Only virtual devices can be open. Their measurements keep them alive and
  // still accept stop(); the replay ends here.
  bool freeChronode(const std::shared_ptr<Device>& device) override {
    auto virtualDevice = std::dynamic_pointer_cast<native::VirtualChronode>(device);
    // A null device or one of another type fails the cast and is reported as not freed.
    if (!virtualDevice) return false;
    virtualDevice->release();
    return true;
  }

  void setUsageStatisticsStatus(int status) override { usageStatistics_ = status; }
  int getUsageStatisticsStatus() override { return usageStatistics_; }

  bool hasMeasurementClass(const std::string& className) const override {
    return native::findMeasurementClass(className) != nullptr;
  }

  std::shared_ptr<Measurement> createMeasurement(const std::string& className, const std::shared_ptr<Device>& device,
                                                 const Args& args, const Value& kwargs) override {
    // The class is looked up first, so an unknown name is reported even when the device is
    // unsuitable too. The cast then refuses a null or foreign device before any argument is read.
    const native::MeasurementClass* cls = native::findMeasurementClass(className);
    if (!cls) throw RuntimeError("The Chronode library has no measurement class " + className);
    auto virtualDevice = std::dynamic_pointer_cast<native::VirtualChronode>(device);
    if (!virtualDevice) throw RuntimeError("Measurement " + className + " needs a Chronode opened by this library");
    return native::createNativeMeasurement(*cls, virtualDevice, args, kwargs);
  }

  Value getMeasurementClasses() {
    return measurementClassParameters([](const std::string& name) {
      // The lookup returns null for names without a native class, even if a signature for them
      // exists.
      return native::findMeasurementClass(name) ? measurementParameters(name) : nullptr;
    });
  }

 private:
  void log(int level, const std::string& message) {
    // The callback is copied under the lock and called after it is released. Otherwise a callback
    // that calls setLogger would deadlock on this mutex, and a slow one would hold up other
    // threads.
    LogCallback cb;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cb = logger_;
    }
    if (cb) cb(level, message);
  }

  std::mutex mutex_;  // guards logger_
  LogCallback logger_;
  std::atomic<int> frontend_{0};
  std::atomic<int> usageStatistics_{0};
  std::atomic<int> virtualCount_{0};
};

// The table is built on the first call and shared from then on.
const OperationTable<NativeLibrary>& NativeLibrary::operations() {
  static const OperationTable<NativeLibrary> table{
      moduleOp<NativeLibrary>("getVersion", &NativeLibrary::getVersion),
      moduleOp<NativeLibrary>("scanChronode", &NativeLibrary::scanChronode),
      moduleOp<NativeLibrary>("getChronodeModel", &NativeLibrary::getChronodeModel),
      moduleOp<NativeLibrary>("setUsageStatisticsStatus", &NativeLibrary::setUsageStatisticsStatus),
      moduleOp<NativeLibrary>("getUsageStatisticsStatus", &NativeLibrary::getUsageStatisticsStatus),
      moduleOp<NativeLibrary>("getFrontend", &NativeLibrary::getFrontend),
      moduleOp<NativeLibrary>("getMeasurementClasses", &NativeLibrary::getMeasurementClasses),
  };
  return table;
}

}  // namespace
}  // namespace chronode

// C linkage keeps the symbol name unmangled, and default visibility exports it, so it can be
// looked up by name in the loaded library.
extern "C" __attribute__((visibility("default"))) chronode::Library* chronodeLibrary() {
  // A static local is initialised once even if several threads arrive together. The Photon-HDF5
  // reader is installed before the library is handed out, so no device can start a replay without
  // it. The object is left alive until the process ends, as devices and callers hold plain
  // pointers to it.
  static chronode::NativeLibrary* library = [] {
    // Replays read Photon-HDF5 files too, each in a reader process.
    chronode::native::installPhotonHdf5Process();
    return new chronode::NativeLibrary();
  }();
  return library;
}
