#pragma once
// Binding of a measurement's extra settings: its display properties (name,
// comments, normalisation, logarithmic Y axis, stacking) turned into the
// form-field records the entry stores and the browser shows. Two input
// forms: a map of name to value (older documents) and a list of
// {pyVarName, value} records (the entry-settings list of newer documents).
// Depends only on the measurement class.
#include <string>

#include "value.h"

namespace chronode {

// Classes that carry the on/off normalisation flag: "Correlation", "Counter".
Value getMeasurementsWithIfDataNormalized();
// Classes that carry the log-axis flag.
Value getMeasurementsWithLogYAxis();
// The properties the map form places at the front.
Value getExtraPyVarNames();

// Map form. Sets the class's flags in the map to false (adding missing ones
// at its end), drops keys that are no display property, and returns the
// bound list. RuntimeError when extra is not a map.
Value bindFromOldExtraSettings(const std::string& pyClassName, Value& extra);

// List form: keeps the stored values, adds default flag records the class
// carries but the list lacks. RuntimeError for a record without pyVarName or
// value, or with a pyVarName that is no display property.
Value bindFromLoadedExtraSettings(const std::string& pyClassName, const Value& extra);

}  // namespace chronode
