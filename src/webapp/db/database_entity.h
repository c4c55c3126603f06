#pragma once
// Common ground of the registry and its entries: a logger named after the
// concrete class, the process-wide choice between the native and the
// simulated library, and invocation of operations by name with the rule
// "the entry's own operation first, else the library object's".
#include <string>

#include "chronode.h"
#include "log.h"

namespace chronode {

class DatabaseEntity : public Object {
 public:
  explicit DatabaseEntity(std::string className) : className_(className), logger_(std::move(className)) {}

  std::string className() const override { return className_; }
  const cnlog::Logger& logger() const { return logger_; }

  // Process-wide: true sends every library lookup to the simulated library.
  static bool MOCKING_MODE;

  // The library to use now: the simulated one in mocking mode, else the
  // native one (ImportError when it cannot be loaded). Chosen at every call.
  static Library& importChronode();

  // The native library whatever the switch says (usage statistics, versions).
  static Library& nativeChronode();

  // Tests put recording fakes in place of the two libraries (nullptr: the
  // real ones again).
  static void setLibrariesForTesting(Library* native, Library* simulated);

  // Runs obj's operation fName; FunctionNotFound (after a debug log) when
  // obj has none. The operation's own failures pass through.
  Value runObjectsFunction(Object& obj, const std::string& fName, const Args& args, const Value& kwargs);

  // This entity's own operation fName if it has one, else obj's.
  Value runObjectsFunctionOrOverriden(Object& obj, const std::string& fName, const Args& args, const Value& kwargs);

 protected:
  std::string className_;
  cnlog::Logger logger_;
};

// Switches the simulated library on or off for the whole process.
void setMockingMode(bool on = true);

// The first ten characters of a serial text (all of it when shorter).
std::string filterChronodeSerial(const std::string& serial);

// Registers log_handler with the native library, once per process. Does
// nothing (and throws nothing) when the native library cannot be loaded.
void registerLibraryLogger();

}  // namespace chronode
