#pragma once
// The constructor parameters of the eleven measurement classes (after the
// device), the same for every library, and how many bins the constructor
// values ask a class to hold: the registry weighs a measurement before the
// library allocates it.
#include <cstdint>
#include <string>
#include <vector>

#include "operations.h"

namespace chronode {

// The class's parameters with their defaults; nullptr for an unknown class.
const std::vector<Param>* measurementParameters(const std::string& className);

// The counts the class keeps for these constructor values: bins of all its
// histograms, values per channel, events per trace. 0 when the values cannot
// be bound or read (the library refuses them itself) and for StartStop, whose
// bins come with the data. Saturates at INT64_MAX.
std::int64_t requestedBins(const std::string& className, const Args& args, const Value& kwargs);

}  // namespace chronode
