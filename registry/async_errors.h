#pragma once
// Capture of the instrument library's own warnings and errors. The library
// calls log_handler from any of its threads; the device entries read the
// newest record and empty the list from the instrument thread. The list is
// the one structure shared across threads, guarded by one lock.
#include <string>

#include "value.h"

namespace chronode {

// The callback registered with the native library (levels: 30 warning,
// 40 error). Stores a record {"message", "level"} for level >= 30 unless the
// message equals the newest stored one. Never throws back into the library.
void log_handler(int level, const std::string& message);

// logAsyncErrors: a copy of the list, oldest first.
Value asyncErrors();
// The newest record, or null when the list is empty.
Value lastAsyncError();
// Empties the list for every device.
void clearAsyncErrors();
// The newest record (or null), and the list emptied, in one step.
Value takeLastAsyncError();

}  // namespace chronode
