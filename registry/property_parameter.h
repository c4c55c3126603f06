#pragma once
// The measurement options catalogue. For each measurement class the server
// offers, the named properties a measurement has, the operation names that
// read and write them, and whether they can be written. The entry reads
// every readable option into a record's settings map, applies the writable
// ones, and orders its entry settings by the catalogue.
#include <string>
#include <vector>

#include "value.h"

namespace chronode {

class PropertyParameter {
 public:
  // functionNames: false, or a map with the optional keys "getter" and
  // "setter" naming the operations; an absent key falls back to the name
  // derived from variableName.
  explicit PropertyParameter(std::string variableName, Value functionNames = false, Value getter = true,
                             Value setter = true, bool firstVNUpper = true);

  const std::string& getName() const { return variableName_; }
  bool hasGetter() const;
  bool hasSetter() const;
  // "get": hasGetter, "set": hasSetter, any other mode: false.
  bool hasXetter(const std::string& mode) const;
  // The operation name for mode "get" or "set"; RuntimeError for any other
  // mode. Independent of the flags: an option without setter still has a
  // derived setter name, which callers never use.
  std::string getXetter(const std::string& mode) const;
  std::string getGetter() const { return getXetter("get"); }
  std::string getSetter() const { return getXetter("set"); }

  // The five fields as a record, for the browser.
  Value toValue() const;

  // The class's options in catalogue order; RuntimeError "pyClassName must
  // be a valid Chronode measurement class name" for any other class name.
  static std::vector<PropertyParameter> getMeasurementOptions(const std::string& pyClassName);

 private:
  std::string variableName_;
  Value functionNames_;
  Value getter_;
  Value setter_;
  bool firstVNUpper_;
};

}  // namespace chronode
