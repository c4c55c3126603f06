#pragma once
// Finds and loads the native instrument library, libChronode.so: first beside
// the running program, then on the system's library path. Loaded once per
// process; later calls return the same library.
#include <memory>
#include <string>

#include "chronode.h"

namespace chronode {

// Name of the C entry point every build of libChronode.so exports. It returns
// the library's module object, which lives as long as the process.
constexpr const char* kLibraryEntryPoint = "chronodeLibrary";
extern "C" {
using LibraryEntryPoint = Library* (*)();
}

// The native library, or throws ImportError with the system's text
// "Could not import the Chronode module, maybe it is not installed".
Library& nativeLibrary();

// True when the native library can be loaded (loads it if not yet loaded).
bool nativeLibraryAvailable();

// The loader's own failure detail of the last attempt (dlerror text), for logs.
std::string nativeLibraryLoadError();

}  // namespace chronode
