/*
 * Keeps the registry of opened devices and their measurements, and offers its operations by name
 * through one table. A device is opened in the library, wrapped in an entry and then added to the
 * list; a measurement is built, its reply prepared, and then added likewise. When a step in
 * between fails, the library object is freed or stopped before the error goes on. Teardown frees
 * the device first, then drops its measurements and its entry. The lists live in the process-wide
 * RegistryState, so they are shared by whatever CNDB objects exist.
 */
#include "cndb.h"

#include <algorithm>

#include "async_errors.h"
#include "chronode_all.h"
#include "chronode_entry.h"
#include "chronode_virtual_entry.h"
#include "device_calls.h"
#include "measurement_entry.h"
#include "measurement_signatures.h"
#include "numeric_array.h"
#include "property_parameter.h"

namespace chronode {
namespace {

const cnlog::Logger& dbLogger() {
  static const cnlog::Logger logger("db");
  return logger;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\n\r\f\v");
  // Text made up of whitespace alone ends here, which also guarantees that the search from the
  // back finds a character.
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(b, e - b + 1);
}

// Serials and ids arrive as JSON values; the registry compares their text.
std::string text(const Value& v) { return valueText(v); }

// The bytes a result's values take, as a batch counts them: eight a number
// (a numeric array's block), a text its length.
std::size_t valueBytes(const Value& v) {
  // Tried first, so that a numeric array is weighed from its size without visiting its elements.
  if (auto array = NumericArrayView::of(v)) return array->size() * 8;
  if (v.is_string()) return v.get_ref<const std::string&>().size();
  if (v.is_array() || v.is_object()) {
    std::size_t sum = 0;
    // Keys count as well, but the iterator has a key just for objects; asking for one on an array
    // would throw. For example {"a": [1, 2]} weighs 1 + 16 = 17.
    for (auto it = v.begin(); it != v.end(); ++it) sum += (v.is_object() ? it.key().size() : 0) + valueBytes(*it);
    return sum;
  }
  // Numbers, booleans and null weigh the same eight bytes.
  return 8;
}

// A list argument of ids or key paths, each element as text.
std::vector<std::string> texts(const Value& v, const std::string& operation, const std::string& parameter) {
  // A single id must still come as a list; a bare string is refused rather than taken as a list of
  // one. The elements are converted, not checked, so the number 12 becomes "12".
  if (!v.is_array()) throwArgumentKind(operation, parameter, "list", v);
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(text(e));
  return out;
}

// How the module scope takes its values: ids, paths and names as their
// text, flags by truthiness, lists of ids as texts, argument lists and maps
// as they are once their kind is checked.
struct AsText {
  static std::string get(const Value& v, const std::string&, const std::string&) { return text(v); }
};
struct AsFlag {
  static bool get(const Value& v, const std::string&, const std::string&) { return truthy(v); }
};
struct AsTexts {
  static std::vector<std::string> get(const Value& v, const std::string& op, const std::string& p) {
    return texts(v, op, p);
  }
};
// Keeps "no list given" (null) apart from an empty list, which plain AsTexts cannot express
// because it refuses null.
struct AsTextsOrNone {
  static std::optional<std::vector<std::string>> get(const Value& v, const std::string& op, const std::string& p) {
    if (v.is_null()) return std::nullopt;
    return texts(v, op, p);
  }
};
struct AsArgs {
  static Args get(const Value& v, const std::string& op, const std::string& p) {
    if (!v.is_array()) throw ArgumentError(op + "() argument '" + p + "' must be list");
    return Args(v.begin(), v.end());
  }
};
struct AsDict {
  static Value get(const Value& v, const std::string& op, const std::string& p) {
    if (!v.is_object()) throw ArgumentError(op + "() argument '" + p + "' must be dict");
    return v;
  }
};
using AsValue = ArgFrom<Value>;

}  // namespace

// A library that refuses the frontend call is logged and tolerated: that call serves usage
// statistics, and the registry must come up without it.
CNDB::CNDB(RegistryLibraries libraries) : DatabaseEntity("CNDB"), libraries_(std::move(libraries)) {
  registerLibraryLogger();
  try {
    nativeChronode().setFrontend(FrontendType::WebApp);
    dbLogger().info("Successfully called setFrontend(1)");
  } catch (const std::exception& e) {
    dbLogger().error(std::string("Not able to call setFrontend for Chronode backend usage statistics\n") +
                     describeError(e));
  }
}

// Returns the shared list itself, not a copy, so changes through the reference are seen by all
// users of the registry.
ChronodeList& CNDB::getChronodes() { return RegistryState::process().chronodes; }

MeasurementList& CNDB::getMeasurements() { return RegistryState::process().measurements; }

// ---- Device lookups -----------------------------------------------------------

std::shared_ptr<ChronodeAll> CNDB::findChronode(const std::string& serial) {
  logger().debug("Looking for chronode with serial '" + serial + "'");
  // Only the whole id names a device: a part of one could free or
  // reconfigure another device (v1 inside v10).
  for (const auto& entry : getChronodes()) {
    if (entry->id() == serial) {
      logger().debug("Chronode found!");
      return entry;
    }
  }
  return nullptr;
}

// The throwing form of the lookup, for callers that cannot go on without a device; findChronode
// answers null instead.
std::shared_ptr<ChronodeAll> CNDB::getChronodeById(const std::string& serial) {
  auto entry = findChronode(serial);
  // fixed text
  if (!entry) throw RuntimeError("Chronode with serial number '" + serial + "' could not be found");
  return entry;
}

bool CNDB::chronodeExists(const std::string& serial) { return findChronode(serial) != nullptr; }

Resolution CNDB::textToResolution(const std::string& raw) {
  auto r = resolutionFromName(raw);
  // fixed text
  if (!r) throw RuntimeError("Unknown resolution: " + raw);
  return *r;
}

// ---- Opening and freeing ----------------------------------------------------

std::shared_ptr<ChronodeAll> CNDB::openChronodeEntry(const std::string& serial, const std::string& resolution_raw) {
  // The resolution name is resolved before the device is opened, so an unknown name throws while
  // there is still nothing to release.
  Library& lib = importChronode();
  logger().info("Creating Chronode instance... with resolution: " + resolution_raw);
  Resolution resolution = textToResolution(resolution_raw);

  std::shared_ptr<Device> device;
  try {
    device = lib.createChronode(serial, resolution);
  } catch (const std::exception& e) {
    // The library's reason goes to the debug log alone; the caller gets the fixed text.
    logger().debug(std::string("Opening failed: ") + e.what());
    // fixed text
    throw RuntimeError("Could not open Chronode with " + serial + " serial number");
  }

  // Once open, the device must end up with an entry or released again: a
  // device left open without one could not be reached or freed until restart.
  try {
    std::string serialText = text(device::getSerial(*device));
    logger().info("serial: " + serialText);

    std::vector<std::string> synced;
    // The library reports a synchronised group as one comma-separated text. What stands before the
    // first comma is skipped, the rest become the synced serials: for "A1, B2, C3" the first round
    // cuts " B2" between positions 2 and 6, the second takes " C3" to the end, and trim removes
    // the blanks. Without a comma the list stays empty.
    size_t start = serialText.find(',');
    while (start != std::string::npos) {
      size_t next = serialText.find(',', start + 1);
      synced.push_back(trim(serialText.substr(start + 1, next == std::string::npos ? next : next - start - 1)));
      start = next;
    }
    logger().debug("Chronode instance created succesfully");
    // The device pointer is passed as a copy, not moved, because the handler below still needs it
    // to free the device.
    return makeChronodeEntry(device, filterChronodeSerial(serialText), false, synced);
  } catch (...) {
    // A failure to free is swallowed so that the rethrow below carries the error that caused the
    // cleanup.
    try {
      lib.freeChronode(device);
    } catch (const std::exception&) {
    }
    throw;
  }
}

Value CNDB::createChronode(const std::string& serial, const std::string& resolution_raw) {
  auto entry = openChronodeEntry(serial, resolution_raw);
  // Must come before the reply is built: on a duplicate id it frees the device and throws, and
  // there is nothing to report.
  registerOpened(entry);
  Value record = Value::object();
  // The id goes back to the caller because it comes from the serial the opened device reports,
  // which may differ from the text passed in.
  record["id"] = entry->id();
  record["cnConfiguration"] = device::getConfiguration(*entry->getChronode());
  return record;
}

std::shared_ptr<ChronodeAll> CNDB::openVirtualEntry(const std::string& serial) {
  Library& lib = importChronode();
  logger().info("Creating Virtual Chronode instance...");
  std::shared_ptr<Device> device;
  try {
    device = lib.createChronodeVirtual();
  } catch (const std::exception& e) {
    logger().debug(std::string("Creation failed: ") + e.what());
    // fixed text
    throw RuntimeError("Could not create Virtual Chronode");
  }
  logger().debug("Virtual Chronode instance created succesfully");
  try {
    // The caller's serial becomes the id unchanged, as there is no device serial to read; that is
    // why the reply of createChronodeVirtual carries no id.
    return makeChronodeEntry(device, serial, true);
  } catch (...) {
    try {
      lib.freeChronode(device);
    } catch (const std::exception&) {
    }
    throw;
  }
}

Value CNDB::createChronodeVirtual(const std::string& serial) {
  auto entry = openVirtualEntry(serial);
  registerOpened(entry);
  Value record = Value::object();
  record["cnConfiguration"] = device::getConfiguration(*entry->getChronode());
  return record;
}

// For a device that is already open. Its id is known for certain only after opening, so the
// duplicate test comes this late and has to undo the opening.
void CNDB::registerOpened(const std::shared_ptr<ChronodeAll>& entry) {
  // An id names one device: a second entry under it could never be reached.
  if (findChronode(entry->id())) {
    try {
      // Frees the newly opened device held by this entry; the entry registered earlier stays in
      // the list.
      importChronode().freeChronode(entry->getChronode());
    } catch (const std::exception&) {
    }
    throw RuntimeError("A Chronode with the id '" + entry->id() + "' is already open");
  }
  addChronodeEntry(entry);
}

// Builds the entry without registering it, so callers can still refuse it. The device reference is
// handed over to the entry.
std::shared_ptr<ChronodeAll> CNDB::makeChronodeEntry(std::shared_ptr<Device> device, const std::string& serial,
                                                     bool isVirtual, const std::vector<std::string>& synced) {
  logger().debug("Creating a Chronode entry...");
  std::shared_ptr<ChronodeAll> entry;
  if (isVirtual) {
    entry = std::make_shared<ChronodeVirtualEntry>(std::move(device), serial);
  } else {
    entry = std::make_shared<ChronodeEntry>(std::move(device), serial, synced);
  }
  // Set here as well as in addChronodeEntry, so an entry has its libraries even before it is
  // registered.
  entry->setLibraries(libraries_);
  return entry;
}

// Takes a device opened by the caller. Unlike registerOpened it tests the id before an entry is
// built, and on a duplicate it throws without freeing the device.
std::shared_ptr<ChronodeAll> CNDB::addChronode(std::shared_ptr<Device> device, const std::string& serial,
                                               bool isVirtual, const std::vector<std::string>& synced) {
  // An id names one device: a second entry under it could never be reached.
  if (findChronode(serial)) throw RuntimeError("A Chronode with the id '" + serial + "' is already open");
  auto entry = makeChronodeEntry(std::move(device), serial, isVirtual, synced);
  logger().debug("Adding entry to the database...");
  addChronodeEntry(entry);
  return entry;
}

void CNDB::addChronodeEntry(std::shared_ptr<ChronodeAll> entry) {
  getChronodes().push_back(entry);
  entry->setLibraries(libraries_);
  // The list of ids is put together just for the log, so the work is skipped unless debug output
  // is on.
  if (logger().enabled(cnlog::DEBUG)) {
    std::string ids;
    for (const auto& e : getChronodes()) ids += (ids.empty() ? "" : ", ") + e->id();
    logger().debug("Chronodes now in the db: \n\t\t\t [" + ids + "]");
  }
}

// Takes the entry off the list and nothing more: neither the library device nor the measurements
// are touched. Callers that want those gone do that first, as releaseChronodeEntry and
// deleteChronode do.
bool CNDB::removeChronodeEntry(const std::string& serial) {
  logger().debug("Removing Chronode entry with serial = " + serial);
  auto& list = getChronodes();
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e->id() == serial; });
  // fixed text
  if (it == list.end()) throw RuntimeError("The Chronode entry with serial " + serial + " could not be found!");
  list.erase(it);
  logger().debug("ChronodeEntry removed succesfully");
  return true;
}

// This is what the operation table offers under the name "removeChronodeEntry". If the library
// fails to free the device, the error passes through before anything is removed, so the entry can
// still be found and the call repeated.
bool CNDB::releaseChronodeEntry(const std::string& serial) {
  auto entry = findChronode(serial);
  if (!entry) throw RuntimeError("The Chronode entry with serial " + serial + " could not be found!");
  // Dropped without a release, the device would stay open in the library:
  // gone from scans and impossible to open again until the server restarts.
  // Its measurements go too, or a device reopened under the same id would
  // inherit measurements of the released one.
  importChronode().freeChronode(entry->getChronode());
  deleteChronodesMeasurements(*entry);
  return removeChronodeEntry(entry->id());
}

// Differs from releaseChronodeEntry in how it reports trouble: an unknown serial or a failed free
// throws, while a failure in the clean-up after the free is logged and answered with false.
bool CNDB::deleteChronode(const std::string& serial) {
  Library& lib = importChronode();
  // The shared pointer held here keeps the entry alive after it has left the list.
  auto entry = getChronodeById(serial);
  logger().debug("Freeing Chronode instance with serial = " + serial);
  lib.freeChronode(entry->getChronode());
  logger().debug("Chronode instance with serial = " + serial + " freed succesfully");
  try {
    deleteChronodesMeasurements(*entry);
    removeChronodeEntry(entry->id());
  } catch (const std::exception& e) {
    logger().error(std::string("Could not remove the Chronode's measurements or entry: ") + e.what());
    return false;
  }
  return true;
}

void CNDB::deleteChronodesMeasurements(ChronodeAll& entry) {
  logger().info("Deleting all Chronode's measurements...");
  // Goes through removeMeasurementById so that each measurement is stopped before it is dropped.
  for (const auto& m : entry.getMeasurements()) removeMeasurementById(m->id());
}

// ---- Scan and records -----------------------------------------------------------

Value CNDB::scanChronode(bool only_db) {
  logger().info("Scanning for Devices");
  Library& lib = importChronode();
  // With only_db the library is not asked what is attached, so the result lists registered devices
  // alone. The library is still needed for model names.
  std::vector<std::string> attached = only_db ? std::vector<std::string>{} : lib.scanChronode();

  // Serials already accounted for: registered entries and the devices synchronised with them. An
  // attached device found in here gets no record of its own in the second loop.
  std::vector<std::string> collected;
  auto isCollected = [&](const std::string& s) {
    return std::find(collected.begin(), collected.end(), s) != collected.end();
  };
  Value result = Value::array();
  logger().info("Looking for initialised chronodes");
  for (const auto& entry : getChronodes()) {
    Value measurements = Value::array();
    for (const auto& m : entry->getMeasurements()) {
      measurements.push_back(Value{{"id", m->id()}, {"pyClassName", m->pyClassName()}});
    }
    Value synced = entry->getSyncedDevices();
    for (const auto& s : synced) collected.push_back(text(s.at("serial")));
    // An id that already appears among the synced serials is looked up by serial in the library;
    // any other entry is asked for its own model.
    Value model =
        isCollected(entry->id()) ? Value(lib.getChronodeModel(entry->id())) : entry->runFunctionByName("getModel");
    Value record = Value::object();
    record["id"] = filterChronodeSerial(entry->id());
    record["active"] = 1;
    record["syncedDevices"] = synced;
    record["cnConfiguration"] = device::getConfiguration(*entry->getChronode());
    record["model"] = model;
    record["measurements"] = measurements;
    result.push_back(record);
    // Added after the model was chosen. Were it added earlier, isCollected would be true for each
    // entry and getModel would not be asked.
    collected.push_back(entry->id());
  }
  logger().info("Looking for uninitialised chronodes");
  for (const auto& serial : attached) {
    // Compared by the serial as the library reports it; the filter is applied just to the id
    // written in the record.
    if (isCollected(serial)) continue;
    Value record = Value::object();
    record["id"] = filterChronodeSerial(serial);
    record["model"] = lib.getChronodeModel(serial);
    record["active"] = 0;
    result.push_back(record);
  }
  // Collecting the settings of all entries is costly work for a log line, hence the test of the
  // level first.
  if (logger().enabled(cnlog::DEBUG)) {
    logger().debug(valueText(getChronodesDict()));
    logger().debug(valueText(result));
  }
  return result;
}

Value CNDB::getChronodesDict() {
  Value out = Value::array();
  for (const auto& entry : getChronodes()) out.push_back(entry->getSettings());
  return out;
}

// ---- Dispatch -------------------------------------------------------------------------

Value CNDB::runChronodeFunction(const std::string& serial, const std::string& method, const Args& args,
                                const Value& kwargs) {
  // Three ways from here: an unknown serial is an error unless the method is createChronode, the
  // free operation is handled by the registry itself, and the rest goes to the entry.
  std::shared_ptr<ChronodeAll> entry = findChronode(serial);
  if (!entry) {
    if (method != "createChronode") getChronodeById(serial);  // fails with the lookup's message
    logger().info("Chronode with serial " + serial + " is not in the database, creating it...");
    // Opened with the default resolution; args and kwargs are not passed on, and the reply is null
    // rather than the record createChronode returns.
    createChronode(serial);
    return nullptr;
  }
  if (method == kFreeDeviceOperation) {
    // Routed here instead of to the entry, so that the measurements and the entry go together with
    // the device.
    deleteChronode(entry->id());
    return nullptr;
  }
  return entry->runFunctionByName(method, args, kwargs);
}

std::shared_ptr<MeasurementEntry> CNDB::getMeasurementById(const std::string& mId) {
  logger().debug("Looking for measurement with id (" + mId + ")");
  for (const auto& m : getMeasurements()) {
    if (m->id() == mId) {
      logger().debug("Measurement with ID " + mId + " found.");
      return m;
    }
  }
  // Null means unknown id; the callers decide whether that matters.
  return nullptr;
}

bool CNDB::measurementExists(const std::string& mId) { return getMeasurementById(mId) != nullptr; }

void CNDB::addMeasurementEntry(std::shared_ptr<MeasurementEntry> entry) {
  getMeasurements().push_back(std::move(entry));
}

Value CNDB::createMeasurement(const std::string& cnId, const std::string& pyClassName, const Args& args,
                              const Value& kwargs, const Value& init_settings, const Value& extra_settings,
                              const Value& read_settings, const Value& json_settings, bool from_reset) {
  // A create that fails leaves no trace, its default name included: the next
  // measurement of the class is named as this one would have been.
  RegistryState& state = RegistryState::process();
  // A full copy, taken before the build begins, since giving the default name changes the counts.
  const auto namesBefore = state.measurementCounts;
  std::shared_ptr<MeasurementEntry> entry;
  try {
    // The device lookup stands inside the try as well, so an unknown cnId takes the same way out
    // as a failed build.
    entry = buildMeasurement(getChronodeById(cnId), pyClassName, args, kwargs, init_settings, extra_settings,
                             read_settings, json_settings, from_reset);
  } catch (...) {
    state.measurementCounts = namesBefore;
    throw;
  }
  Value reply;
  try {
    // The reply is built before the entry is registered: a reply that cannot
    // be built (memory, a failing getter) must not leave an entry nobody was
    // told of.
    reply = Value::array({entry->id(), entry->getMeasurementSettings()});
    addMeasurementEntry(entry);
  } catch (...) {
    try {
      // The library measurement exists by now but its entry is being given up, so it is stopped
      // here; a failing stop must not hide the first error.
      entry->getMeasurementObject()->call("stop");
    } catch (const std::exception&) {
    }
    state.measurementCounts = namesBefore;
    throw;
  }
  logger().info("Measurement -" + pyClassName + " for CN = " + cnId + " was created succesfully");
  return reply;
}

// Builds in the order class check, bin budget, library object, entry, so the cheap refusals come
// before there is anything to undo. The result is not registered; createMeasurement does that once
// its reply is ready.
std::shared_ptr<MeasurementEntry> CNDB::buildMeasurement(const std::shared_ptr<ChronodeAll>& device,
                                                         const std::string& pyClassName, const Args& args,
                                                         const Value& kwargs, const Value& init_settings,
                                                         const Value& extra_settings, const Value& read_settings,
                                                         const Value& json_settings, bool from_reset) {
  Library& lib = importChronode();
  if (logger().enabled(cnlog::DEBUG)) {
    logger().debug("Trying to create a Measurement instance of " + pyClassName);
    logger().debug("args: " + valueText(Value(args)) + " kwargs: " + valueText(kwargs));
  }

  // The library's own message goes back with ours: the caller needs to know
  // which value the class refused.
  if (!lib.hasMeasurementClass(pyClassName)) {
    std::string message = "The class '" + pyClassName + "' does not exist";
    logger().error(message);
    throw RuntimeError(message);
  }
  // Worked out from the arguments alone and checked before the library creates the measurement, so
  // a request over the budget is refused without creating it.
  const std::int64_t bins = requestedBins(pyClassName, args, kwargs);
  RegistryState::process().checkBinsBudget(bins);
  std::shared_ptr<Measurement> measurement;
  try {
    measurement = lib.createMeasurement(pyClassName, device->getChronode(), args, kwargs);
    // A measurement restored with a timed run comes back stopped and empty, so data gathered since
    // its creation a moment ago is not mixed in.
    if (from_reset && is_start_for(json_settings)) {
      measurement->call("stop");
      measurement->call("clear");
    }
  } catch (const std::exception& e) {
    std::string message = "Failed initialisation of measurement '" + pyClassName + "': " + e.what();
    logger().error(message);
    throw RuntimeError(message);
  }

  // A failure from here on registers nothing: the library measurement goes
  // with the failed entry and must not keep measuring unseen until released.
  auto stopUnregistered = [&measurement] {
    try {
      measurement->call("stop");
    } catch (const std::exception&) {
    }
  };
  std::shared_ptr<MeasurementEntry> entry;
  try {
    entry = std::make_shared<MeasurementEntry>(measurement, device, pyClassName, init_settings, extra_settings,
                                               read_settings, json_settings);
  } catch (const std::exception& e) {
    // Errors of the entry's constructor are wrapped in a message of their own; those of the two
    // calls below go on unchanged. Both paths stop the measurement first.
    stopUnregistered();
    throw RuntimeError(std::string("Error initialising measurement entry in the database: ") + e.what());
  }
  try {
    entry->setInitSettings(init_settings);
    // The entry keeps the same count that was checked against the budget above.
    entry->setBins(bins);
  } catch (...) {
    stopUnregistered();
    throw;
  }
  return entry;
}

// Each level is tested before it is read, so settings without the info, or with another shape,
// simply answer false. A type that is not text compares unequal instead of throwing.
bool CNDB::is_start_for(const Value& json_settings) {
  if (!json_settings.is_object() || !json_settings.contains("runStartForInfo")) return false;
  const Value& info = json_settings["runStartForInfo"];
  if (!info.is_object() || !info.contains("startForType")) return false;
  const Value& type = info["startForType"];
  return type == Value("startFor") || type == Value("startForClear") || type == Value("startForClearCyclic");
}

void CNDB::removeMeasurementById(const std::string& mId) {
  logger().info("Removing measurement (" + mId + ")");
  auto m = getMeasurementById(mId);
  // Removing an unknown id is not an error, so a repeated removal does no harm.
  if (!m) return;
  // Stopped while still listed: if the stop throws, the entry remains registered and can be
  // reached again.
  m->runFunctionByName("stop");
  auto& list = getMeasurements();
  list.erase(std::remove(list.begin(), list.end(), m), list.end());
}

// An unknown measurement answers null instead of an error. What the method itself throws is not
// caught here; runMeasurementFunctions relies on that to report it per call.
Value CNDB::runMeasurementFunction(const std::string& mId, const std::string& methodName, const Args& args,
                                   const Value& kwargs) {
  std::shared_ptr<MeasurementEntry> m;
  try {
    m = getMeasurementById(mId);
    logger().debug("Running method " + methodName + " by (" + mId + ")");
  } catch (const std::exception& e) {
    logger().error(e.what());
    return nullptr;
  }
  if (!m) return nullptr;
  return m->runFunctionByName(methodName, args, kwargs);
}

// Refuses a measurement known to belong to another device. An unknown id passes, as there is no
// owner to compare.
void CNDB::checkMeasurementDevice(const std::string& serial, const std::string& mId) {
  auto m = getMeasurementById(mId);
  if (m && m->getChronodesId() != serial)
    throw RuntimeError("Measurement " + mId + " does not belong to Chronode '" + serial + "'");
}

Value CNDB::runMeasurementFunctions(const Value& calls) {
  // The shape of the whole batch is checked before the first call runs, so a malformed item cannot
  // leave it half done. ["m1", "getData"] and ["m1", "getData", [0]] pass; ["m1"] refuses the
  // entire batch.
  auto wellFormed = [](const Value& c) {
    return c.is_array() && (c.size() == 2 || c.size() == 3) && c[0].is_string() && c[1].is_string() &&
           (c.size() == 2 || c[2].is_array());
  };
  if (!calls.is_array() || !std::all_of(calls.begin(), calls.end(), wellFormed))
    throw ArgumentError("runMeasurementFunctions() argument 'calls' must be a list of [mId, methodName, args]");
  if (calls.size() > kBatchCallLimit)
    throw ArgumentError("runMeasurementFunctions() takes at most " + std::to_string(kBatchCallLimit) + " calls, not " +
                        std::to_string(calls.size()));
  Value results = Value::array();
  // Bytes of the results accepted so far. It stays at or below kBatchReplyLimit, which the
  // subtraction below depends on.
  std::size_t answered = 0;
  for (const Value& c : calls) {
    try {
      Args args = c.size() == 3 ? Args(c[2].begin(), c[2].end()) : Args();
      Value value = runMeasurementFunction(c[0].get<std::string>(), c[1].get<std::string>(), args, Value::object());
      std::size_t weight = valueBytes(value);
      // Compared by subtraction because the sum of two large unsigned sizes could wrap. With a
      // limit of 100 and 60 answered, a result of 50 is refused since 40 are left; the 60 stands,
      // so a later result of 30 still fits. The method has already run by then, and just its
      // result is withheld.
      if (weight > kBatchReplyLimit - answered)
        throw RuntimeError("The result of " + c[1].get<std::string>() + " holds " + std::to_string(weight) +
                           " bytes, more than is left of the batch's " + std::to_string(kBatchReplyLimit) +
                           ": read it in a request of its own");
      answered += weight;
      results.push_back(Value{{"value", std::move(value)}});
    } catch (const std::exception& e) {
      // One failing call does not end the batch. It takes its place in the list, so result i
      // belongs to call i.
      results.push_back(Value{{"error", describeError(e)}});
    }
  }
  return results;
}

Value CNDB::runModuleFunction(const std::string& methodName, const Args& args, const Value& kwargs) {
  Library& lib = importChronode();
  // The registry's own operations come before library functions of the same name, and their errors
  // reach the caller unchanged.
  if (hasOperation(methodName)) return call(methodName, args, kwargs);
  // A name nobody offers (freeChronode, say, which belongs to the device
  // scope) would otherwise pass for a call that ran and answered nothing.
  if (!lib.hasOperation(methodName)) {
    logger().info("There is no " + methodName + " method in the API");
    throw FunctionNotFound(methodName);
  }
  // The name is known to the library at this point, so an exception comes from the call itself. It
  // is logged and the caller gets null, in contrast to the unknown name above, which throws.
  try {
    return lib.call(methodName, args, kwargs);
  } catch (const std::exception& e) {
    logger().info("There is no " + methodName + " method in the API");
    logger().info(std::string("Exception ") + e.what());
    return nullptr;
  }
}

// ---- Native library facts ------------------------------------------------------------------

Value CNDB::handleUsageStatistics(const Value& changeStatus) {
  Library& native = nativeChronode();
  // Null, zero and other falsy values leave the status alone and just read it. Otherwise the value
  // is converted to an integer and checked to fit an int before it is set.
  if (truthy(changeStatus))
    native.setUsageStatisticsStatus(
        integerIn<int>(Value(toInteger(changeStatus)), "handleUsageStatistics", "changeStatus"));
  return native.getUsageStatisticsStatus();
}

std::string CNDB::getBackEndVersion() { return nativeChronode().getVersion(); }

Value CNDB::getBackEndVersionList() {
  std::string version = getBackEndVersion();
  std::replace(version.begin(), version.end(), '-', '.');
  Value out = Value::array();
  size_t start = 0;
  // At most three parts, kept as text. A shorter version such as "2.1" leaves the loop at the
  // missing dot with two parts, so callers cannot count on three.
  while (out.size() < 3) {
    size_t dot = version.find('.', start);
    out.push_back(version.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

// ---- The module-scope table -------------------------------------------------------------------

const OperationTable<CNDB>& CNDB::operations() {
  using D = CNDB;
  // Just from_reset has a default; a call has to supply the other eight.
  static const std::vector<Param> createMeasurementParams = {"cnId",          "pyClassName",   "args",
                                                             "kwargs",        "init_settings", "extra_settings",
                                                             "read_settings", "json_settings", {"from_reset", false}};
  // Maps public names to methods, with one As... converter per parameter in the order of the
  // parameter list; changing a signature means changing both. Entries written out as Operation
  // with the flag true take further arguments, which they read from restArgs and restKwargs.
  static const OperationTable<D> table{
      opAs<D, AsFlag>("scanChronode", {{"only_db", false}}, &D::scanChronode),
      opAs<D, AsText, AsText>("createChronode", {{"serial", ""}, {"resolution_raw", "Standard"}}, &D::createChronode),
      opAs<D, AsText>("createChronodeVirtual", {"serial"}, &D::createChronodeVirtual),
      opAs<D, AsText>("deleteChronode", {"serial"}, &D::deleteChronode),
      opAs<D, AsText>("removeChronodeEntry", {"serial"}, &D::releaseChronodeEntry),
      opAs<D, AsText>("chronodeExists", {"serial"}, &D::chronodeExists),
      op<D>("getChronodesDict", {}, &D::getChronodesDict),
      Operation<D>{"textToResolution",
                   {"raw"},
                   false,
                   [](D& db, Bound& b) { return Value(resolutionName(db.textToResolution(text(b[0])))); }},
      opAs<D, AsText, AsText, AsArgs, AsValue>(
          "runChronodeFunction", {"serial", "method", {"args", Value::array()}, {"kwargs", Value::object()}},
          &D::runChronodeFunction),
      opAs<D, AsText, AsText, AsArgs, AsDict, AsValue, AsValue, AsValue, AsValue, AsFlag>(
          "createMeasurement", createMeasurementParams, &D::createMeasurement),
      // The options catalogue for the browser's forms: one record per option.
      Operation<D>{"getMeasurementOptions",
                   {"pyClassName"},
                   false,
                   [](D&, Bound& b) {
                     Value out = Value::array();
                     for (const auto& o : PropertyParameter::getMeasurementOptions(text(b[0])))
                       out.push_back(o.toValue());
                     return out;
                   }},
      opAs<D, AsText>("removeMeasurementById", {"mId"}, &D::removeMeasurementById),
      opAs<D, AsText>("measurementExists", {"mId"}, &D::measurementExists),
      Operation<D>{
          "runMeasurementFunction",
          {"mId", "methodName"},
          true,
          [](D& db, Bound& b) { return db.runMeasurementFunction(text(b[0]), text(b[1]), b.restArgs, b.restKwargs); }},
      op<D>("runMeasurementFunctions", {"calls"}, &D::runMeasurementFunctions),
      Operation<D>{"runModuleFunction",
                   {"methodName"},
                   true,
                   [](D& db, Bound& b) { return db.runModuleFunction(text(b[0]), b.restArgs, b.restKwargs); }},
      op<D>("handleUsageStatistics", {{"changeStatus", nullptr}}, &D::handleUsageStatistics),
      op<D>("getBackEndVersion", {}, &D::getBackEndVersion),
      op<D>("getBackEndVersionList", {}, &D::getBackEndVersionList),
      // The configuration document (cndb_document.cpp).
      opAs<D, AsTexts, AsTexts>("toDict", {{"cn_filter", Value::array()}, {"key_filter", Value::array()}}, &D::toDict),
      opAs<D, AsText, AsTexts, AsTextsOrNone>(
          "save", {{"path", ""}, {"cn_filter", Value::array()}, {"key_filter", nullptr}}, &D::save),
      opAs<D, AsText>("getDict", {{"path", ""}}, &D::getDict),
      op<D>("loadFromString", {"contents"}, &D::loadFromString),
      opAs<D, AsText>("load", {{"path", ""}}, &D::load),
      op<D>("reset", {{"database_dict", Value::object()}}, &D::reset),
      opAs<D, AsText>("saveBundle", {"path"}, &D::saveBundle),
      opAs<D, AsText>("openBundle", {"path"}, &D::openBundle),
      op<D>("loadDiff", {"document"}, &D::loadDiff),
      op<D>("undoLoad", {}, &D::undoLoad),
      opAs<D, AsTexts>("deleteAllChronodes", {"active_serials"}, &D::deleteAllChronodes),
      opAs<D, AsText, AsTexts, AsFlag, AsText>(
          "manageChronodes", {"serial", "active_serials", "isVirtual", "resolution_raw"}, &D::manageChronodes),
      op<D>("load_json_settings", {"obj"}, &D::load_json_settings),
  };
  return table;
}

}  // namespace chronode
