// ChronodeAll: what both kinds of device entry share: the channel layout,
// the registry link and the device's measurements, the device and settings
// records, status, setting lists and the operations table. Applying a
// record lives in chronode_all_settings.cpp, the software clock in
// chronode_all_clock.cpp.
#include "chronode_all.h"

#include <algorithm>

#include "async_errors.h"
#include "channel.h"
#include "device_calls.h"
#include "measurement_entry.h"
#include "registry_state.h"

namespace chronode {

// Builds the entry's channel layout and gathers its records from the library device, the channel
// entries and the process-wide measurement list. The channel lists stay empty until buildChannels
// has run, and measurements are found only once setLibraries has linked the entry. recordWith
// assembles the full record from getCNSettings, getChannelSettings, measurementRecords and
// softwareClockSettings. getStatus also changes the entry, because it refreshes the stored clock
// record on the way.
ChronodeAll::ChronodeAll(std::string className, std::shared_ptr<Device> device)
    : DatabaseEntity(std::move(className)), device_(std::move(device)) {
  initDefaultSoftwareClockState();
}

// Defined here, where channel.h is included: the header only forward-declares Channel, and
// destroying the unique_ptr list needs the complete type.
ChronodeAll::~ChronodeAll() = default;

// ---- Channel layout -------------------------------------------------------------

namespace {

// Rising and falling edges as the library lists them: under scheme ONE the
// second half rising, the first half (reversed) falling; otherwise the
// first half rising and the second half falling.
void splitEdges(const std::vector<int>& all, int scheme, std::vector<int>& rising, std::vector<int>& falling) {
  // With an odd count the middle number falls in the second half, which makes that half one
  // longer.
  size_t h = all.size() / 2;
  if (scheme == CN_CHANNEL_NUMBER_SCHEME_ONE) {
    rising.assign(all.begin() + h, all.end());
    // Reading backwards and skipping the second half leaves the first half reversed, so equal
    // positions form a pair: {-2, -1, 1, 2} gives rising {1, 2} and falling {-1, -2}.
    falling.assign(all.rbegin() + (all.size() - h), all.rend());
  } else {
    rising.assign(all.begin(), all.begin() + h);
    falling.assign(all.begin() + h, all.end());
  }
}

}  // namespace

void ChronodeAll::buildChannels(int scheme, std::vector<int> allChannels) {
  // The scheme and the channel list must be stored before any Channel is built, because its
  // constructor reads both back through the owner to work out its label and virtual flag.
  channelNumberScheme_ = scheme;
  allChannels_ = std::move(allChannels);
  channels_.clear();
  if (channelNumberScheme_ == CN_CHANNEL_NUMBER_SCHEME_ONE) {
    std::vector<int> rising, falling;
    splitEdges(allChannels_, channelNumberScheme_, rising, falling);
    // Stops at the shorter half, so an unpaired middle number gets no channel entry. The order is
    // rising then falling for each pair: 1, -1, 2, -2.
    for (size_t i = 0; i < std::min(rising.size(), falling.size()); ++i) {
      channels_.push_back(std::make_unique<Channel>(*this, rising[i]));
      channels_.push_back(std::make_unique<Channel>(*this, falling[i]));
    }
  } else {
    for (int c : allChannels_) channels_.push_back(std::make_unique<Channel>(*this, c));
  }
  physicalChannels_.clear();
  for (const auto& ch : channels_) physicalChannels_.push_back(ch->getPhysicalChannel());
  // Both edges of an input report the same physical channel, so the list holds repeats. Sorting
  // comes first because unique drops only neighbouring ones: 1, 1, 2, 2 becomes 1, 2.
  std::sort(physicalChannels_.begin(), physicalChannels_.end());
  physicalChannels_.erase(std::unique(physicalChannels_.begin(), physicalChannels_.end()), physicalChannels_.end());
}

Value ChronodeAll::getChannelsRisingEdge() {
  std::vector<int> rising, falling;
  splitEdges(allChannels_, channelNumberScheme_, rising, falling);
  return rising;
}

Value ChronodeAll::getChannelsFallingEdge() {
  std::vector<int> rising, falling;
  splitEdges(allChannels_, channelNumberScheme_, rising, falling);
  return falling;
}

// Hands the caller's value to the library unconverted, unlike getInvertedChannelForSettings, which
// turns it into an integer first.
Value ChronodeAll::getInvertedChannel(const Value& channelNumber) {
  return device::getInvertedChannel(*device_, channelNumber);
}

Value ChronodeAll::getInvertedChannelForSettings(const Value& channelNumber) {
  return device::getInvertedChannel(*device_, Value(toInteger(channelNumber)));
}

// The records follow the order of channels_, so under scheme ONE the two edges of an input stand
// next to each other.
Value ChronodeAll::getChannelSettings() {
  Value out = Value::array();
  for (const auto& ch : channels_) out.push_back(ch->getSettings());
  return out;
}

// ---- Registry link and measurements --------------------------------------------

const RegistryLibraries& ChronodeAll::libraries() const {
  // The optional is empty until setLibraries is called. The message is logged as well as thrown,
  // so the log shows it even when a caller handles the error.
  if (!libraries_) {
    logger().info("This " + className() + " is not associated with any database");
    // fixed text
    throw RuntimeError("This " + className() + " is not associated with any database");
  }
  return *libraries_;
}

std::vector<std::shared_ptr<MeasurementEntry>> ChronodeAll::getMeasurements() {
  std::vector<std::shared_ptr<MeasurementEntry>> out;
  if (!libraries_) return out;
  // The measurement list is shared by the whole process, so each entry picks out its own by id.
  // The returned shared pointers keep those measurements alive for as long as the caller holds
  // them.
  for (const auto& m : RegistryState::process().measurements)
    if (m->getChronodesId() == id()) out.push_back(m);
  return out;
}

Value ChronodeAll::measurementRecords(bool settingsMaps) {
  Value out = Value::array();
  for (const auto& m : getMeasurements()) {
    Value record = m->settingsRecord(settingsMaps);
    // These two fields are set after settingsRecord returns, so they replace fields of the same
    // name in its result.
    record["read_settings"] = Value{{"name", m->pyClassName()}};
    record["extra_settings"] = m->getEntrySettings();
    out.push_back(std::move(record));
  }
  return out;
}

Value ChronodeAll::getCountPyClassName() {
  Value counts = Value::object();
  for (const auto& m : getMeasurements()) {
    const std::string& cls = m->pyClassName();
    // The right side is evaluated before counts[cls] creates the key, so contains() still sees
    // whether the class was counted before: the first measurement stores 1, the second 2.
    counts[cls] = counts.contains(cls) ? counts[cls].get<long long>() + 1 : 1;
  }
  return counts;
}

// ---- Status ------------------------------------------------------------------------

Value ChronodeAll::statusError() { return lastAsyncError(); }

Value ChronodeAll::getStatus() {
  // Read before the library calls below, so a warning that they cause is not part of this status.
  Value lastError = statusError();
  // Called without a new state, this only reads the clock from the library, but it still
  // overwrites the stored record with the fresh readings.
  Value clock = handleSoftwareClock();
  Value status = Value::object();
  status["overflows"] = device::getOverflows(*device_);
  status["lastError"] = std::move(lastError);
  status["softwareClock"] = std::move(clock);
  return status;
}

void ChronodeAll::clearErrors() { clearAsyncErrors(); }

void ChronodeAll::setConditionalFilter(const Value& trigger, const Value& filtered) {
  device::setConditionalFilter(*device_, trigger, filtered);
}

// ---- Records ------------------------------------------------------------------------

Value ChronodeAll::getCNSettings() {
  Value record = Value::object();
  record["conditionalFilter"] =
      Value{{"trigger", getConditionalFilterTrigger()}, {"filtered", getConditionalFilterFiltered()}};
  Value own = ownDeviceSettings();
  // Model, name and comments are written after this loop, so a field of the same name from
  // ownDeviceSettings would be replaced.
  for (auto it = own.begin(); it != own.end(); ++it) record[it.key()] = it.value();
  // Goes through runFunctionByName so that an entry with its own getModel operation answers
  // instead of the library device.
  record["model"] = runFunctionByName("getModel");
  record["name"] = name_;
  record["comments"] = comments_;
  return record;
}

Value ChronodeAll::recordWith(bool measurementSettings, const Value& afterSettings, const Value& atEnd) {
  logger().debug("Getting settings of Chronode(" + id() + ")");
  // The measurements are read before the device settings and channels, although they are placed
  // after them in the record.
  Value measurements = measurementRecords(measurementSettings);
  Value record = Value::object();
  record["id"] = id();
  record["isVirtual"] = isVirtual();
  record["syncedDevices"] = getSyncedDevices();
  record["settings"] = getCNSettings();
  // A field here that shares a name with one written further down, such as "channels", loses its
  // value to the later one.
  for (auto it = afterSettings.begin(); it != afterSettings.end(); ++it) record[it.key()] = it.value();
  record["channels"] = getChannelSettings();
  record["measurements"] = std::move(measurements);
  record["software_clock"] = softwareClockSettings();
  // Runs last, so a field of atEnd replaces an earlier one of the same name. An empty map adds
  // nothing.
  for (auto it = atEnd.begin(); it != atEnd.end(); ++it) record[it.key()] = it.value();
  return record;
}

// The stored clock record as a document keeps it: what the user set, without
// the library's live readings (lock, errors), which change by themselves.
// Otherwise every load or status read would change the next saved document.
Value ChronodeAll::softwareClockSettings() const {
  // Works on a copy, so the stored record keeps its live readings. Erasing a key that is absent
  // does nothing, which covers the default record, and "enabled" stays in the result.
  Value record = softwareClock_;
  for (const char* live : {"is_locked", "period_error", "phase_error_estimation", "error_counter"}) record.erase(live);
  return record;
}

// ---- Measurement setting lists ---------------------------------------------------

int ChronodeAll::getSettingIndex(const std::string& pyVarName, const Value& listSettings) {
  // A value that is not an array ends in the same error as a name that is not found. With
  // duplicate names the first position wins.
  if (listSettings.is_array()) {
    for (size_t i = 0; i < listSettings.size(); ++i) {
      const Value& s = listSettings[i];
      // The order of the tests matters: a key may be looked up only in a map, and reading a
      // missing key from a const value is undefined.
      if (s.is_object() && s.contains("pyVarName") && s["pyVarName"] == pyVarName) return static_cast<int>(i);
    }
  }
  // fixed text
  throw RuntimeError("Setting with PyVarName " + pyVarName + " has not been found by getSettingIndex()");
}

// Returns a copy of the first match, good for reading only; bindFromExtra uses getSettingIndex
// where it has to write into the list.
Value ChronodeAll::getSettingByPyVarName(const std::string& pyVarName, const Value& listSettings) {
  if (listSettings.is_array()) {
    for (const auto& s : listSettings)
      if (s.is_object() && s.contains("pyVarName") && s["pyVarName"] == pyVarName) return s;
  }
  // fixed text
  throw RuntimeError("Setting with PyVarName " + pyVarName + " has not been found by getSettingByPyVarName()");
}

Value ChronodeAll::bindFromExtra(Value entry, const Value& extra, const std::string& pyClassName) {
  // Blanks are ignored on both sides of the comparison, so a name "Start Stop" still counts as the
  // default for class "StartStop".
  auto noBlanks = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
  };
  // Both positions are looked up before the name is compared, so an entry lacking either setting
  // raises an error even when nothing would be replaced.
  int nameAt = getSettingIndex("name", entry);
  int commentsAt = getSettingIndex("comments", entry);
  // Only a measurement that still bears its default name takes the extra one.
  if (noBlanks(valueText(entry[nameAt].value("value", Value()))) == noBlanks(pyClassName)) {
    entry[nameAt]["value"] = getSettingByPyVarName("name", extra).value("value", Value());
    // The comments follow the decision made on the name: they are replaced even if they were
    // edited while the name was still the default. If extra lacks them the error leaves the
    // caller's entry unchanged, since entry is a copy.
    entry[commentsAt]["value"] = getSettingByPyVarName("comments", extra).value("value", Value());
  }
  return entry;
}

// ---- Operations table ---------------------------------------------------------------

const OperationTable<ChronodeAll>& ChronodeAll::baseOperations() {
  using T = ChronodeAll;
  // Built once, at the first call. Pointers to virtual methods still dispatch on the object, so
  // these lines reach a derived class's override of, for example, setSettings or
  // chronodeObjectGetter.
  static const OperationTable<T> table{
      op<T>("getSettings", {}, &T::getSettings),
      op<T>("setSettings", {"settingsDict"}, &T::setSettings),
      op<T>("setChronodeSettings", {"settingsDict"}, &T::setChronodeSettings),
      op<T>("setChannelSettings", {"settingsDict"}, &T::setChannelSettings),
      op<T>("getCNSettings", {}, &T::getCNSettings),
      op<T>("getChannelSettings", {}, &T::getChannelSettings),
      op<T>("getStatus", {}, &T::getStatus),
      op<T>("clearErrors", {}, &T::clearErrors),
      op<T>("getName", {}, &T::getName),
      op<T>("getComments", {}, &T::getComments),
      op<T>("setName", {"name"}, &T::setName),
      op<T>("setComments", {"comments"}, &T::setComments),
      op<T>("getIsVirtual", {}, &T::getIsVirtual),
      op<T>("getSyncedDevices", {}, &T::getSyncedDevices),
      op<T>("getCountPyClassName", {}, &T::getCountPyClassName),
      op<T>("getAllChannels", {}, &T::getAllChannels),
      op<T>("getPhysicalChannels", {}, &T::getPhysicalChannels),
      op<T>("getChannelsRisingEdge", {}, &T::getChannelsRisingEdge),
      op<T>("getChannelsFallingEdge", {}, &T::getChannelsFallingEdge),
      op<T>("getChannelNumberScheme", {}, &T::getChannelNumberScheme),
      op<T>("getChannelNumberSchemeZero", {}, &T::getChannelNumberSchemeZero),
      op<T>("getChannelNumberSchemeOne", {}, &T::getChannelNumberSchemeOne),
      op<T>("getUnusedChannel", {}, &T::getUnusedChannel),
      op<T>("getInvertedChannel", {"channelNumber"}, &T::getInvertedChannel),
      op<T>("getInvertedChannelForSettings", {"channelNumber"}, &T::getInvertedChannelForSettings),
      op<T>("setConditionalFilter", {"trigger", "filtered"}, &T::setConditionalFilter),
      op<T>("getConditionalFilterTrigger", {}, &T::getConditionalFilterTrigger),
      op<T>("getConditionalFilterFiltered", {}, &T::getConditionalFilterFiltered),
      op<T>("getIndexesTrueValues", {"listCondFilter"}, &T::getIndexesTrueValues),
      op<T>("xetterFunctionName", {"settingName", "mode"}, &T::xetterFunctionName),
      op<T>("chronodeObjectGetter", {"settingName", {"argument", nullptr}}, &T::chronodeObjectGetter),
      op<T>("chronodeObjectSetter", {"settingName", "argList"}, &T::chronodeObjectSetter),
      op<T>("getKeyValue", {"settingsDict", "key"}, &T::getKeyValue),
      op<T>("getSettingByPyVarName", {"pyVarName", "listSettings"}, &T::getSettingByPyVarName),
      op<T>("getSettingIndex", {"pyVarName", "listSettings"}, &T::getSettingIndex),
      op<T>("bindFromExtra", {"entry", "extra", "pyClassName"}, &T::bindFromExtra),
      op<T>("getBackendConfiguration", {}, &T::getBackendConfiguration),
      op<T>("getSoftwareClockState", {}, &T::getSoftwareClockState),
      op<T>("initDefaultSoftwareClockState", {}, &T::initDefaultSoftwareClockState),
      op<T>("handleSoftwareClock", {{"new_state", nullptr}}, &T::handleSoftwareClock),
  };
  return table;
}

}  // namespace chronode
