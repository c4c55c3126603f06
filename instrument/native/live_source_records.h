#pragma once
// A live source as a record, the way the device's operations take and answer
// it: {"kind": "pairs", "channel_1": 1, "channel_2": 2, "rate": 20000,
// "delay": 1500, "jitter": 50, "pulse_width": 0}, the fields named as the
// source kinds name them.
#include <vector>

#include "live_source.h"
#include "value.h"

namespace chronode::native {

// Throws RuntimeError naming the source (from 1) and what is wrong.
std::vector<LiveSourceSpec> liveSourcesFromRecords(const Value& records);
Value liveSourceRecords(const std::vector<LiveSourceSpec>& sources);

}  // namespace chronode::native
