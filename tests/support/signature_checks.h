#pragma once
// Shared checks of a library against the signature list: the operations an
// object offers as a sorted set, what the list declares for an implementer,
// and constructor values for any measurement class built from its declared
// parameters (distinct channels, small counts, increasing exponents).
#include <set>
#include <string>
#include <vector>

#include "measurement_signatures.h"
#include "signatures.h"

namespace signaturecheck {

inline std::set<std::string> offered(const chronode::Object& object) {
  std::vector<std::string> names = object.operationNames();
  return {names.begin(), names.end()};
}

inline std::set<std::string> declaredFor(chronode::Scope scope, unsigned implementer) {
  std::set<std::string> out;
  for (const auto& d : chronode::declaredOperations(scope))
    if (d.implementers & implementer) out.insert(d.name);
  return out;
}

inline std::set<std::string> declaredFor(const chronode::MeasurementClassDecl& cls, unsigned implementer) {
  std::vector<std::string> names = cls.operationsOf(implementer);
  return {names.begin(), names.end()};
}

// Values for the parameters without a default, by name.
inline chronode::Value sampleValues(const chronode::MeasurementClassDecl& cls) {
  using chronode::ValueType;
  chronode::Value kwargs = chronode::Value::object();
  int channel = 1;
  double exponent = -9;
  for (const auto& p : cls.params) {
    if (p.defaultValue) continue;
    switch (p.type) {
      case ValueType::Channel: kwargs[p.name] = channel++; break;
      case ValueType::Channels: kwargs[p.name] = chronode::Value::array({channel++}); break;
      case ValueType::Count: kwargs[p.name] = 10; break;
      case ValueType::Float: kwargs[p.name] = exponent++; break;
      default: kwargs[p.name] = 1000; break;
    }
  }
  return kwargs;
}

}  // namespace signaturecheck
