#include "database_entity.h"

#include <mutex>

#include "async_errors.h"
#include "library_loader.h"

namespace chronode {

Value DatabaseEntity::runObjectsFunction(Object& obj, const std::string& fName, const Args& args, const Value& kwargs) {
  if (!obj.hasOperation(fName)) {
    logger().debug("There is no " + fName + " method in " + className());
    throw FunctionNotFound(fName);
  }
  return obj.call(fName, args, kwargs);
}

Value DatabaseEntity::runObjectsFunctionOrOverriden(Object& obj, const std::string& fName, const Args& args,
                                                    const Value& kwargs) {
  // Decided by the tables, not by catching: a FunctionNotFound raised inside
  // the entity's own operation must not send the call on to obj.
  if (hasOperation(fName)) return call(fName, args, kwargs);
  logger().debug("There is no " + fName + " method in " + className());
  if (!obj.hasOperation(fName)) {
    logger().error("No function " + fName + " in subobject " + obj.className() + "'s API");
    throw FunctionNotFound(fName);
  }
  return obj.call(fName, args, kwargs);
}

std::string filterChronodeSerial(const std::string& serial) { return serial.substr(0, 10); }

void registerLibraryLogger() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      nativeLibrary().setLogger(log_handler);
    } catch (const std::exception&) {
    }
  });
}

}  // namespace chronode
