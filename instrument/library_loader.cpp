/*
 * Loads the shared library on demand and hands out the one Library object its entry point returns.
 * The public functions hold loadMutex while they use the shared state, so simultaneous first calls
 * load it once. A failed attempt is not final: the next call tries again.
 */
#include "library_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "errors.h"

namespace chronode {
namespace {

std::mutex loadMutex;  // guards loaded and lastError
Library* loaded = nullptr;
std::string lastError;

std::string programDirectory() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so n sets the string's length below.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The caller must hold loadMutex, since this changes loaded and lastError without locking.
Library* tryLoad() {
  if (loaded) return loaded;
  std::string besideProgram = programDirectory() + "/libChronode.so";
  void* handle = dlopen(besideProgram.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    lastError = dlerror();
    handle = dlopen("libChronode.so", RTLD_NOW | RTLD_LOCAL);
  }
  if (!handle) {
    // Replaces the first attempt's text, so only the second failure is kept.
    lastError = dlerror();
    return nullptr;
  }
  auto entry = reinterpret_cast<LibraryEntryPoint>(dlsym(handle, kLibraryEntryPoint));
  if (!entry) {
    lastError = dlerror();
    return nullptr;
  }
  loaded = entry();
  return loaded;
}

}  // namespace

Library& nativeLibrary() {
  std::lock_guard<std::mutex> lock(loadMutex);
  Library* lib = tryLoad();
  // fixed text
  if (!lib) throw ImportError("Could not import the Chronode module, maybe it is not installed");
  return *lib;
}

bool nativeLibraryAvailable() {
  std::lock_guard<std::mutex> lock(loadMutex);
  return tryLoad() != nullptr;
}

std::string nativeLibraryLoadError() {
  std::lock_guard<std::mutex> lock(loadMutex);
  return lastError;
}

}  // namespace chronode
