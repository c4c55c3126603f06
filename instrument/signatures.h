#pragma once
// The signature list: every operation a library module, device or
// measurement offers, declared once with its parameters (name, type, unit,
// default, allowed range), its result, and who implements it. Both libraries
// build their operation tables from these declarations (declared() below),
// so a parameter name or default cannot differ between them; tests check
// that every declaration is implemented where it says and nothing more.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "operations.h"

namespace chronode {

// Channels are channel numbers (CHANNEL_UNUSED where a default says so);
// a count is a whole number of bins, values or events.
enum class ValueType {
  Any,
  Bool,
  Int,
  Float,
  Text,
  Channel,
  ChannelList,
  Channels,
  Count,
  IntList,
  List,
  Record,
  None
};
// "int", "channel", ...: the name the catalogue gives a type.
const char* typeName(ValueType type);

struct Range {
  double min;
  double max;
};

struct ParamDecl {
  std::string name;
  ValueType type = ValueType::Any;
  std::string unit;  // "ps", "V", "Hz"; empty for none
  std::optional<Value> defaultValue;
  std::optional<Range> range;
};

// Who implements an operation.
enum Implementer : unsigned {
  kSimulatedDevice = 1u << 0,   // a simulated physical device
  kSimulatedVirtual = 1u << 1,  // a simulated virtual device
  kNativeVirtual = 1u << 2,     // the stand-in library's virtual device
  kSimulated = 1u << 3,         // the simulated library (module, measurement classes)
  kNative = 1u << 4,            // the stand-in library (module, measurement classes)
};
inline constexpr unsigned kEveryDevice = kSimulatedDevice | kSimulatedVirtual | kNativeVirtual;
inline constexpr unsigned kBothLibraries = kSimulated | kNative;

struct OperationDecl {
  std::string name;
  std::vector<ParamDecl> params;
  ValueType result = ValueType::None;
  unsigned implementers = 0;

  // The names and defaults the binder lays a call onto.
  std::vector<Param> bindingParams() const;
  // {"name", "params": [{"name", "type", "unit", "default", "range"}...], "result"}
  Value describe() const;
};

// The catalogue records of parameters: [{"name", "type", "unit", "default", "range"}...],
// unit, default and range only where there is one.
Value describeParams(const std::vector<ParamDecl>& params);

enum class Scope { Module, Device, Measurement };

// Every declaration of the scope, in catalogue order. Measurement operations
// say who implements them per class (measurement_signatures.h).
const std::vector<OperationDecl>& declaredOperations(Scope scope);
// nullptr when the scope declares no operation of that name.
const OperationDecl* findDeclaration(Scope scope, std::string_view name);
// The declaration; std::logic_error when there is none (a table row
// without a declaration fails as its table is built).
const OperationDecl& declaration(Scope scope, std::string_view name);

// A table row bound to its declaration: a member function (converted
// argument by argument) or a function of (object, bound values).
template <class T, class Fn>
Operation<T> declared(Scope scope, std::string_view name, Fn fn) {
  const OperationDecl& d = declaration(scope, name);
  if constexpr (std::is_member_function_pointer_v<Fn>) {
    return op<T>(d.name, d.bindingParams(), fn);
  } else {
    return Operation<T>{d.name, d.bindingParams(), false, std::move(fn)};
  }
}

template <class T, class Fn>
Operation<T> deviceOp(std::string_view name, Fn fn) {
  return declared<T>(Scope::Device, name, std::move(fn));
}
template <class T, class Fn>
Operation<T> measurementOp(std::string_view name, Fn fn) {
  return declared<T>(Scope::Measurement, name, std::move(fn));
}
template <class T, class Fn>
Operation<T> moduleOp(std::string_view name, Fn fn) {
  return declared<T>(Scope::Module, name, std::move(fn));
}

}  // namespace chronode
