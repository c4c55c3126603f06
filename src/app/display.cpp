// The X display connection of the window toolkit, and the process end that
// the launcher and its dialogs use.
#include "display.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "log.h"

namespace chronode {
namespace {

[[noreturn]] void onToolkitFatal(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  cnlog::Logger("cn-gui").error(std::string("The window toolkit failed: ") + text);
  endProcess(1);
}

}  // namespace

[[noreturn]] void endProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

bool openDisplay() {
  if (fl_display) return true;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Fl::fatal = onToolkitFatal;
  fl_open_display(display);
  return true;
}

}  // namespace chronode
