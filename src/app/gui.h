#pragma once
// The desktop launcher started when the command line names no command, and
// the check that the native instrument library can be loaded.
#include <string>

namespace chronode {

// Where the library-missing message sends the user.
constexpr const char* CHRONODE_DOWNLOADS_URL = "https://www.chronode.example/downloads";
constexpr const char* CHRONODE_SUPPORT_ADDRESS = "support@chronode.example";

// Runs the launcher on the port; never returns (it ends the process).
// A port where something already listens only gets the browser opened on it.
[[noreturn]] void runLauncher(const std::string& port);

// True when the native instrument library loads; otherwise reports the
// missing library (a dialog when a display can be opened, always on standard
// error) and ends the process with status 1.
bool checkForChronodeLib();

// True when a TCP connection to "localhost" on the port succeeds.
bool isPortInUse(const std::string& port);

// Opens the address in the user's default browser without waiting for it;
// false (after a warning naming the address) when no browser can be started.
bool openBrowser(const std::string& url);

}  // namespace chronode
