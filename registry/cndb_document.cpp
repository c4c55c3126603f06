// The registry's configuration document: saving the arrangement of devices
// and measurements as one document, and reading, checking and applying one
// (the applying itself: document_application.h).
#include <algorithm>

#include "arrangement_diff.h"
#include "chronode_all.h"
#include "cndb.h"
#include "device_record.h"
#include "document_application.h"
#include "document_reader.h"
#include "key_filter.h"
#include "measurement_entry.h"

namespace chronode {
namespace {

// Turns the registry's devices and measurements into one configuration document and puts such a
// document back into effect. Saving runs from save to toDict, which gathers the device records,
// drops the filtered key paths and then fills in the settings maps still wanted. Loading runs from
// loadFromString through readLoadedDocument and loadDocument to reset, which checks the whole
// document before it stages and commits it. After a commit, reset keeps the earlier arrangement
// and the diff in members; undoLoad feeds that arrangement back through reset, so an undo passes
// the same checks as a load.
const char* const FORMATTING_ERROR = "Error in the configuration file formatting";

std::string listText(const std::vector<std::string>& items) { return valueRepr(Value(items)); }

// Whether a filter path may look inside a measurement's settings map: it
// names "measurements" and, later, "settings" before its last key.
bool looksInsideSettingsMaps(const std::vector<std::string>& key_filter) {
  for (const auto& path : key_filter) {
    std::vector<std::string> keys = splitKeyPath(path);
    auto measurements = std::find(keys.begin(), keys.end(), "measurements");
    // The last key is left out of the search because a path ending in "settings" drops the whole
    // map and needs nothing from inside it. So "chronodes.measurements.settings" does not count,
    // while "chronodes.measurements.settings.unit" does. Testing for "measurements" first also
    // guarantees at least one key, which keys.end() - 1 relies on.
    if (measurements != keys.end() && std::find(measurements, keys.end() - 1, "settings") != keys.end() - 1)
      return true;
  }
  return false;
}

// Reads the settings maps left null (deviceRecord) that the filter kept.
// The filter removes keys only, never list elements, so the records still
// stand in the order of the devices and of their measurements.
void readKeptSettingsMaps(Value& document, const std::vector<std::shared_ptr<ChronodeAll>>& devices) {
  // A filter may have removed "chronodes" itself, and then there is nothing to fill in.
  auto chronodes = document.find("chronodes");
  if (chronodes == document.end() || !chronodes->is_array()) return;
  // Record d belongs to devices[d] because toDict appends to both lists in the same pass. The size
  // checks only stop the walk at the shorter list.
  for (size_t d = 0; d < devices.size() && d < chronodes->size(); ++d) {
    Value& record = (*chronodes)[d];
    if (!record.is_object() || !record.contains("measurements") || !record["measurements"].is_array()) continue;
    Value& records = record["measurements"];
    std::vector<std::shared_ptr<MeasurementEntry>> entries = devices[d]->getMeasurements();
    for (size_t k = 0; k < entries.size() && k < records.size(); ++k) {
      if (!records[k].is_object()) continue;
      auto settings = records[k].find("settings");
      // A missing "settings" key was filtered out and stays missing; a null one was kept but not
      // read yet, so its value is fetched here.
      if (settings != records[k].end() && settings->is_null()) *settings = entries[k]->getMeasurementSettings();
    }
  }
}

}  // namespace

const std::vector<std::string>& documentSaveFilter() {
  // Built once, on the first call, and shared by reference afterwards; each CNDB copies it into
  // config_ignore, so changing one registry's list leaves this one as it is.
  static const std::vector<std::string> paths{
      "chronodes.settings.model",
      "chronodes.channels.virtual",
      "chronodes.measurements.init_settings.max",
      "chronodes.measurements.init_settings.min",
      "chronodes.measurements.init_settings.required",
      "chronodes.measurements.init_settings.displayName",
      "chronodes.measurements.init_settings.undefValue",
      "chronodes.measurements.init_settings.defaultUnit",
      "chronodes.measurements.init_settings.defaultValue",
      "chronodes.measurements.init_settings.step",
      "chronodes.measurements.init_settings.valueUnit",
      "chronodes.measurements.init_settings.unit",
      "chronodes.measurements.settings",
      "chronodes.measurements.cnId",
      "chronodes.measurements.isRunning",
      "chronodes.measurements.id",
      "chronodes.measurements.init_settings.options",
      "chronodes.measurements.init_settings.inputType",
      "chronodes.measurements.json_settings.runStartForInfo.durationUnit",
      "chronodes.measurements.json_settings.runStartForInfo.counter",
  };
  return paths;
}

// ---- Saving -------------------------------------------------------------------------------

Value CNDB::toDict(const std::vector<std::string>& cn_filter, const std::vector<std::string>& key_filter) {
  logger().debug("Converting database into dictionary");
  logger().debug("cn_filter = " + listText(cn_filter));
  // The measurements' settings maps hold every read-only value, whole
  // indexes among them, and the save filter drops them: they are read after
  // filtering, for the records that keep them. A filter that looks inside
  // them gets them read first.
  const bool settingsLater = !looksInsideSettingsMaps(key_filter);
  Value document = Value::object();
  document["ChronodeVersion"] = getBackEndVersionList();
  document["chronodes"] = Value::array();
  std::vector<std::shared_ptr<ChronodeAll>> devices;
  for (const auto& entry : getChronodes()) {
    // An empty cn_filter selects every device. An id in the filter that no open device has is
    // passed over without an error.
    if (!cn_filter.empty() && std::find(cn_filter.begin(), cn_filter.end(), entry->id()) == cn_filter.end()) {
      logger().debug("Ignoring " + entry->id());
      continue;
    }
    // The argument says whether the settings maps are read now (true) or left null for
    // readKeptSettingsMaps (false).
    document["chronodes"].push_back(entry->deviceRecord(!settingsLater));
    // Must stay paired with the push above: readKeptSettingsMaps matches records to devices by
    // position alone, so a skipped device has to be missing from both lists.
    devices.push_back(entry);
  }
  if (!key_filter.empty()) {
    // Turning the whole document into text is costly, so it is done only when debug messages are
    // written.
    if (logger().enabled(cnlog::DEBUG)) logger().debug(valueText(document));
    logger().debug("Filtering out keys...");
    filterOutKeys(document, key_filter);
  }
  // Runs without a key filter too: the records then still hold null maps, and this step completes
  // them.
  if (settingsLater) readKeptSettingsMaps(document, devices);
  return document;
}

Value CNDB::save(const std::string& path, const std::vector<std::string>& cn_filter,
                 const std::optional<std::vector<std::string>>& key_filter) {
  logger().info("Saving database in " + path);
  // A key filter that is given but empty removes nothing; only an absent one falls back to
  // config_ignore.
  return toDict(cn_filter, key_filter ? *key_filter : config_ignore);
}

// ---- Reading ------------------------------------------------------------------------------

Value CNDB::getDict(const std::string& path) {
  const std::string& file = path.empty() ? databasePath : path;
  logger().info("Reading database from " + file);
  return readDocumentFile(file);
}

// Goes straight to reset, so failures arrive without the formatting prefix, and the "no device"
// answer of loadDocument is not produced here.
void CNDB::load(const std::string& path) { reset(getDict(path)); }

Value CNDB::readLoadedDocument(const std::string& contents) const {
  try {
    return readDocument(contents);
  } catch (const std::exception& e) {
    logger().error(std::string(FORMATTING_ERROR) + ": " + e.what());
    throw RuntimeError(std::string(FORMATTING_ERROR) + ": " + e.what());
  }
}

Value CNDB::loadFromString(const std::string& contents) { return loadDocument(readLoadedDocument(contents)); }

Value CNDB::loadDocument(const Value& document) {
  // Every refusal leads with the text the page has always shown, then says
  // what was wrong.
  auto refuse = [this](const std::string& why) {
    logger().error(std::string(FORMATTING_ERROR) + ": " + why);
    return RuntimeError(std::string(FORMATTING_ERROR) + ": " + why);
  };
  size_t scanned = 0, virtualDevices = 0;
  try {
    // The scan stands inside the try so that a failing one is reported as a refusal with the same
    // prefix as a malformed document.
    scanned = scanChronode().size();
    if (!document.is_object()) throw DocumentError("The document is not a map");
    // Besides giving a clear message, this keeps an empty map away from reset, which would take it
    // as the request to release every device.
    if (!document.contains("chronodes")) throw DocumentError("The document has no \"chronodes\"");
    const Value& chronodes = document["chronodes"];
    if (!chronodes.is_array()) throw DocumentError("\"chronodes\" is not a list");
    for (const auto& record : chronodes) {
      if (!record.is_object()) throw DocumentError("A device record is not a map");
      if (isTrue(member(record, "isVirtual"))) ++virtualDevices;
    }
  } catch (const std::exception& e) {
    throw refuse(e.what());
  }
  // This case is answered with a map, not an exception, so callers have to look for "error" as
  // openBundle does. For example, a document with one non-virtual record and an empty scan gives 0
  // and 0 and ends here; with one virtual record it goes on to reset.
  if (virtualDevices == 0 && scanned == 0) {
    Value error = Value::object();
    error["message"] = "The file has no Virtual Chronode defined and there is no device is connected.";
    error["status"] = 404;
    return Value{{"error", error}};
  }
  try {
    reset(document);
  } catch (const std::exception& e) {
    throw refuse(e.what());
  }
  Value success = Value::object();
  success["status"] = "File loaded correctly";
  success["code"] = 200;
  return success;
}

// ---- Applying -----------------------------------------------------------------------------

Value CNDB::reset(const Value& database_dict) {
  logger().warning("Reseting database");
  std::vector<std::string> active;
  // The ids are copied out first because deleting devices changes the list being walked.
  for (const auto& e : getChronodes()) active.push_back(e->id());
  if (!truthy(database_dict)) return deleteAllChronodes(active);

  checkDocument(database_dict);
  // Taken before staging, since both the diff and a later undo need the arrangement as it was. It
  // is a filtered save, so an undo can restore only what a saved document holds.
  Value before = save();
  Value diff = documentDiff(before, database_dict);
  DocumentApplication application(*this, database_dict);
  application.stage();
  application.commit();
  // Reached only when check, stage and commit have all succeeded. A failure earlier leaves the
  // undo arrangement, the last diff and the load count describing the previous load.
  beforeLastLoad_ = std::move(before);
  lastLoadDiff_ = std::move(diff);
  ++loadsApplied_;
  return nullptr;
}

Value CNDB::loadDiff(const Value& document) {
  Value read = document.is_string() ? readLoadedDocument(document.get<std::string>()) : document;
  // Only a failure of checkDocument ends up in "refused"; text that cannot be read throws from
  // readLoadedDocument instead.
  Value diff = documentDiff(save(), read);
  try {
    checkDocument(read);
  } catch (const std::exception& e) {
    diff["refused"] = e.what();
  }
  return diff;
}

Value CNDB::undoLoad() {
  if (!beforeLastLoad_) throw RuntimeError("There is no document load to undo");
  // Copied, along with the lost-data list below, because a successful reset overwrites both
  // members with those of the undo itself.
  Value before = *beforeLastLoad_;
  Value gone =
      lastLoadDiff_.is_object() && lastLoadDiff_.contains("dataLost") ? lastLoadDiff_["dataLost"] : Value::array();
  std::vector<std::string> kept;
  for (const auto& record : before["chronodes"]) kept.push_back(valueText(member(record, "id")));
  try {
    // Counts as a load like any other: loadsApplied_ rises, and lastLoadDiff_ then describes the
    // undo.
    reset(before);
  } catch (...) {
    // After a failed restore the same arrangement stays available, so the undo can be tried again.
    beforeLastLoad_ = std::move(before);
    throw;
  }
  // The devices the load opened beside the arrangement go again.
  std::vector<std::string> opened;
  // Collected first and released afterwards, since releasing removes entries from the list. If the
  // earlier arrangement held A, and A and B are open now, only B is released.
  for (const auto& e : getChronodes())
    if (std::find(kept.begin(), kept.end(), e->id()) == kept.end()) opened.push_back(e->id());
  for (const auto& id : opened) releaseChronodeEntry(id);
  // Drops the arrangement that reset has just stored, so a second undo reports that there is
  // nothing to undo instead of bringing the load back.
  beforeLastLoad_.reset();
  Value answer = Value::object();
  answer["restored"] = true;
  answer["dataGone"] = std::move(gone);
  return answer;
}

void CNDB::checkDocument(const Value& document) {
  // Throws every time it is called, so the code after a failed test may rely on the tested shape.
  auto refuse = [](const std::string& why) {
    throw DocumentError("The configuration document cannot be applied: " + why);
  };
  if (!document.is_object() || !document.contains("chronodes") || !document["chronodes"].is_array())
    refuse("it has no \"chronodes\" list");
  Library& lib = importChronode();
  std::vector<std::string> attached;
  // Devices already open here count as attached whether or not the scan below lists them.
  for (const auto& e : getChronodes())
    if (!e->isVirtual()) attached.push_back(e->id());
  for (const auto& serial : lib.scanChronode()) {
    attached.push_back(serial);
    // A record may name a device by the scanned serial or by its filtered form, so both are
    // accepted.
    attached.push_back(filterChronodeSerial(serial));
  }
  auto listed = [](const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  std::vector<std::string> named;
  size_t deviceIndex = 0;
  for (const auto& record : document["chronodes"]) {
    ++deviceIndex;
    std::string device = "device record " + std::to_string(deviceIndex);
    if (!record.is_object()) refuse(device + " is not a map");
    // Each record names exactly one device, attached or virtual, once.
    std::string serial = valueText(member(record, "id"));
    if (!isTrue(member(record, "isVirtual")) && !listed(attached, serial))
      refuse(device + ": the device '" + serial + "' is not attached");
    // Virtual and attached devices share one set of ids, so a virtual record cannot reuse the id
    // of an attached one either.
    if (listed(named, serial)) refuse(device + " names the device '" + serial + "' a second time");
    named.push_back(serial);
    try {
      checkDeviceRecord(record, isTrue(member(record, "isVirtual")));
    } catch (const RuntimeError& e) {
      // Adds the record's position, counted from 1, to the reason given by checkDeviceRecord.
      refuse(device + ": " + e.what());
    }
    if (!record.contains("measurements") || !record["measurements"].is_array())
      refuse(device + " has no \"measurements\" list");
    size_t index = 0;
    for (const auto& measurement : record["measurements"]) {
      std::string where = "measurement " + std::to_string(++index) + " of " + device;
      if (!measurement.is_object()) refuse(where + " is not a map");
      if (!measurement.contains("extra_settings")) refuse(where + " has no \"extra_settings\"");
      if (!measurement.contains("init_settings") || !measurement["init_settings"].is_array())
        refuse(where + " has no \"init_settings\" list");
      for (const auto& setting : measurement["init_settings"])
        if (!setting.is_object()) refuse(where + " has an init setting that is not a map");
      Value cls = measurementClass(measurement);
      if (!cls.is_string()) refuse(where + " names no measurement class");
      if (!lib.hasMeasurementClass(cls.get<std::string>()))
        throw RuntimeError("The class '" + cls.get<std::string>() + "' does not exist");
      // Null means an unknown version only; a measurement without json settings yields an empty
      // map and passes. A null result therefore implies that "version" exists, which the at()
      // calls in the message depend on.
      if (load_json_settings(measurement).is_null())
        refuse(where + " has \"json_settings\" of an unknown version " +
               valueText(measurement.at("json_settings").at("version")));
    }
  }
}

// Gives up at most one active device, then makes up to three attempts: the requested device, any
// attached one at the same resolution, and any attached one with the default arguments. The
// returned id can differ from serial, so callers must go on with the returned one.
std::string CNDB::manageChronodes(const std::string& serial, const std::vector<std::string>& active_serials,
                                  bool isVirtual, const std::string& resolution_raw) {
  if (std::find(active_serials.begin(), active_serials.end(), serial) != active_serials.end()) {
    // The id has to be free before it can be opened again, because registerOpened refuses one that
    // is already open. A failure here reaches the caller, whereas failing to delete another device
    // below is only logged.
    deleteChronode(serial);
  } else if (!active_serials.empty()) {
    const std::string& first = active_serials.front();
    logger().warning("Deleting active CN(" + first + ") to create a new one with the same configurations");
    try {
      deleteChronode(first);
      logger().warning("Deleted CN(" + first + ")");
    } catch (const std::exception& e) {
      logger().warning("Problem on deleting cn " + first);
      logger().debug(e.what());
    }
  }

  logger().warning("Trying to create cn (" + serial + ")");
  try {
    if (isVirtual) {
      createChronodeVirtual(serial);
    } else {
      createChronode(serial, resolution_raw);
    }
    logger().warning("Created cn (" + serial + ")");
    return serial;
  } catch (const std::exception&) {
    logger().warning("Failed to create a CN(" + serial + "), creating anyways other");
    logger().info("resolution_raw " + resolution_raw);
  }
  try {
    // The empty serial leaves the choice of device open. A virtual device that could not be
    // created also ends up here, and so is replaced by an attached one.
    std::string id = valueText(createChronode("", resolution_raw)["id"]);
    logger().warning("Created other cn with resoltion (" + id + ")");
    return id;
  } catch (const std::exception& e) {
    logger().warning(e.what());
  }
  // The last attempt is not caught, so its failure is the one the caller sees.
  std::string id = valueText(createChronode()["id"]);
  logger().warning("Created cn default (" + id + ")");
  return id;
}

int CNDB::deleteAllChronodes(const std::vector<std::string>& active_serials) {
  logger().warning("Deleting all chronodes");
  // An exception from one deletion ends the loop, leaving the later devices open.
  for (const auto& id : active_serials) deleteChronode(id);
  return 0;
}

Value CNDB::load_json_settings(const Value& obj) {
  if (obj.is_object() && obj.contains("json_settings") && obj["json_settings"].is_object() &&
      obj["json_settings"].contains("version")) {
    // Works on a copy, so the record passed in keeps its own version number.
    Value json_settings = obj["json_settings"];
    const Value& version = json_settings["version"];
    // Compared as a double, so -1 and -1.0 are treated alike. Version -1 comes back as 0 with the
    // other keys unchanged; version 2, or the text "0", gives null.
    if (version.is_number() && version.get<double>() == -1.0) {
      json_settings["version"] = 0;
      return json_settings;
    }
    if (version.is_number() && version.get<double>() == 0.0) return json_settings;
    return nullptr;
  }
  return Value::object();
}

}  // namespace chronode
