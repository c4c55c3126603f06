#pragma once
// Common base of the device entry (ChronodeEntry) and the virtual device
// entry (ChronodeVirtualEntry): the library device object, the software
// clock, and the operations through which the registry and the measurement
// entries use either kind of entry.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/database_entity.h"

namespace chronode {

class CNDB;
class MeasurementEntry;

class ChronodeAll : public DatabaseEntity {
 public:
  ChronodeAll(std::string className, std::shared_ptr<Device> device);

  // The opened library device. Used, never freed, by the entry: the registry
  // frees it with the library's freeChronode.
  std::shared_ptr<Device> ChronodeObject;
  // The stored software-clock record.
  Value software_clock_state;

  // --- What the registry and the measurement entries use ---
  virtual const std::string& id() const = 0;
  virtual bool isVirtual() const = 0;
  virtual Value getSettings() = 0;
  virtual void setSettings(const Value& settingsDict) = 0;
  virtual Value getSyncedDevices() = 0;
  virtual void setDB(CNDB* db) = 0;
  virtual CNDB& getDB() = 0;
  // This device's measurement entries, in registry order (empty when unlinked).
  virtual std::vector<std::shared_ptr<MeasurementEntry>> getMeasurements() = 0;
  std::shared_ptr<Device> getChronode() const { return ChronodeObject; }

  // A device-scope call: the entry's own operation of that name, else the
  // library device object's.
  Value runFunctionByName(const std::string& name, const Args& args = {}, const Value& kwargs = Value::object()) {
    return runObjectsFunctionOrOverriden(*ChronodeObject, name, args, kwargs);
  }

  // --- Software clock (by name on both kinds of entry) ---
  Value getBackendConfiguration();
  Value getSoftwareClockState();
  void initDefaultSoftwareClockState();
  Value handleSoftwareClock(const std::optional<Value>& new_state = std::nullopt);

  // The operations above as table lines, for the derived classes' tables.
  static const OperationTable<ChronodeAll>& baseOperations();
};

}  // namespace chronode
