#pragma once
// What the launcher's window and its dialogs share: connecting the window
// toolkit to the X display, and ending the process without running static
// destructors under a server thread that may still be running.

namespace chronode {

// Connects the toolkit to the X display; false when there is none, instead of
// the toolkit's own fatal exit.
bool openDisplay();

// Ends the process at once, standard streams flushed.
[[noreturn]] void endProcess(int status);

}  // namespace chronode
