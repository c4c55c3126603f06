// The operation binder: a call's positional and named values laid onto an
// operation's parameters (defaults, variadic operations, a derived table
// replacing base operations), the conversion of a bound value to a
// parameter's type, and the text of every refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "failure_text.h"
#include "operations.h"

using chronode::Args;
using chronode::Bound;
using chronode::Operation;
using chronode::OperationTable;
using chronode::Value;

namespace {

class BaseProbe : public chronode::Object {
  CHRONODE_OPERATIONS(BaseProbe)

 public:
  std::string className() const override { return "BaseProbe"; }
  Value typed(int channel, double level) { return Value::array({channel, level}); }
  Value word() { return "base"; }
};

// Takes the base's operations and replaces one.
class DerivedProbe : public BaseProbe {
  CHRONODE_OPERATIONS(DerivedProbe)

 public:
  Value derivedWord() { return "derived"; }
};

const OperationTable<BaseProbe>& BaseProbe::operations() {
  using T = BaseProbe;
  static const OperationTable<T> table{
      // Echoes its two values; "b" has a default.
      Operation<T>{"pair",
                   {"a", {"b", 7}},
                   false,
                   [](T&, Bound& b) {
                     return Value::array({b[0], b[1]});
                   }},
      Operation<T>{"one", {"a"}, false, [](T&, Bound& b) { return b[0]; }},
      // Variadic: collects what no parameter takes.
      Operation<T>{"rest",
                   {"first"},
                   true,
                   [](T&, Bound& b) {
                     return Value::array({b[0], Value(b.restArgs), b.restKwargs});
                   }},
      chronode::op<T>("typed", {"channel", {"level", 0.5}}, &T::typed),
      chronode::op<T>("word", {}, &T::word),
  };
  return table;
}

const OperationTable<DerivedProbe>& DerivedProbe::operations() {
  using T = DerivedProbe;
  static const OperationTable<T> table(BaseProbe::operations(), {chronode::op<T>("word", {}, &T::derivedWord)});
  return table;
}

// The call's result, or its failure text.
std::string outcome(chronode::Object& probe, const std::string& name, const Args& args, const Value& kwargs) {
  std::string result;
  std::string failure = messageOf([&] { result = probe.call(name, args, kwargs).dump(); });
  return failure == "<no failure>" ? result : failure;
}

}  // namespace

TEST(OperationBinder, BindsPositionalNamedDefaultAndVariadicValues) {
  BaseProbe base;
  DerivedProbe derived;
  struct Case {
    chronode::Object* probe;
    std::string operation;
    Args args;
    Value kwargs;
    std::string outcome;
  };
  const Value none = Value::object();
  const std::vector<Case> cases{
      // Positional, named, both, and the default.
      {&base, "pair", {1, 2}, none, "[1,2]"},
      {&base, "pair", {}, {{"b", 2}, {"a", 1}}, "[1,2]"},
      {&base, "pair", {1}, {{"b", 2}}, "[1,2]"},
      {&base, "pair", {1}, none, "[1,7]"},
      {&base, "pair", {1}, nullptr, "[1,7]"},  // null keyword arguments are none
      // Variadic: surplus positional values and unknown names are collected.
      {&base, "rest", {1, 2, 3}, {{"k", 4}}, "[1,[2,3],{\"k\":4}]"},
      {&base, "rest", {}, {{"first", 1}}, "[1,[],{}]"},
      // Typed parameters: converted, with the default filled in.
      {&base, "typed", {3}, none, "[3,0.5]"},
      {&base, "typed", {true, 1}, none, "[1,1.0]"},
      // A derived table replaces the base's operation and keeps the others.
      {&base, "word", {}, none, "\"base\""},
      {&derived, "word", {}, none, "\"derived\""},
      {&derived, "pair", {1}, none, "[1,7]"},

      // Every refusal, with its text.
      {&base, "pair", {1, 2, 3}, none, "pair() takes 2 positional arguments but 3 were given"},
      {&base, "one", {1, 2}, none, "one() takes 1 positional argument but 2 were given"},
      {&derived, "word", {1}, none, "word() takes 0 positional arguments but 1 was given"},
      {&base, "pair", {1}, {{"c", 2}}, "pair() got an unexpected keyword argument 'c'"},
      {&base, "pair", {1}, {{"a", 2}}, "pair() got multiple values for argument 'a'"},
      {&base, "pair", {}, {{"b", 2}}, "pair() missing required argument: 'a'"},
      {&base, "rest", {}, none, "rest() missing required argument: 'first'"},
      {&base, "pair", {1}, Value::array({2}), "pair() keyword arguments must be a map"},
      {&base, "typed", {"3"}, none, "typed() argument 'channel' must be int, not str"},
      {&base, "typed", {1.5}, none, "typed() argument 'channel' must be int, not float"},
      {&base, "typed", {1, "x"}, none, "typed() argument 'level' must be float, not str"},
      {&base,
       "typed",
       {4294967297LL},
       none,
       "typed() argument 'channel' must be an integer from -2147483648 to 2147483647, not 4294967297"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(*c.probe, c.operation, c.args, c.kwargs), c.outcome)
        << c.operation << " " << Value(c.args).dump() << " " << c.kwargs.dump();
  }
}

TEST(OperationBinder, UnknownOperationsAndArgumentErrorsAreTheirOwnKinds) {
  DerivedProbe probe;
  EXPECT_FALSE(probe.hasOperation("missing"));
  EXPECT_THROW(probe.call("missing"), chronode::FunctionNotFound);
  // A binding failure is the operation's own error, never "not found".
  EXPECT_THROW(probe.call("pair"), chronode::ArgumentError);
}

namespace {

template <class I>
std::string refusal(const Value& v) {
  return messageOf([&] { chronode::ArgFrom<I>::get(v, "setTriggerLevel", "channel"); });
}

}  // namespace

TEST(OperationBinder, IntegersOutsideTheParameterTypeAreRefused) {
  const std::string intRange = "setTriggerLevel() argument 'channel' must be an integer from -2147483648 to 2147483647";
  const std::string longRange =
      "setTriggerLevel() argument 'channel' must be an integer from -9223372036854775808 to 9223372036854775807";
  EXPECT_EQ(refusal<int>(Value(4294967297LL)), intRange + ", not 4294967297");
  EXPECT_EQ(refusal<int>(Value(-2147483649LL)), intRange + ", not -2147483649");
  EXPECT_EQ(refusal<int>(Value(std::numeric_limits<std::uint64_t>::max())), intRange + ", not 18446744073709551615");
  EXPECT_EQ(refusal<long long>(Value(std::numeric_limits<std::uint64_t>::max())),
            longRange + ", not 18446744073709551615");
  EXPECT_EQ(refusal<unsigned>(Value(-1)),
            "setTriggerLevel() argument 'channel' must be an integer from 0 to 4294967295, not -1");
  // A list of channels checks every element.
  EXPECT_THROW((chronode::ArgFrom<std::vector<int>>::get(Value::array({1, 4294967297LL}), "f", "channels")),
               chronode::ArgumentError);

  // The ends of the range and booleans still fit.
  EXPECT_EQ(chronode::ArgFrom<int>::get(Value(2147483647), "f", "p"), 2147483647);
  EXPECT_EQ(chronode::ArgFrom<int>::get(Value(-2147483648LL), "f", "p"), -2147483648LL);
  EXPECT_EQ(chronode::ArgFrom<long long>::get(Value(9223372036854775807ULL), "f", "p"), 9223372036854775807LL);
  EXPECT_EQ(chronode::ArgFrom<int>::get(Value(true), "f", "p"), 1);
  // Beyond 2^63 - 1 the scripting-style conversion refuses instead of wrapping too.
  EXPECT_THROW(chronode::toInteger(Value(std::numeric_limits<std::uint64_t>::max())), chronode::RuntimeError);
}

TEST(OperationBinder, ATableRefusesANameListedTwice) {
  using T = BaseProbe;
  auto run = [](T&, Bound&) { return Value(); };
  auto build = [&] {
    OperationTable<T> table{Operation<T>{"word", {}, false, run}, Operation<T>{"word", {}, false, run}};
  };
  EXPECT_EQ(messageOf(build), "the operation word is in the table twice");
  // A derived table may replace a base row once, not twice.
  auto derived = [&] {
    OperationTable<DerivedProbe> table(BaseProbe::operations(),
                                       {chronode::op<DerivedProbe>("word", {}, &DerivedProbe::derivedWord),
                                        chronode::op<DerivedProbe>("word", {}, &DerivedProbe::derivedWord)});
  };
  EXPECT_EQ(messageOf(derived), "the operation word is in the table twice");
  EXPECT_EQ(DerivedProbe().operationNames(), (std::vector<std::string>{"pair", "one", "rest", "typed", "word"}));
}
