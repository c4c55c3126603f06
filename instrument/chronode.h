#pragma once
// What the server requires of an instrument library. Two implementations
// exist: the native library (a shared object, libChronode.so, loaded at run
// time) and the simulated library inside the program. Everything that takes
// or returns library objects is a typed call here; everything that takes and
// returns plain values is also reachable by name (Object::call), which is how
// the browser reaches the library's module, device and measurement functions.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "operations.h"
#include "value.h"

namespace chronode {

// Channel constants, shared by every implementation.
constexpr int CHANNEL_UNUSED = -134217728;
constexpr int CN_CHANNEL_NUMBER_SCHEME_AUTO = 0;
constexpr int CN_CHANNEL_NUMBER_SCHEME_ZERO = 1;
constexpr int CN_CHANNEL_NUMBER_SCHEME_ONE = 2;

// Levels of the library's log callback.
constexpr int LOGGER_INFO = 20;
constexpr int LOGGER_WARNING = 30;
constexpr int LOGGER_ERROR = 40;

// Scope event states.
constexpr int STATE_UNKNOWN = 0;
constexpr int STATE_HIGH = 1;
constexpr int STATE_LOW = 2;

enum class Resolution { Standard, HighResA, HighResB, HighResC };
// "Standard" ... "HighResC"; nullopt for any other text.
std::optional<Resolution> resolutionFromName(const std::string& name);
std::string resolutionName(Resolution r);

enum class FrontendType { Unknown = 0, WebApp = 1 };

// The eleven measurement classes, in catalogue order.
const std::vector<std::string>& measurementClassNames();

// The constructor parameters of each class a library offers, in catalogue
// order: {class name: [{"name": ..., "default": ...}, ...]}, "default" only
// where the parameter has one. For scripts that build a constructor call by
// parameter name. paramsOf answers nullptr for a class the library lacks.
Value measurementClassParameters(const std::function<const std::vector<Param>*(const std::string&)>& paramsOf);

// An opened device (physical, synchronised group, or virtual). All its
// operations are reached by name.
class Device : public Object {};

// A measurement running on a device. All its operations are reached by name.
class Measurement : public Object {};

using LogCallback = std::function<void(int level, const std::string& message)>;

// The library module.
class Library : public Object {
 public:
  virtual std::string getVersion() = 0;
  // The callback may be called from any thread of the library.
  virtual void setLogger(LogCallback callback) = 0;
  virtual void setFrontend(FrontendType type) = 0;
  // Serials of attached devices that are not open.
  virtual std::vector<std::string> scanChronode() = 0;
  virtual std::string getChronodeModel(const std::string& serial) = 0;
  // Opens a device; an empty serial opens any free one. Throws on failure.
  virtual std::shared_ptr<Device> createChronode(const std::string& serial, Resolution resolution) = 0;
  virtual std::shared_ptr<Device> createChronodeVirtual() = 0;
  // Releases a device. Measurements created on it still accept stop().
  virtual bool freeChronode(const std::shared_ptr<Device>& device) = 0;
  virtual void setUsageStatisticsStatus(int status) = 0;
  virtual int getUsageStatisticsStatus() = 0;

  virtual bool hasMeasurementClass(const std::string& className) const = 0;
  // Constructs the measurement class on the device with positional and named
  // values; it runs at once. Throws when the values do not fit.
  virtual std::shared_ptr<Measurement> createMeasurement(const std::string& className,
                                                         const std::shared_ptr<Device>& device, const Args& args,
                                                         const Value& kwargs) = 0;
};

}  // namespace chronode
