// The kind of an error and the "Kind: text" form of a failure.
#include "errors.h"

#include <nlohmann/json.hpp>

namespace chronode {

std::string errorKind(const std::exception& e) {
  if (auto* own = dynamic_cast<const Error*>(&e)) return own->kind();
  if (dynamic_cast<const nlohmann::json::exception*>(&e)) return "ValueError";
  return "Exception";
}

std::string describeError(const std::exception& e) {
  if (auto* notFound = dynamic_cast<const FunctionNotFound*>(&e)) return errorKind(e) + ": " + notFound->operation();
  std::string kind = errorKind(e);
  if (kind.empty()) return e.what();
  return kind + ": " + e.what();
}

}  // namespace chronode
