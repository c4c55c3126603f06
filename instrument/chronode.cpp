/*
 * Converts device resolutions to and from their text names, and turns the declared measurement
 * classes into a name list and a per-class parameter record. Both class functions follow the order
 * of measurementClasses(), and the name list is built once on first use.
 */
#include "chronode.h"

#include "measurement_signatures.h"

namespace chronode {

std::optional<Resolution> resolutionFromName(const std::string& name) {
  if (name == "Standard") return Resolution::Standard;
  if (name == "HighResA") return Resolution::HighResA;
  if (name == "HighResB") return Resolution::HighResB;
  if (name == "HighResC") return Resolution::HighResC;
  return std::nullopt;
}

std::string resolutionName(Resolution r) {
  switch (r) {
    case Resolution::Standard: return "Standard";
    case Resolution::HighResA: return "HighResA";
    case Resolution::HighResB: return "HighResB";
    case Resolution::HighResC: return "HighResC";
  }
  // Reached only if r holds a value outside the four enumerators, which then reads as Standard.
  return "Standard";
}

const std::vector<std::string>& measurementClassNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& c : measurementClasses()) out.push_back(c.name);
    return out;
  }();
  return names;
}

Value measurementClassParameters(const std::function<const std::vector<Param>*(const std::string&)>& paramsOf) {
  Value classes = Value::object();
  for (const auto& name : measurementClassNames()) {
    const std::vector<Param>* params = paramsOf(name);
    // A missing class gets no key, which differs from a class whose list is empty.
    if (!params) continue;
    Value list = Value::array();
    for (const auto& p : *params) {
      Value record{{"name", p.name}};
      if (p.defaultValue) record["default"] = *p.defaultValue;
      list.push_back(std::move(record));
    }
    classes[name] = std::move(list);
  }
  return classes;
}

}  // namespace chronode
