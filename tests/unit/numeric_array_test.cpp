// Numeric arrays: the block layout, its JSON text (identical to the plain
// lists it stands for) and the binary reply.
#include "numeric_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "json_writer.h"

using chronode::ElementType;
using chronode::NumericArray;
using chronode::NumericArrayView;
using chronode::Value;

namespace {

std::uint64_t word(const std::vector<std::uint8_t>& body, std::size_t at) {
  std::uint64_t w;
  std::memcpy(&w, body.data() + at, 8);
  return w;
}

}  // namespace

TEST(NumericArray, WritesTheSameJsonAsThePlainListsItStandsFor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Value ints = NumericArray::ints({0, -7, 1234567890123}).toValue();
  Value floats = NumericArray::floats({0.5, 100.0, 2.5e-05, nan, -INFINITY}).toValue();
  NumericArray grid(ElementType::Int64, 2, 3);
  for (int i = 0; i < 6; ++i) grid.setInt(i, i * 10);
  Value rows = std::move(grid).toValue();

  EXPECT_EQ(chronode::toJson(ints), "[0, -7, 1234567890123]");
  EXPECT_EQ(chronode::toJson(floats), "[0.5, 100.0, 2.5e-05, NaN, -Infinity]");
  // Integral floats written without an exponent keep their ".0", at any size.
  EXPECT_EQ(chronode::toJson(NumericArray::floats({123456789012345680.0, -0x1p63, 1e300, -0.0, 0.1}).toValue()),
            "[123456789012345680.0, -9223372036854775808.0, 1e+300, -0.0, 0.1]");
  EXPECT_EQ(chronode::toJson(rows), "[[0, 10, 20], [30, 40, 50]]");
  EXPECT_EQ(chronode::toJson(Value{{"pair", Value::array({ints, NumericArray::floats({}).toValue()})}}),
            R"({"pair": [[0, -7, 1234567890123], []]})");

  EXPECT_EQ(chronode::plainValue(rows), Value::parse("[[0, 10, 20], [30, 40, 50]]"));
  EXPECT_TRUE(chronode::plainValue(ints)[1].is_number_integer());
  EXPECT_TRUE(chronode::plainValue(floats)[1].is_number_float());
  EXPECT_EQ(chronode::valueText(Value{{"k", ints}}), "{'k': [0, -7, 1234567890123]}");
}

// Large arrays are written a chunk at a time: numbers of every length, the
// longest ones among them, must come out whole across the chunk borders.
TEST(NumericArray, LargeArraysWriteEveryNumberWholeAcrossChunks) {
  const std::size_t n = 20000;
  NumericArray floats(ElementType::Float64, n);
  NumericArray ints(ElementType::Int64, 4, n / 4);
  const double special[] = {-2.2250738585072014e-308, 1e300, -0.0, 7.0, NAN, -INFINITY, 123456789012345680.0, -0x1p63};
  for (std::size_t i = 0; i < n; ++i) {
    floats.setFloat(i, i % 7 == 0 ? special[i / 7 % 8] : std::sqrt(double(i)) * 1e5);
    ints.setInt(i, i % 5 == 0 ? std::numeric_limits<std::int64_t>::min() : std::int64_t(i * i));
  }
  auto expected = [](const NumericArrayView& a) {
    std::string row, out = a.dimensions() == 2 ? "[" : "";
    for (std::size_t r = 0; r < a.rows(); ++r) {
      row = "[";
      for (std::size_t c = 0; c < a.columns(); ++c) {
        if (c) row += ", ";
        std::size_t i = r * a.columns() + c;
        a.type() == ElementType::Int64 ? chronode::appendJsonInt(row, a.intAt(i))
                                       : chronode::appendJsonFloat(row, a.floatAt(i));
      }
      out += (r ? ", " : "") + row + "]";
    }
    return a.dimensions() == 2 ? out + "]" : out;
  };
  std::string prefix = "{\"data\": ";
  std::string text = prefix;
  chronode::appendNumericArrayJson(text, floats.view());
  EXPECT_EQ(text, prefix + expected(floats.view()));
  std::string rows = expected(ints.view());
  EXPECT_EQ(chronode::toJson(std::move(ints).toValue()), rows);
}

TEST(NumericArray, OtherBinariesAreNotArrays) {
  EXPECT_FALSE(chronode::isNumericArray(Value::binary({1, 2, 3})));
  EXPECT_FALSE(chronode::isNumericArray(Value::array({1, 2})));
  // A block whose length does not match its shape is refused, not read past its end.
  Value truncated = NumericArray::ints({1, 2, 3}).toValue();
  truncated.get_binary().pop_back();
  EXPECT_FALSE(chronode::isNumericArray(truncated));
}

TEST(NumericArray, BinaryReplyIsTheBlockWithTypeAndShape) {
  Value flat = NumericArray::floats({1.5, -2.0}).toValue();
  const std::vector<std::uint8_t> block = flat.get_binary();
  auto body = chronode::binaryReply(flat);
  ASSERT_TRUE(body);
  // The block itself, byte for byte: header, shape, elements.
  EXPECT_EQ(*body, block);
  ASSERT_EQ(body->size(), 16u + 16u);
  EXPECT_EQ(std::memcmp(body->data(), "CNDA", 4), 0);
  EXPECT_EQ((*body)[4], 2);  // float64
  EXPECT_EQ((*body)[5], 1);  // flat
  EXPECT_EQ(word(*body, 8), 2u);
  double second;
  std::memcpy(&second, body->data() + 24, 8);
  EXPECT_EQ(second, -2.0);

  // A pair of equal-length arrays becomes two rows; mixed types become float64.
  Value pair = Value::array({NumericArray::ints({1, 2, 3}).toValue(), NumericArray::floats({0.5, 1, 1}).toValue()});
  body = chronode::binaryReply(pair);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), 8u + 16u + 6 * 8u);
  EXPECT_EQ((*body)[4], 2);
  EXPECT_EQ((*body)[5], 2);
  EXPECT_EQ(word(*body, 8), 2u);
  EXPECT_EQ(word(*body, 16), 3u);
  double first, last;
  std::memcpy(&first, body->data() + 24, 8);
  std::memcpy(&last, body->data() + 24 + 5 * 8, 8);
  EXPECT_EQ(first, 1.0);
  EXPECT_EQ(last, 1.0);

  // Everything else stays JSON, and the result is left as it was for it.
  Value numbers = Value::array({1, 2});
  EXPECT_FALSE(chronode::binaryReply(numbers));
  EXPECT_EQ(numbers, Value::array({1, 2}));
  Value unequal = Value::array({NumericArray::ints({1}).toValue(), NumericArray::ints({1, 2}).toValue()});
  EXPECT_FALSE(chronode::binaryReply(unequal));
  EXPECT_EQ(chronode::toJson(unequal), "[[1], [1, 2]]");
  Value none = nullptr;
  EXPECT_FALSE(chronode::binaryReply(none));
}
