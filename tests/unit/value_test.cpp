/*
 * Checks how values turn into text, truth, numbers and JSON. The tests build their inputs in place
 * and share no state, so they can run in any order. Between them they pin the edges where the
 * rules change: exponent form, empty containers, non-finite numbers and escaped characters.
 */
#include "value.h"

#include <gtest/gtest.h>

#include <limits>

#include "errors.h"
#include "json_writer.h"

using chronode::Value;

TEST(FloatText, ShortestFormLikeTheScriptingLanguage) {
  // Plain notation holds from 0.0001 up to 1e15 and keeps a trailing ".0" on whole numbers;
  // 2.5e-05 and 1e16 lie just outside and take an exponent.
  const std::pair<double, const char*> cases[] = {{0.0125, "0.0125"},
                                                  {2.5e-05, "2.5e-05"},
                                                  {1e16, "1e+16"},
                                                  {100.0, "100.0"},
                                                  {0.0, "0.0"},
                                                  {0.0001, "0.0001"},
                                                  {-1.5, "-1.5"},
                                                  {1e15, "1000000000000000.0"},
                                                  {1.0 / 3, "0.3333333333333333"},
                                                  {123.456, "123.456"},
                                                  {1e-300, "1e-300"},
                                                  {std::numeric_limits<double>::quiet_NaN(), "nan"},
                                                  {std::numeric_limits<double>::infinity(), "inf"},
                                                  {-std::numeric_limits<double>::infinity(), "-inf"}};
  // Comparing text rather than doubles lets the NaN row be checked like the others, since NaN
  // never equals itself.
  for (const auto& [d, text] : cases) EXPECT_EQ(chronode::floatText(d), text) << text;
}

TEST(Truthy, FollowsScriptingRules) {
  EXPECT_FALSE(chronode::truthy(Value()));
  EXPECT_FALSE(chronode::truthy(Value(0)));
  EXPECT_FALSE(chronode::truthy(Value(0.0)));
  EXPECT_FALSE(chronode::truthy(Value("")));
  EXPECT_FALSE(chronode::truthy(Value::array()));
  EXPECT_FALSE(chronode::truthy(Value::object()));
  EXPECT_FALSE(chronode::truthy(Value(false)));
  EXPECT_TRUE(chronode::truthy(Value(2)));
  // Text and arrays count by being non-empty, not by their content, so "0" and an array holding
  // one 0 are both true.
  EXPECT_TRUE(chronode::truthy(Value("0")));
  EXPECT_TRUE(chronode::truthy(Value::array({0})));
}

TEST(ToInteger, AcceptsWholeNumberTextAndCutsFractions) {
  EXPECT_EQ(chronode::toInteger(Value(2000.9)), 2000);
  // Cutting goes toward zero: -2.7 gives -2, where rounding down would give -3.
  EXPECT_EQ(chronode::toInteger(Value(-2.7)), -2);
  EXPECT_EQ(chronode::toInteger(Value("2000")), 2000);
  EXPECT_EQ(chronode::toInteger(Value(" 7 ")), 7);
  // Only numbers are cut; text with a fraction is refused.
  EXPECT_THROW(chronode::toInteger(Value("20.5")), chronode::Error);
  // 1e30 exceeds any 64-bit integer and NaN has no integer value, so both must throw instead of
  // being cast.
  EXPECT_THROW(chronode::toInteger(Value(1e30)), chronode::Error);
  EXPECT_THROW(chronode::toInteger(Value(std::numeric_limits<double>::quiet_NaN())), chronode::Error);
  EXPECT_THROW(chronode::toInteger(Value("abc")), chronode::Error);
  EXPECT_THROW(chronode::toInteger(Value::array()), chronode::Error);
  EXPECT_DOUBLE_EQ(chronode::toFloat(Value("0.3")), 0.3);
  EXPECT_THROW(chronode::toFloat(Value("x")), chronode::Error);
}

TEST(JsonWriter, WritesNonFiniteTokensAndKeepsKeyOrder) {
  // The keys go in as z, a, s, n, so a writer or container that sorted them would put "a" first
  // and fail.
  Value v = Value::object();
  v["z"] = std::numeric_limits<double>::quiet_NaN();
  v["a"] = Value::array({std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1.0, 2});
  v["s"] = "q\"\n\x01";
  v["n"] = nullptr;
  EXPECT_EQ(chronode::toJson(v),
            "{\"z\": NaN, \"a\": [Infinity, -Infinity, 1.0, 2], \"s\": \"q\\\"\\n\\u0001\", \"n\": null}");
}
