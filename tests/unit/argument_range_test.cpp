// Integer arguments bound to a parameter of a narrower type: refused with
// the parameter and the range named, never wrapped or cut.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "operations.h"

using chronode::Value;

namespace {

template <class I>
std::string refusal(const Value& v) {
  try {
    chronode::ArgFrom<I>::get(v, "setTriggerLevel", "channel");
  } catch (const chronode::ArgumentError& e) {
    return e.what();
  }
  return "<accepted>";
}

}  // namespace

TEST(ArgumentRange, IntegersOutsideTheParameterTypeAreRefused) {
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
