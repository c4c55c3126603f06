/*
 * Pairs one library measurement with the data the web application keeps about it, under an id and
 * a default name that the constructor assigns. Ids in use and the counts per class live in the
 * process-wide RegistryState, so they are shared by all entries whichever registry holds them. The
 * constructor claims an id and the destructor gives it back. Calls by name look in the operation
 * table at the end first and fall through to the library object.
 */
#include "db/measurement_entry.h"

#include <mutex>

#include "db/chronode_all.h"
#include "db/registry_state.h"

namespace chronode {
namespace {

std::set<std::string>& liveIds() { return RegistryState::process().liveMeasurementIds; }

std::map<std::string, int>& measurementCount() { return RegistryState::process().measurementCounts; }

}  // namespace

// The blank before each capital also applies to the first letter: "TimeDifferences" with count 1
// gives " Time Differences " and with count 2 gives " Time Differences 2".
std::string defaultMeasurementName(const std::string& pyClassName, int count) {
  std::string out;
  for (char c : pyClassName) {
    if (c >= 'A' && c <= 'Z') out += ' ';
    out += c;
  }
  out += ' ';
  if (count > 1) out += std::to_string(count);
  return out;
}

MeasurementEntry::MeasurementEntry(std::shared_ptr<Measurement> measurement, std::shared_ptr<ChronodeAll> device,
                                   std::string pyClassName, Value init, Value extra, Value read, Value json)
    : DatabaseEntity("MeasurementEntry"),
      MeasurementObject(std::move(measurement)),
      init_settings(std::move(init)),
      extra_settings(std::move(extra)),
      read_settings(std::move(read)),
      json_settings(std::move(json)),
      device_(std::move(device)),
      pyClassName_(std::move(pyClassName)) {
  // Reads the member because the constructor's parameter has already been moved from. The id is
  // the object's address as decimal text, raised by one until no live entry has it: if "4096" is
  // taken, the entry becomes "4097".
  auto address = reinterpret_cast<std::uintptr_t>(MeasurementObject.get());
  while (liveIds().count(std::to_string(address))) ++address;
  id_ = std::to_string(address);
  liveIds().insert(id_);
  // A class seen for the first time starts at zero, so its first entry gets count 1. The
  // destructor does not lower the count, so deleting a measurement does not make its number
  // available again.
  int count = ++measurementCount()[pyClassName_];
  name = defaultMeasurementName(pyClassName_, count);
}

// Frees the id, after which a later entry may receive the same text.
MeasurementEntry::~MeasurementEntry() { liveIds().erase(id_); }

// Gives an empty text when the entry was built without a device.
std::string MeasurementEntry::getChronodesId() const { return device_ ? device_->id() : std::string(); }

Value MeasurementEntry::runFunctionByName(const std::string& fName, const Args& args, const Value& kwargs) {
  return runObjectsFunctionOrOverriden(*MeasurementObject, fName, args, kwargs);
}

Value MeasurementEntry::getEntrySettings() {
  Value out = Value::array();
  auto item = [&](const char* key, Value v) { out.push_back(Value{{"pyVarName", key}, {"value", std::move(v)}}); };
  item("name", name);
  item("comments", comments);
  item("ifDataNormalized", ifDataNormalized);
  item("hasLogYAxis", hasLogYAxis);
  item("toggleStacking", toggleStacking);
  return out;
}

// Copies the stored groups as they are; name, comments and display flags are left out and come
// from getEntrySettings.
Value MeasurementEntry::getSettings() {
  Value record = Value::object();
  record["id"] = id_;
  record["cnId"] = getChronodesId();
  record["pyClassName"] = pyClassName_;
  record["init_settings"] = init_settings;
  record["extra_settings"] = extra_settings;
  record["read_settings"] = read_settings;
  record["json_settings"] = json_settings;
  return record;
}

// Built once, on the first call. A name listed here hides a library operation of the same name,
// because runFunctionByName tries the entry first. A method not listed, such as getChronodesId, is
// not found among the entry's own operations.
const OperationTable<MeasurementEntry>& MeasurementEntry::operations() {
  using M = MeasurementEntry;
  static const OperationTable<M> table{
      op<M>("getInitSettings", {}, &M::getInitSettings),
      op<M>("getExtraSettings", {}, &M::getExtraSettings),
      op<M>("getReadSettings", {}, &M::getReadSettings),
      op<M>("getJsonSettings", {}, &M::getJsonSettings),
      op<M>("setInitSettings", {"init_settings"}, &M::setInitSettings),
      op<M>("setExtraSettings", {"extra_settings"}, &M::setExtraSettings),
      op<M>("setReadSettings", {"read_settings"}, &M::setReadSettings),
      op<M>("setJsonSettings", {"json_settings"}, &M::setJsonSettings),
      op<M>("getSettings", {}, &M::getSettings),
      op<M>("getEntrySettings", {}, &M::getEntrySettings),
  };
  return table;
}

}  // namespace chronode
