// Reading and writing live source records.
#include "live_source_records.h"

#include <cmath>
#include <stdexcept>

#include "errors.h"
#include "tag_sink.h"

namespace chronode::native {
namespace {

// A pulse as long as the longest dead time is as long as it gets.
constexpr double kMaxPulseWidth = 1e12;  // ps

const char* kKindNames = "poisson, pairs, laser, antibunched or markers";

// Builds one spec or throws std::invalid_argument without saying which source it was;
// liveSourcesFromRecords adds the position.
LiveSourceSpec fromRecord(const Value& record) {
  if (!record.is_object()) throw std::invalid_argument("the record is not a map");
  const auto kindName = record.find("kind");
  if (kindName == record.end() || !kindName->is_string())
    throw std::invalid_argument(std::string("the record has no \"kind\" (") + kKindNames + ")");
  const tags::SourceKind* kind = tags::findSourceKind(kindName->get<std::string>());
  if (!kind)
    throw std::invalid_argument("the record has an unknown kind " + valueRepr(*kindName) + " (" + kKindNames + ")");
  // Every member is checked before any is read, so a misspelt optional field fails here instead of
  // silently taking its default, and the conversions below meet numbers only.
  for (const auto& [key, value] : record.items()) {
    if (key == "kind") continue;
    bool known = key == "pulse_width";
    for (const auto& f : kind->fields) known |= key == f.name;
    if (!known) throw std::invalid_argument("the record has an unknown member \"" + key + "\"");
    if (!value.is_number())
      throw std::invalid_argument("the record has \"" + key + "\" " + valueRepr(value) + ", not a number");
  }
  LiveSourceSpec spec{kind, {}, 0};
  // Values are stored in the order of kind->fields, whatever the record's order. liveSourceRecords
  // relies on the same positions to name them again.
  for (const auto& f : kind->fields) {
    if (record.contains(f.name)) {
      spec.values.push_back(record[f.name].get<double>());
    } else if (f.defaultValue) {
      spec.values.push_back(*f.defaultValue);
    } else {
      throw std::invalid_argument(std::string("a ") + kind->name + " source needs \"" + f.name + "\"");
    }
  }
  spec.values = tags::completeFields(*kind, std::move(spec.values), kInputs);
  const double width = record.value("pulse_width", 0.0);
  // The negated range test also rejects NaN, for which both comparisons are false. 2000.0 passes
  // and 0.5 fails; whole numbers up to 1e12 are exact in a double, so the cast loses nothing.
  if (!(width >= 0 && width <= kMaxPulseWidth) || width != std::trunc(width))
    throw std::invalid_argument("the record has \"pulse_width\" " + valueRepr(record["pulse_width"]) +
                                ": it must be whole ps from 0 to 1e12");
  spec.pulseWidth = static_cast<std::int64_t>(width);
  return spec;
}

}  // namespace

// One bad record fails the whole list, so the caller never gets part of it. An error in records[1]
// reads "Live source 2: ...". An empty list is accepted and gives no sources.
std::vector<LiveSourceSpec> liveSourcesFromRecords(const Value& records) {
  if (!records.is_array()) throw RuntimeError("The live sources must be a list of source records");
  std::vector<LiveSourceSpec> sources;
  for (std::size_t i = 0; i < records.size(); ++i) {
    try {
      sources.push_back(fromRecord(records[i]));
    } catch (const std::invalid_argument& e) {
      throw RuntimeError("Live source " + std::to_string(i + 1) + ": " + e.what());
    }
  }
  return sources;
}

// The reverse of liveSourcesFromRecords. Each spec needs a non-null kind and one value per field
// of that kind. Fields that were filled from defaults are written out as well, as is a pulse_width
// of 0.
Value liveSourceRecords(const std::vector<LiveSourceSpec>& sources) {
  Value list = Value::array();
  for (const auto& spec : sources) {
    Value record = Value::object();
    record["kind"] = spec.kind->name;
    for (std::size_t i = 0; i < spec.kind->fields.size(); ++i) {
      const auto& f = spec.kind->fields[i];
      // Values are all kept as doubles; the cast makes a channel come out as 1, not 1.0.
      if (f.kind == tags::FieldKind::Channel) {
        record[f.name] = static_cast<int>(spec.values[i]);
      } else {
        record[f.name] = spec.values[i];
      }
    }
    record["pulse_width"] = spec.pulseWidth;
    list.push_back(std::move(record));
  }
  return list;
}

}  // namespace chronode::native
