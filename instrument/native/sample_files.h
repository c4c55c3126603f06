#pragma once
// The sample time-tag files that the build writes into "samples" beside
// libChronode.so, for demonstrations and the browser's replay menu, with
// notes on what each holds and the measurement that shows it.
#include <optional>
#include <string>

#include "value.h"

namespace chronode::native {

// One record per readable sample file, by name: name, path, tags, duration
// (ps), and for the samples of the build: title, holds, channels, see (texts)
// and measurement ({class, settings: constructor values, view}).
Value sampleTagFiles();

// The path of the sample file of that name ("photon_pairs" or
// "photon_pairs.cntags"); none when there is no such sample. Only the files
// of the samples folder are found: a name is never joined to a path.
std::optional<std::string> samplePath(const std::string& name);

}  // namespace chronode::native
