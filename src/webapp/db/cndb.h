#pragma once
// CNDB, the registry: the account of open devices and of all measurements,
// and the dispatcher behind the three RPC scopes (module, device,
// measurement). The two lists belong to the process (RegistryState): every
// CNDB sees the same lists, and creating one does not empty them. The
// libraries are chosen once, by whoever creates the registry; the entries
// reach them through it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/database_entity.h"
#include "db/registry_state.h"

namespace chronode {

class CNDB : public DatabaseEntity {
  CHRONODE_OPERATIONS(CNDB)

 public:
  explicit CNDB(RegistryLibraries libraries);

  // The library every call by name goes to (ImportError when the native one
  // is active and cannot be loaded).
  Library& importChronode() const { return libraries_.active(); }
  // The native library whatever the mode (usage statistics, versions).
  Library& nativeChronode() const { return libraries_.native(); }

  std::string databasePath = "chronode-webapp.conf";
  std::vector<std::string> config_ignore;

  // --- Module-scope operations (reachable by name) ---
  Value scanChronode(bool only_db = false);
  Value createChronode(const std::string& serial = "", const std::string& resolution_raw = "Standard");
  Value createChronodeVirtual(const std::string& serial);
  bool deleteChronode(const std::string& serial);
  bool removeChronodeEntry(const std::string& serial);
  bool chronodeExists(const std::string& serial);
  Value getChronodesDict();
  Resolution textToResolution(const std::string& raw);
  Value runChronodeFunction(const std::string& serial, const std::string& method, const Args& args = {},
                            const Value& kwargs = Value::object());
  void removeMeasurementById(const std::string& mId);
  bool measurementExists(const std::string& mId);
  // Measurement scope: null when no measurement has the id.
  Value runMeasurementFunction(const std::string& mId, const std::string& methodName, const Args& args,
                               const Value& kwargs);
  // Module scope: the registry's operation, else the library's function;
  // null when the library has none or it fails.
  Value runModuleFunction(const std::string& methodName, const Args& args, const Value& kwargs);
  Value handleUsageStatistics(const Value& changeStatus = nullptr);
  std::string getBackEndVersion();
  Value getBackEndVersionList();

  // Releases the devices with these ids, in order; 0.
  int deleteAllChronodes(const std::vector<std::string>& active_serials);
  // Without a document (an empty map): releases every device, and with it its
  // measurements, and returns 0. The stop request runs it.
  Value reset(const Value& database_dict = Value::object());

  // --- Internal operations (server objects in or out; not by name) ---
  static ChronodeList& getChronodes();
  static MeasurementList& getMeasurements();
  std::shared_ptr<ChronodeAll> getChronodeById(const std::string& serial);
  std::shared_ptr<ChronodeAll> addChronode(std::shared_ptr<Device> device, const std::string& serial, bool isVirtual,
                                           const std::vector<std::string>& synced = {});
  void addChronodeEntry(std::shared_ptr<ChronodeAll> entry);
  void deleteChronodesMeasurements(ChronodeAll& entry);
  MeasurementList getMeasurementsByChronodeId(const std::string& serial);
  std::shared_ptr<MeasurementEntry> getMeasurementById(const std::string& mId);
  void addMeasurementEntry(std::shared_ptr<MeasurementEntry> entry);

 private:
  RegistryLibraries libraries_;
};

}  // namespace chronode
