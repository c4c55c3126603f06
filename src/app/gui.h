#pragma once
// The desktop launcher started when the command line names no command.
#include <string>

namespace chronode {

// Runs the launcher on the port; never returns (it ends the process).
// A port where something already listens only gets the browser opened on it.
[[noreturn]] void runLauncher(const std::string& port);

// True when a TCP connection to "localhost" on the port succeeds.
bool isPortInUse(const std::string& port);

// Opens the address in the user's default browser without waiting for it;
// false (after a warning naming the address) when no browser can be started.
bool openBrowser(const std::string& url);

}  // namespace chronode
