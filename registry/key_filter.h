#pragma once
// The save filter of configuration documents: dotted key paths removed from
// a document in place ("chronodes.measurements.cnId" removes "cnId" from
// every measurement record of every device), and a diagnostic print.
#include <string>
#include <vector>

#include "value.h"

namespace chronode {

// Removes each dotted key path from the document, in place. Walking a path,
// a key under which some element is not a map is skipped, and whether a
// level holds lists is judged by its first element alone: when that first
// list is empty the walk stops there and the path removes nothing (so when
// the first device has no measurements, no device loses a measurement key).
void filterOutKeys(Value& dictionary, const std::vector<std::string>& filters);

// The keys of a dotted key path, in order.
std::vector<std::string> splitKeyPath(const std::string& path);

// Prints the record on standard output as JSON with sorted keys, indented
// by two blanks, for diagnostics.
void printDict(const Value& dictionary);

}  // namespace chronode
