// The options catalogue: fourteen descriptors and the eleven classes' lists.
#include "property_parameter.h"

#include <cctype>
#include <map>

#include "errors.h"

namespace chronode {

PropertyParameter::PropertyParameter(std::string variableName, Value functionNames, Value getter, Value setter,
                                     bool firstVNUpper)
    : variableName_(std::move(variableName)),
      functionNames_(std::move(functionNames)),
      getter_(std::move(getter)),
      setter_(std::move(setter)),
      firstVNUpper_(firstVNUpper) {}

bool PropertyParameter::hasGetter() const { return truthy(getter_); }
bool PropertyParameter::hasSetter() const { return truthy(setter_); }

bool PropertyParameter::hasXetter(const std::string& mode) const {
  if (mode == "get") return hasGetter();
  if (mode == "set") return hasSetter();
  return false;
}

std::string PropertyParameter::getXetter(const std::string& mode) const {
  if (mode != "get" && mode != "set") throw RuntimeError("Mode argument must be either 'get' or 'set'");
  std::string key = mode + "ter";
  if (functionNames_.is_object() && functionNames_.contains(key)) return valueText(functionNames_[key]);
  std::string name = variableName_;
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
  if (name == "running") return PropertyParameter(name, Value{{"getter", "isRunning"}}, true, false);
  if (name == "binEdges") return PropertyParameter(name, Value{{"getter", "getBinEdges"}}, true, false);
  return PropertyParameter(name, false, true, false);  // index, index_1, index_2, counts
}

const std::map<std::string, std::vector<const char*>>& catalogue() {
  static const std::map<std::string, std::vector<const char*>> classes = {
      {"Countrate", {"running", "name", "comments"}},
      {"Counter", {"index", "ifDataNormalized", "hasLogYAxis", "name", "comments", "running"}},
      {"CountBetweenMarkers", {"ready", "hasLogYAxis", "name", "comments", "index", "ready", "running"}},
      {"TimeDifferences", {"index", "name", "comments", "counts", "ready", "running"}},
      {"Histogram", {"index", "hasLogYAxis", "name", "comments", "running"}},
      {"Correlation", {"index", "ifDataNormalized", "hasLogYAxis", "name", "comments", "running"}},
      {"Flim", {"index", "name", "comments", "running"}},
      {"StartStop", {"counts", "name", "comments", "running"}},
      {"Scope", {"toggleStacking", "name", "comments", "ready", "running"}},
      {"HistogramLogBins",
       {"binEdges", "ifDataNormalizedCountsPerPs", "ifDataNormalizedG2", "hasLogYAxis", "name", "comments", "running"}},
      {"Histogram2D", {"index", "index_1", "index_2", "name", "comments", "running"}},
  };
  return classes;
}

}  // namespace

std::vector<PropertyParameter> PropertyParameter::getMeasurementOptions(const std::string& pyClassName) {
  auto it = catalogue().find(pyClassName);
  if (it == catalogue().end()) throw RuntimeError("pyClassName must be a valid Chronode measurement class name");
  std::vector<PropertyParameter> out;
  for (const char* name : it->second) out.push_back(option(name));
  return out;
}

}  // namespace chronode
