// The options catalogue: fourteen descriptors, offered per class as the
// class declarations list them.
#include "property_parameter.h"

#include <cctype>

#include "errors.h"
#include "measurement_signatures.h"

namespace chronode {

PropertyParameter::PropertyParameter(std::string variableName, Value functionNames, Value getter, Value setter,
                                     bool firstVNUpper)
    : variableName_(std::move(variableName)),
      functionNames_(std::move(functionNames)),
      getter_(std::move(getter)),
      setter_(std::move(setter)),
      firstVNUpper_(firstVNUpper) {}

// The flags are kept as Values and judged by truthiness, so toValue can hand them back just as
// they were given.
bool PropertyParameter::hasGetter() const { return truthy(getter_); }
bool PropertyParameter::hasSetter() const { return truthy(setter_); }

bool PropertyParameter::hasXetter(const std::string& mode) const {
  if (mode == "get") return hasGetter();
  if (mode == "set") return hasSetter();
  return false;
}

// An explicit name wins, otherwise one is derived: binEdges has "getter" set to getBinEdges, while
// hasLogYAxis has no map and gives getHasLogYAxis and setHasLogYAxis.
std::string PropertyParameter::getXetter(const std::string& mode) const {
  if (mode != "get" && mode != "set") throw RuntimeError("Mode argument must be either 'get' or 'set'");
  // Gives "getter" or "setter", the keys of functionNames_; the mode check above rules out other
  // keys.
  std::string key = mode + "ter";
  if (functionNames_.is_object() && functionNames_.contains(key)) return valueText(functionNames_[key]);
  std::string name = variableName_;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  if (firstVNUpper_ && !name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return mode + name;
}

Value PropertyParameter::toValue() const {
  Value record = Value::object();
  record["variableName"] = variableName_;
  record["functionNames"] = functionNames_;
  record["getter"] = getter_;
  record["setter"] = setter_;
  record["firstVNUpper"] = firstVNUpper_;
  return record;
}

namespace {

// The fourteen descriptors, built fresh on every query.
PropertyParameter option(const std::string& name) {
  // Properties of the entry itself: read and written.
  static const char* const entryOwn[] = {
      "name",        "comments",      "ifDataNormalized", "ifDataNormalizedCountsPerPs", "ifDataNormalizedG2",
      "hasLogYAxis", "toggleStacking"};
  for (const char* own : entryOwn)
    if (name == own) return PropertyParameter(name);
  // Properties of the library object: read only, some under explicit names.
  if (name == "ready") return PropertyParameter(name, Value{{"getter", "ready"}}, true, false);
  // Needs its explicit name: the derived one would be getRunning.
  if (name == "running") return PropertyParameter(name, Value{{"getter", "isRunning"}}, true, false);
  if (name == "binEdges") return PropertyParameter(name, Value{{"getter", "getBinEdges"}}, true, false);
  // An unlisted name is not refused here but becomes a read-only option with a derived getter, so
  // index_1 is read through getIndex_1.
  return PropertyParameter(name, false, true, false);  // index, index_1, index_2, counts
}

}  // namespace

// The lookup gives null for an unknown class, which becomes the error. The vector is built anew
// for each call, so a caller may change its copy without affecting others.
std::vector<PropertyParameter> PropertyParameter::getMeasurementOptions(const std::string& pyClassName) {
  const MeasurementClassDecl* cls = measurementClass(pyClassName);
  if (!cls) throw RuntimeError("pyClassName must be a valid Chronode measurement class name");
  std::vector<PropertyParameter> out;
  for (const auto& name : cls->options) out.push_back(option(name));
  return out;
}

}  // namespace chronode
