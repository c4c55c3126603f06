// Placeholder until the simulated library lands; replaced by chronode_mock.cpp.
#include "mock/chronode_mock.h"
#include "library_loader.h"
namespace chronode {
Library& mockLibrary() { return nativeLibrary(); }
}  // namespace chronode
