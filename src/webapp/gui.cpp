// Stand-in for the launcher window: the library check is complete, the
// window itself is not part of this build yet.
#include "gui.h"

#include <cstdlib>
#include <iostream>

#include "library_loader.h"
#include "log.h"

namespace chronode {

bool checkForChronodeLib() {
  cnlog::Logger logger("cn-gui");
  logger.debug("Importing Chronode");
  if (nativeLibraryAvailable()) return true;
  logger.error("Importing Chronode");
  std::cerr << "The module Chronode was not found.\n"
            << "Please reinstall the Chronode software from the Chronode download page; if the problem remains, "
               "contact Chronode support.\n"
            << "(" << nativeLibraryLoadError() << ")" << std::endl;
  std::exit(1);
}

void runLauncher(const std::string& port) {
  cnlog::Logger("cn-gui").error("The launcher window is not available in this build; start the server with "
                                "'ChronodeApp -p " + port + " server' instead");
  std::exit(1);
}

}  // namespace chronode
