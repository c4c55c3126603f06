#pragma once
// CNDB, the registry: the account of open devices and of all measurements,
// and the dispatcher behind the three RPC scopes (module, device,
// measurement). The two lists belong to the process (RegistryState): every
// CNDB sees the same lists, and creating one does not empty them. The
// libraries are chosen once, by whoever creates the registry; the entries
// hold them from the registry that holds them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database_entity.h"
#include "registry_state.h"

namespace chronode {

// What one runMeasurementFunctions batch may ask for and answer: calls, and
// bytes of values (eight a number, a text's length).
inline constexpr std::size_t kBatchCallLimit = 1000;
inline constexpr std::size_t kBatchReplyLimit = std::size_t{32} << 20;

// The dotted key paths a saved document leaves out, in order.
const std::vector<std::string>& documentSaveFilter();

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
  // Key paths left out of a saved document.
  std::vector<std::string> config_ignore = documentSaveFilter();

  // The device-scope name that releases the device: answered by the
  // dispatch (runChronodeFunction), not by an entry's table.
  static constexpr const char* kFreeDeviceOperation = "freeChronode";

  // --- Module-scope operations (reachable by name) ---
  Value scanChronode(bool only_db = false);
  Value createChronode(const std::string& serial = "", const std::string& resolution_raw = "Standard");
  Value createChronodeVirtual(const std::string& serial);
  bool deleteChronode(const std::string& serial);
  // removeChronodeEntry as the browser reaches it: releases the library
  // device and the device's measurements, then drops the entry.
  bool releaseChronodeEntry(const std::string& serial);
  bool chronodeExists(const std::string& serial);
  Value getChronodesDict();
  Resolution textToResolution(const std::string& raw);
  Value runChronodeFunction(const std::string& serial, const std::string& method, const Args& args = {},
                            const Value& kwargs = Value::object());
  // Builds the library measurement class on the device and registers its
  // entry; [id, measurement settings]. Nothing is registered when the class,
  // its values or the settings do not fit. from_reset: a document restore,
  // where a measurement that was run for a set time comes back stopped.
  Value createMeasurement(const std::string& cnId, const std::string& pyClassName, const Args& args,
                          const Value& kwargs, const Value& init_settings, const Value& extra_settings,
                          const Value& read_settings, const Value& json_settings, bool from_reset = false);
  // True when json_settings.runStartForInfo.startForType is a timed run.
  static bool is_start_for(const Value& json_settings);
  void removeMeasurementById(const std::string& mId);
  bool measurementExists(const std::string& mId);
  // Measurement scope: null when no measurement has the id.
  Value runMeasurementFunction(const std::string& mId, const std::string& methodName, const Args& args,
                               const Value& kwargs);
  // The measurement route names a device too: a measurement of another
  // device is refused there (an unknown id still answers null).
  void checkMeasurementDevice(const std::string& serial, const std::string& mId);
  // Several measurement-scope calls in one: calls is a list of [mId, methodName]
  // or [mId, methodName, args]. Each answers {"value": result} (null for an
  // unknown id) or {"error": "Kind: text"}, so one failing call does not fail
  // the others; a list that is not of that form, or of more than
  // kBatchCallLimit calls, is refused whole, before any call. A result that
  // would take the batch's values past kBatchReplyLimit bytes answers an
  // error instead (its measurement can be read in a request of its own).
  Value runMeasurementFunctions(const Value& calls);
  // Module scope: the registry's operation, else the library's function;
  // FunctionNotFound when neither has the name, null when the library's fails.
  Value runModuleFunction(const std::string& methodName, const Args& args, const Value& kwargs);
  Value handleUsageStatistics(const Value& changeStatus = nullptr);
  std::string getBackEndVersion();
  Value getBackEndVersionList();

  // --- The configuration document (cndb_document.cpp) ---
  // The document: library version and the device records, of the devices
  // named in cn_filter (all when empty), without the key paths of key_filter.
  Value toDict(const std::vector<std::string>& cn_filter = {}, const std::vector<std::string>& key_filter = {});
  // toDict filtered by config_ignore unless a key filter is given. The path
  // is only logged: the browser stores the document, the server writes none.
  Value save(const std::string& path = "", const std::vector<std::string>& cn_filter = {},
             const std::optional<std::vector<std::string>>& key_filter = std::nullopt);
  // The document read from the file (databasePath when the path is empty).
  Value getDict(const std::string& path = "");
  // Applies a document text: the refusal map {"error": {"message", "status"}}
  // when it has no virtual device and no device is attached, else the
  // success map. A text that is not a document fails with "Error in the
  // configuration file formatting".
  Value loadFromString(const std::string& contents);
  // The two halves of loadFromString: reading the text (which needs no
  // registry, so an upload reads it outside the instrument turn), and
  // applying what was read. A refusal of either is a RuntimeError whose text
  // begins "Error in the configuration file formatting: " and says why.
  Value readLoadedDocument(const std::string& contents) const;
  Value loadDocument(const Value& document);
  // Reads the file and applies it.
  void load(const std::string& path = "");
  // Without a document (null or an empty map): releases every device, and
  // with it its measurements, and returns 0; the stop request runs it. With
  // one: re-opens its devices, applies their records and re-creates their
  // measurements, returning null. A document that cannot be applied as a
  // whole is refused before anything changes.
  Value reset(const Value& database_dict = Value::object());
  // --- Bundles (cndb_bundle.cpp): the arrangement and its tag files in one file ---
  // Writes the saved document and, for each virtual device, the tag file of
  // its last finished recording (else of its replay) into a bundle whose
  // document replays them. {"file", "devices": ids with a tag file}.
  Value saveBundle(const std::string& path);
  // Opens a bundle into a folder beside it and applies its document, whose
  // virtual devices replay the bundle's tag files; loadDocument's answer and
  // the "folder".
  Value openBundle(const std::string& path);
  // What applying the document (a document text, or one already read) would
  // change, before anything is applied: documentDiff of the arrangement and
  // the document, with "refused" saying why when it could not be applied.
  Value loadDiff(const Value& document);
  // Restores the arrangement as it was before the last document applied
  // (devices, settings and measurements; devices the load opened are freed).
  // Counted data the load discarded cannot come back: the answer lists them
  // as "dataGone". Fails when no load is kept to undo.
  Value undoLoad();
  // Documents applied so far (a change of it tells a load happened), and
  // what the last one changed (its loadDiff).
  std::uint64_t loadsApplied() const { return loadsApplied_; }
  const Value& lastLoadDiff() const { return lastLoadDiff_; }
  bool canUndoLoad() const { return beforeLastLoad_.has_value(); }
  // Releases the devices with these ids, in order; 0.
  int deleteAllChronodes(const std::vector<std::string>& active_serials);
  // Makes room for one document device and opens it, falling back to any
  // attached device; the id of the device opened.
  std::string manageChronodes(const std::string& serial, const std::vector<std::string>& active_serials, bool isVirtual,
                              const std::string& resolution_raw);
  // The json settings a measurement record is re-created with: version -1
  // becomes 0, version 0 stays, any other version gives null; {} without one.
  Value load_json_settings(const Value& obj);

  // --- Internal operations (server objects in or out; not by name) ---
  static ChronodeList& getChronodes();
  static MeasurementList& getMeasurements();
  // The entry whose id equals serial; fails when there is none.
  std::shared_ptr<ChronodeAll> getChronodeById(const std::string& serial);
  // Drops the entry of exactly this id, leaving its device as it is (the
  // inner step of deleteChronode, which has released the device already).
  bool removeChronodeEntry(const std::string& serial);
  std::shared_ptr<ChronodeAll> addChronode(std::shared_ptr<Device> device, const std::string& serial, bool isVirtual,
                                           const std::vector<std::string>& synced = {});
  // The entry for an opened library device, linked to this registry but not
  // in its list.
  std::shared_ptr<ChronodeAll> makeChronodeEntry(std::shared_ptr<Device> device, const std::string& serial,
                                                 bool isVirtual, const std::vector<std::string>& synced = {});
  // Open a device and give it an entry that is not in the list yet (a
  // document is tried out on such entries before the arrangement changes);
  // the device is released again when its entry cannot be made.
  std::shared_ptr<ChronodeAll> openChronodeEntry(const std::string& serial, const std::string& resolution_raw);
  std::shared_ptr<ChronodeAll> openVirtualEntry(const std::string& serial);
  // Registers a newly opened entry; an id already open is refused and the
  // device released again.
  void registerOpened(const std::shared_ptr<ChronodeAll>& entry);
  // createMeasurement's library object and entry on this device entry,
  // without registering the entry.
  std::shared_ptr<MeasurementEntry> buildMeasurement(const std::shared_ptr<ChronodeAll>& device,
                                                     const std::string& pyClassName, const Args& args,
                                                     const Value& kwargs, const Value& init_settings,
                                                     const Value& extra_settings, const Value& read_settings,
                                                     const Value& json_settings, bool from_reset);
  void addChronodeEntry(std::shared_ptr<ChronodeAll> entry);
  void deleteChronodesMeasurements(ChronodeAll& entry);
  std::shared_ptr<MeasurementEntry> getMeasurementById(const std::string& mId);
  void addMeasurementEntry(std::shared_ptr<MeasurementEntry> entry);

 private:
  // Refuses a document that cannot be applied as a whole, before reset
  // changes anything.
  void checkDocument(const Value& document);
  // getChronodeById, or null when no entry has the id.
  std::shared_ptr<ChronodeAll> findChronode(const std::string& serial);

  RegistryLibraries libraries_;
  // The arrangement before the last document applied, for undoLoad.
  std::optional<Value> beforeLastLoad_;
  Value lastLoadDiff_;
  std::uint64_t loadsApplied_ = 0;
};

}  // namespace chronode
