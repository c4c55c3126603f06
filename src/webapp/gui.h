#pragma once
// The desktop launcher started when the command line names no command, and
// the check that the native instrument library can be loaded.
#include <string>

namespace chronode {

// Runs the launcher on the port; never returns (it ends the process).
[[noreturn]] void runLauncher(const std::string& port);

// True when the native instrument library loads; otherwise reports the
// missing library and ends the process with status 1.
bool checkForChronodeLib();

}  // namespace chronode
