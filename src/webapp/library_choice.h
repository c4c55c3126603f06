#pragma once
// The libraries a server can run on, in one explicit list, and the choice
// between them that the server makes once, when it is created.
#include <array>

#include "database_entity.h"

namespace chronode {

struct LibraryOption {
  const char* name;  // for the log
  bool simulated;    // chosen when MOCKING_MODE is set
  Library& (*load)();
};

// The native library (libChronode.so, loaded when first needed) and the
// simulated one, ChronodeMock.
const std::array<LibraryOption, 2>& libraryOptions();

// The registry's libraries: the simulated one when MOCKING_MODE is set, else
// the native one; the native one in both cases for usage statistics and
// versions. Logs "Mocking mode on..." (debug, logger "db") when set.
RegistryLibraries chooseLibraries(bool MOCKING_MODE);

}  // namespace chronode
