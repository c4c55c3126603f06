#pragma once
// JSON text out. Non-finite floats are written as the bare tokens NaN,
// Infinity and -Infinity, which the browser's parser of this system accepts.
// Separators are ", " and ": ", numbers use the shortest round-trip text.
#include <string>

#include "value.h"

namespace chronode {

// Appends the JSON text of v to out (no allocation beyond out's growth).
void appendJson(std::string& out, const Value& v);

// The JSON text of v.
std::string toJson(const Value& v);

}  // namespace chronode
