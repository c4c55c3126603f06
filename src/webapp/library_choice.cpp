// The server's choice of instrument library.
#include "library_choice.h"

#include "library_loader.h"
#include "log.h"
#include "mock/chronode_mock.h"

namespace chronode {

// Lists each library beside the function that gives it, and picks the active one by matching its
// simulated flag against the mode.
const std::array<LibraryOption, 2>& libraryOptions() {
  static const std::array<LibraryOption, 2> options{{
      {"native", false, nativeLibrary},
      {"simulated", true, mockLibrary},
  }};
  return options;
}

RegistryLibraries chooseLibraries(bool MOCKING_MODE) {
  if (MOCKING_MODE) cnlog::Logger("db").debug("Mocking mode on...");
  // Holds function pointers only; the loop fills active, as each flag value has an entry.
  RegistryLibraries libraries{nullptr, nativeLibrary};
  for (const LibraryOption& option : libraryOptions())
    if (option.simulated == MOCKING_MODE) libraries.active = option.load;
  return libraries;
}

}  // namespace chronode
