#pragma once
// The check, before a server on the native library starts, that the native
// instrument library can be loaded at all.

namespace chronode {

// Where the library-missing message sends the user.
constexpr const char* CHRONODE_DOWNLOADS_URL = "https://www.chronode.example/downloads";
constexpr const char* CHRONODE_SUPPORT_ADDRESS = "support@chronode.example";

// True when the native instrument library loads; otherwise reports the
// missing library (a dialog when a display can be opened, always on standard
// error) and ends the process with status 1.
bool checkForChronodeLib();

}  // namespace chronode
