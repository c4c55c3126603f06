#pragma once
// The sample time-tag files that the build writes into "samples" beside
// libChronode.so, for demonstrations and the browser's replay menu.
#include "value.h"

namespace chronode::native {

// One record per readable sample file, by name: name, path, tags, duration (ps).
Value sampleTagFiles();

}  // namespace chronode::native
