#pragma once
// MeasurementEntry: the registry's handle on one library measurement. Keeps
// what the library object does not know (the three settings groups, the
// user's name and comments, the display flags), produces and applies the
// measurement record, re-creates the library object when its constructor
// settings change, and answers measurement-scope calls, its own operations
// first. Records and re-creation live in measurement_entry_record.cpp, data and
// normalisation in measurement_entry_data.cpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database_entity.h"
#include "property_parameter.h"

namespace chronode {

class ChronodeAll;

class MeasurementEntry : public DatabaseEntity {
  CHRONODE_OPERATIONS(MeasurementEntry)

 public:
  // Only the registry constructs entries, right after the library object.
  // Fails (and registers nothing) when the extra settings cannot be bound.
  MeasurementEntry(std::shared_ptr<Measurement> measurement, std::shared_ptr<ChronodeAll> device,
                   std::string pyClassName, Value init_settings = Value::object(),
                   Value extra_settings = Value::object(), Value read_settings = Value::object(),
                   Value json_settings = Value::object());
  ~MeasurementEntry() override;

  const std::string& id() const { return id_; }
  const std::string& pyClassName() const { return pyClassName_; }
  std::string getPyClassName() const { return pyClassName_; }
  // The owning device's id.
  std::string getChronodesId() const;
  // "Counter(1234)": the class name and the id, for log lines.
  std::string text() const { return pyClassName_ + "(" + id_ + ")"; }

  // A measurement-scope call: the entry's own operation, else the library's.
  Value runFunctionByName(const std::string& name, const Args& args = {}, const Value& kwargs = Value::object());

  // --- Stored settings groups ---
  // Getters hand out the stored value, valid while the entry lives; a caller
  // that keeps it past a change or the entry's removal takes a copy.
  const Value& getInitSettings() const { return initSettings_; }
  const Value& getExtraSettings() const { return extraSettings_; }
  const Value& getReadSettings() const { return readSettings_; }
  const Value& getJsonSettings() const { return jsonSettings_; }
  void setInitSettings(const Value& v) { initSettings_ = v; }
  void setExtraSettings(const Value& v) { extraSettings_ = v; }
  void setReadSettings(const Value& v) { readSettings_ = v; }
  void setJsonSettings(const Value& v) { jsonSettings_ = v; }

  // --- Display properties: stored as sent, without conversion ---
  const Value& getName() const { return name_; }
  const Value& getComments() const { return comments_; }
  const Value& getIfDataNormalized() const { return ifDataNormalized_; }
  const Value& getIfDataNormalizedCountsPerPs() const { return ifDataNormalizedCountsPerPs_; }
  const Value& getIfDataNormalizedG2() const { return ifDataNormalizedG2_; }
  const Value& getHasLogYAxis() const { return hasLogYAxis_; }
  const Value& getToggleStacking() const { return toggleStacking_; }
  void setName(const Value& v) { name_ = v; }
  void setComments(const Value& v) { comments_ = v; }
  void setIfDataNormalized(const Value& v) { ifDataNormalized_ = v; }
  void setIfDataNormalizedCountsPerPs(const Value& v) { ifDataNormalizedCountsPerPs_ = v; }
  void setIfDataNormalizedG2(const Value& v) { ifDataNormalizedG2_ = v; }
  void setHasLogYAxis(const Value& v) { hasLogYAxis_ = v; }
  void setToggleStacking(const Value& v) { toggleStacking_ = v; }

  // --- Internal: server objects in or out, not reachable by name ---
  std::shared_ptr<Measurement> getMeasurementObject() const { return measurement_; }
  void setMeasurementObject(std::shared_ptr<Measurement> m) { measurement_ = std::move(m); }
  std::shared_ptr<ChronodeAll> getChronode() const { return device_; }
  // The bins the library object was asked to hold (measurement_signatures.h),
  // counted against the server's budget.
  std::int64_t bins() const { return bins_; }
  void setBins(std::int64_t bins) { bins_ = bins; }
  std::vector<PropertyParameter> getSettingsOptions() const;
  // The option's value; with a target map it is stored there under the
  // option's name instead. Nothing for an option without getter.
  std::optional<Value> getMeasurementObjectOption(const PropertyParameter& option, Value* target = nullptr);

  // --- Other operations ---
  std::string getIdFromMeasurementObject() const;
  Value getIsRunning();
  int getMeasurementCount() const;
  // "ps", "g2" or "off".
  std::string getIfDataNormalizedType() const;
  Value getNameFromSetting(const Value& record) const;
  Value bindFromOldExtraSettings(Value extra) const;
  Value bindFromLoadedExtraSettings(const Value& extra) const;

  // --- Record and re-creation ---
  Value getSettings() { return settingsRecord(true); }
  // The record; its "settings" map left null without withSettingsMap.
  Value settingsRecord(bool withSettingsMap);
  Value getMeasurementSettings();
  Value getEntrySettings();
  // Checks the whole record first: a malformed one changes nothing.
  void setSettings(Value record);
  bool initSettingsChanged(const Value& init_settings);
  void resetMeasurement(const Value& init_settings);

  // --- Data ---
  Value getData();
  // getData as a plot `width` pixel columns wide shows it, zoomed to
  // [x_min, x_max] when given: one float64 row of x values (the library's
  // getIndex, else bin numbers), then the data's rows at those points. For
  // one-dimensional data only (a list of numbers or rows of one length).
  Value getDataForView(int width, std::optional<double> x_min, std::optional<double> x_max);

 private:
  // Fails, naming the field, on a record setSettings could not apply whole.
  void checkRecord(const Value& record) const;
  // Steps 3 and 4 of setSettings: the entry's property setters, then the
  // stored extra-setting records.
  void applyExtraSettings(Value& incoming);
  // The library object's own operation, bypassing the entry's table.
  Value libraryCall(const std::string& name, const Args& args = {});
  Value scopeSeries();
  // The normalised correlation with Poisson error bars.
  Value correlationWithErrorBars();

  std::shared_ptr<Measurement> measurement_;
  std::shared_ptr<ChronodeAll> device_;
  std::string id_;
  std::string pyClassName_;
  Value initSettings_, extraSettings_, readSettings_, jsonSettings_;
  Value name_ = "";
  Value comments_ = "";
  Value ifDataNormalized_ = false;
  Value ifDataNormalizedCountsPerPs_ = false;
  Value ifDataNormalizedG2_ = false;
  Value hasLogYAxis_ = false;
  Value toggleStacking_ = false;
  std::int64_t bins_ = 0;
};

// Default measurement name: a blank before every capital letter of the class
// name, a blank, and the per-class count (empty for the first).
std::string defaultMeasurementName(const std::string& pyClassName, int count);

// --- Helpers of measurement records and setting lists ({pyVarName, value} records) ---

// Library arrays stay numeric arrays: the JSON writer gives them the plain
// list form, and records convert them with plainValue where kept. Taken by
// value, so a library result passes on without a copy of its numbers.
inline Value jsonify(Value v) { return v; }
// The entry flag of a normalisation mode: "ps" or "g2".
std::string getNormalizationByType(const std::string& mode);
// The list's record for the name; an empty map when there is none.
Value getObjectByPyVarName(const Value& list, const std::string& name);
// True when the list has a record for the name, else null.
Value hasPyVarName(const Value& list, const std::string& name);
inline Value hasDataNormalized(const Value& list) { return hasPyVarName(list, "ifDataNormalized"); }
inline Value hasLogYAxisProperty(const Value& list) { return hasPyVarName(list, "hasLogYAxis"); }
inline Value hasToggleStacking(const Value& list) { return hasPyVarName(list, "toggleStacking"); }
// A setting record's comments value, or an empty text.
Value getCommentsFromSetting(const Value& record);
// A number, or a text that reads as a whole number.
bool isNumber(const Value& v);

// Order-blind structural equality: lists match as multisets at every level,
// maps need the same keys with equal values. On a difference, *where gets a
// short report of the first one found.
bool sameIgnoringOrder(const Value& a, const Value& b, std::string* where = nullptr);

}  // namespace chronode
