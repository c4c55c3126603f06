#pragma once
// Common ground of the registry and its entries: a logger named after the
// concrete class, and invocation of operations by name with the rule "the
// entry's own operation first, else the library object's".
#include <functional>
#include <string>

#include "chronode.h"
#include "log.h"

namespace chronode {

class DatabaseEntity : public Object {
 public:
  explicit DatabaseEntity(std::string className) : className_(className), logger_(std::move(className)) {}

  std::string className() const override { return className_; }
  const cnlog::Logger& logger() const { return logger_; }

  // Runs obj's operation fName; FunctionNotFound (after a debug log) when
  // obj has none. The operation's own failures pass through.
  Value runObjectsFunction(Object& obj, const std::string& fName, const Args& args, const Value& kwargs);

  // This entity's own operation fName if it has one, else obj's.
  Value runObjectsFunctionOrOverriden(Object& obj, const std::string& fName, const Args& args, const Value& kwargs);

 private:
  std::string className_;
  cnlog::Logger logger_;
};

// Finds a library when it is needed: the native library may fail to load
// (ImportError), and only the calls that need it fail then.
using LibraryLookup = std::function<Library&()>;

// A lookup that always answers this library (the simulated one, test fakes).
inline LibraryLookup libraryLookup(Library& library) {
  return [&library]() -> Library& { return library; };
}

// The libraries a registry works with, chosen once by whoever creates it.
struct RegistryLibraries {
  LibraryLookup active;  // scans, devices, measurements, library functions by name
  LibraryLookup native;  // usage statistics and versions, whatever the mode
};

// The first ten characters of a serial text (all of it when shorter).
std::string filterChronodeSerial(const std::string& serial);

// Registers log_handler with the native library, once per process. Does
// nothing (and throws nothing) when the native library cannot be loaded.
void registerLibraryLogger();

}  // namespace chronode
