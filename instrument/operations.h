#pragma once
// Operations reachable by name. Every class the browser can reach by name
// (registry, entries, library module, devices, measurements) derives from
// Object and answers calls by name from a static table: one line per
// operation with its parameter names and defaults. One binder maps the
// call's positional and named values onto the parameters; a mismatch fails
// as the operation's own error (ArgumentError), never as FunctionNotFound.
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "errors.h"
#include "value.h"

namespace chronode {

// Something that answers operations by name.
class Object {
 public:
  virtual ~Object() = default;
  // The class name as error and log texts show it.
  virtual std::string className() const = 0;
  virtual bool hasOperation(const std::string& name) const = 0;
  // Runs the operation; throws FunctionNotFound when there is none.
  virtual Value callOperation(const std::string& name, const Args& args, const Value& kwargs) = 0;

  Value call(const std::string& name, const Args& args = {}, const Value& kwargs = Value::object()) {
    return callOperation(name, args, kwargs);
  }
  // The names of the operations it answers, in table order (empty for an
  // object that does not answer from a table).
  virtual std::vector<std::string> operationNames() const { return {}; }
};

struct Param {
  Param(const char* n) : name(n) {}             // NOLINT: a bare name is a required parameter
  Param(std::string n) : name(std::move(n)) {}  // NOLINT
  Param(std::string n, Value d) : name(std::move(n)), defaultValue(std::move(d)) {}
  std::string name;
  std::optional<Value> defaultValue;
};

// The call's values laid onto the parameter list.
struct Bound {
  std::vector<Value> values;           // one per parameter, in order
  Args restArgs;                       // variadic operations only
  Value restKwargs = Value::object();  // variadic operations only
  const Value& operator[](size_t i) const { return values[i]; }
};

// Binds positional values, then named values, then defaults. A variadic
// operation collects surplus positional values in restArgs and unknown names
// in restKwargs; any other operation fails on them.
Bound bindArguments(const std::string& operation, const std::vector<Param>& params, bool variadic, const Args& args,
                    const Value& kwargs);

template <class T>
struct Operation {
  std::string name;
  std::vector<Param> params;
  bool variadic = false;
  std::function<Value(T&, Bound&)> run;
};

// A table lists each name once: a second row of the same name is refused
// (std::logic_error) when the table is built, so no row silently hides
// another. A derived class's table may replace its base's rows.
template <class T>
class OperationTable {
 public:
  OperationTable(std::initializer_list<Operation<T>> ops) { add(ops); }

  // A derived class's table: the base's operations, then its own, which
  // replace base operations of the same name.
  template <class Base, class = std::enable_if_t<std::is_base_of_v<Base, T>>>
  OperationTable(const OperationTable<Base>& base, std::initializer_list<Operation<T>> ops) {
    for (const auto& b : base.all()) {
      auto run = b.run;
      index_.emplace(b.name, ops_.size());
      ops_.push_back(Operation<T>{b.name, b.params, b.variadic, [run](T& self, Bound& a) { return run(self, a); }});
    }
    add(ops);
  }

  const Operation<T>* find(const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &ops_[it->second];
  }

  Value call(T& self, const std::string& name, const Args& args, const Value& kwargs) const {
    const Operation<T>* op = find(name);
    if (!op) throw FunctionNotFound(name);
    Bound bound = bindArguments(name, op->params, op->variadic, args, kwargs);
    return op->run(self, bound);
  }

  const std::vector<Operation<T>>& all() const { return ops_; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    out.reserve(ops_.size());
    for (const auto& op : ops_) out.push_back(op.name);
    return out;
  }

 private:
  // The table's own rows: each may replace an inherited row, never another own row.
  void add(std::initializer_list<Operation<T>> ops) {
    std::unordered_set<std::string> own;
    for (const auto& op : ops) {
      if (!own.insert(op.name).second) throw std::logic_error("the operation " + op.name + " is in the table twice");
      auto it = index_.find(op.name);
      if (it != index_.end()) {
        ops_[it->second] = op;
      } else {
        index_.emplace(op.name, ops_.size());
        ops_.push_back(op);
      }
    }
  }
  std::vector<Operation<T>> ops_;
  std::unordered_map<std::string, size_t> index_;
};

// Declares the Object overrides of a class that answers from a static table
// named operations(), defined in its source file.
#define CHRONODE_OPERATIONS(Class)                                                                                   \
 public:                                                                                                             \
  static const ::chronode::OperationTable<Class>& operations();                                                      \
  bool hasOperation(const std::string& operation) const override { return operations().find(operation) != nullptr; } \
  ::chronode::Value callOperation(const std::string& operation, const ::chronode::Args& args,                        \
                                  const ::chronode::Value& kwargs) override {                                        \
    return operations().call(*this, operation, args, kwargs);                                                        \
  }                                                                                                                  \
  std::vector<std::string> operationNames() const override { return operations().names(); }

// ---- Typed operations from member functions -------------------------------

// Converts one bound value to a parameter's C++ type; the error names the
// operation and the parameter.
template <class A, class = void>
struct ArgFrom;

[[noreturn]] void throwArgumentKind(const std::string& op, const std::string& param, const char* wanted,
                                    const Value& got);

template <>
struct ArgFrom<Value> {
  static Value get(const Value& v, const std::string&, const std::string&) { return v; }
};
template <>
struct ArgFrom<bool> {
  static bool get(const Value& v, const std::string& op, const std::string& p) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<long long>() != 0;
    throwArgumentKind(op, p, "bool", v);
  }
};
[[noreturn]] void throwArgumentRange(const std::string& op, const std::string& param, long long min,
                                     unsigned long long max, const Value& got);

// An integer as the parameter's type I. A value outside I's range is
// refused, naming the parameter and the range: a wrapped channel number or
// divider would silently reach another channel or another setting.
template <class I>
I integerIn(const Value& v, const std::string& op, const std::string& p) {
  static_assert(std::is_integral_v<I> && !std::is_same_v<I, bool>);
  if (v.is_boolean()) return static_cast<I>(v.get<bool>() ? 1 : 0);
  if (v.is_number_unsigned()) {
    auto u = v.get<unsigned long long>();
    if (std::in_range<I>(u)) return static_cast<I>(u);
  } else if (v.is_number_integer()) {
    auto s = v.get<long long>();
    if (std::in_range<I>(s)) return static_cast<I>(s);
  } else {
    throwArgumentKind(op, p, "int", v);
  }
  throwArgumentRange(op, p, static_cast<long long>(std::numeric_limits<I>::min()),
                     static_cast<unsigned long long>(std::numeric_limits<I>::max()), v);
}

template <class I>
struct ArgFrom<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static I get(const Value& v, const std::string& op, const std::string& p) { return integerIn<I>(v, op, p); }
};
template <>
struct ArgFrom<double> {
  static double get(const Value& v, const std::string& op, const std::string& p) {
    if (v.is_number() || v.is_boolean()) return toFloat(v);
    throwArgumentKind(op, p, "float", v);
  }
};
template <>
struct ArgFrom<std::string> {
  static std::string get(const Value& v, const std::string& op, const std::string& p) {
    if (v.is_string()) return v.get<std::string>();
    throwArgumentKind(op, p, "str", v);
  }
};
template <class E>
struct ArgFrom<std::vector<E>> {
  static std::vector<E> get(const Value& v, const std::string& op, const std::string& p) {
    if (!v.is_array()) throwArgumentKind(op, p, "list", v);
    std::vector<E> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(ArgFrom<E>::get(e, op, p));
    return out;
  }
};
template <class E>
struct ArgFrom<std::optional<E>> {
  static std::optional<E> get(const Value& v, const std::string& op, const std::string& p) {
    if (v.is_null()) return std::nullopt;
    return ArgFrom<E>::get(v, op, p);
  }
};

namespace detail {
template <class T, class Fn, class... A, size_t... I>
Value invokeTyped(T& self, Fn fn, const std::string& op, const std::vector<Param>& params, Bound& b,
                  std::index_sequence<I...>) {
  using R = std::invoke_result_t<Fn, T&, A...>;
  if constexpr (std::is_void_v<R>) {
    std::invoke(fn, self, ArgFrom<std::decay_t<A>>::get(b.values[I], op, params[I].name)...);
    return nullptr;
  } else {
    return Value(std::invoke(fn, self, ArgFrom<std::decay_t<A>>::get(b.values[I], op, params[I].name)...));
  }
}

template <class T, class... Conv, class Fn, size_t... I>
Value invokeWith(T& self, Fn fn, const std::string& op, const std::vector<Param>& params, Bound& b,
                 std::index_sequence<I...>) {
  using R = decltype(std::invoke(fn, self, Conv::get(b.values[I], op, params[I].name)...));
  if constexpr (std::is_void_v<R>) {
    std::invoke(fn, self, Conv::get(b.values[I], op, params[I].name)...);
    return nullptr;
  } else {
    return Value(std::invoke(fn, self, Conv::get(b.values[I], op, params[I].name)...));
  }
}

// An operation that converts each bound value to the member function's
// argument type A... and calls fn.
template <class T, class... A, class Fn>
Operation<T> typedOperation(std::string name, std::vector<Param> params, Fn fn) {
  if (params.size() != sizeof...(A)) throw std::logic_error("operation " + name + ": parameter count");
  std::string opName = name;
  return Operation<T>{std::move(name), params, false, [fn, opName, params](T& self, Bound& b) {
                        return invokeTyped<T, Fn, A...>(self, fn, opName, params, b, std::index_sequence_for<A...>{});
                      }};
}
}  // namespace detail

// opAs<T, Conv...>("getX", {"channel"}, &T::getX): each value converted by
// its Conv (a struct with `static X get(const Value&, const std::string&
// operation, const std::string& parameter)`) before the member function is
// called, for parameters that take looser values than their C++ types.
template <class T, class... Conv, class Fn>
Operation<T> opAs(std::string name, std::vector<Param> params, Fn fn) {
  if (params.size() != sizeof...(Conv)) throw std::logic_error("operation " + name + ": parameter count");
  std::string opName = name;
  return Operation<T>{std::move(name), params, false, [fn, opName, params](T& self, Bound& b) {
                        return detail::invokeWith<T, Conv...>(self, fn, opName, params, b,
                                                              std::index_sequence_for<Conv...>{});
                      }};
}

// op<T>("getX", {"channel"}, &T::getX): the parameter list must name every
// argument of the member function, in order.
template <class T, class C, class R, class... A>
Operation<T> op(std::string name, std::vector<Param> params, R (C::*fn)(A...)) {
  static_assert(std::is_base_of_v<C, T>);
  return detail::typedOperation<T, A...>(std::move(name), std::move(params), fn);
}
template <class T, class C, class R, class... A>
Operation<T> op(std::string name, std::vector<Param> params, R (C::*fn)(A...) const) {
  static_assert(std::is_base_of_v<C, T>);
  return detail::typedOperation<T, A...>(std::move(name), std::move(params), fn);
}

}  // namespace chronode
