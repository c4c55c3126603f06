// The library-presence check of the command line and the launcher.
#include "library_check.h"

#include <FL/fl_ask.H>

#include <iostream>
#include <string>

#include "display.h"
#include "library_loader.h"
#include "log.h"

namespace chronode {
namespace {

std::string libraryMissingMessage() {
  return std::string("The module Chronode was not found.\n") + "Please reinstall the Chronode software from " +
         CHRONODE_DOWNLOADS_URL + ".\n" + "If the problem persists, contact " + CHRONODE_SUPPORT_ADDRESS + ".";
}

}  // namespace

bool checkForChronodeLib() {
  const cnlog::Logger logger("cn-gui");
  logger.debug("Importing Chronode");
  if (nativeLibraryAvailable()) return true;
  logger.error("Importing Chronode");
  std::string message = libraryMissingMessage();
  std::cerr << message << "\n(" << nativeLibraryLoadError() << ")" << std::endl;
  if (openDisplay()) {
    // The toolkit reads "@" in a label as a symbol: the support address needs it doubled.
    std::string shown;
    for (char c : message) shown += c == '@' ? std::string("@@") : std::string(1, c);
    fl_message_title("Error on importing Chronode");
    fl_alert("%s", shown.c_str());
  }
  endProcess(1);
}

}  // namespace chronode
