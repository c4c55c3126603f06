#pragma once
// MeasurementEntry: the registry's handle on one library measurement. Keeps
// what the library object does not know (settings groups, name, display
// flags) and answers measurement-scope calls, its own operations first.
#include <memory>
#include <string>

#include "db/database_entity.h"

namespace chronode {

class ChronodeAll;

class MeasurementEntry : public DatabaseEntity {
  CHRONODE_OPERATIONS(MeasurementEntry)

 public:
  MeasurementEntry(std::shared_ptr<Measurement> measurement, std::shared_ptr<ChronodeAll> device,
                   std::string pyClassName, Value init_settings = Value::object(),
                   Value extra_settings = Value::object(), Value read_settings = Value::object(),
                   Value json_settings = Value::object());
  ~MeasurementEntry() override;

  const std::string& id() const { return id_; }
  const std::string& pyClassName() const { return pyClassName_; }
  // The owning device's id.
  std::string getChronodesId() const;

  // A measurement-scope call: the entry's own operation, else the library's.
  Value runFunctionByName(const std::string& name, const Args& args = {}, const Value& kwargs = Value::object());

  Value getInitSettings() { return init_settings; }
  Value getExtraSettings() { return extra_settings; }
  Value getReadSettings() { return read_settings; }
  Value getJsonSettings() { return json_settings; }
  void setInitSettings(const Value& v) { init_settings = v; }
  void setExtraSettings(const Value& v) { extra_settings = v; }
  void setReadSettings(const Value& v) { read_settings = v; }
  void setJsonSettings(const Value& v) { json_settings = v; }

  // The measurement record. Holds the stored groups until the live settings
  // and entry settings are read into it.
  Value getSettings();
  // The entry's own display properties as {pyVarName, value} items.
  Value getEntrySettings();

  std::shared_ptr<Measurement> getMeasurementObject() const { return MeasurementObject; }
  std::shared_ptr<ChronodeAll> getChronode() const { return device_; }

  std::shared_ptr<Measurement> MeasurementObject;
  Value init_settings, extra_settings, read_settings, json_settings;
  std::string name;
  std::string comments;
  bool ifDataNormalized = false;
  bool hasLogYAxis = false;
  bool toggleStacking = false;

 private:
  std::shared_ptr<ChronodeAll> device_;
  std::string id_;
  std::string pyClassName_;
};

// Default measurement name: a blank before every capital letter of the class
// name, a blank, and the per-class count (empty for the first).
std::string defaultMeasurementName(const std::string& pyClassName, int count);

}  // namespace chronode
