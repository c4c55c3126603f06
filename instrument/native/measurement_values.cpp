// Constructor value checks and result building for the measurement classes.
#include "measurement_values.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "chronode.h"
#include "errors.h"
#include "numeric_array.h"
#include "tag_sink.h"

namespace chronode::native {

// Turns constructor Values into plain numbers and plain count buffers back into Values. Every
// rejected argument ends in fail, which puts the class name before the message and throws, so the
// readers return only values that passed. Channels are read through integer and therefore take
// whole floats too. Results are copied into a NumericArray that becomes the Value, so they don't
// refer to the measurement's own buffer.
void ArgumentReader::fail(const std::string& what) const { throw ArgumentError(className_ + ": " + what); }

std::int64_t ArgumentReader::integer(const Value& v, const char* param, std::int64_t min, std::int64_t max) const {
  std::int64_t n = 0;
  if (v.is_number_integer()) {
    n = v.get<std::int64_t>();
  } else if (v.is_number_float() && std::isfinite(v.get<double>()) && std::trunc(v.get<double>()) == v.get<double>() &&
             std::fabs(v.get<double>()) < 9.2e18) {
    // The 9.2e18 bound lies just below 2^63, so this cast cannot overflow. 1000.0 becomes 1000,
    // while 0.5, NaN and infinity go to the error.
    n = static_cast<std::int64_t>(v.get<double>());
  } else {
    fail(std::string(param) + " must be a whole number, not " + valueRepr(v));
  }
  if (n < min || n > max)
    fail(std::string(param) + " must be from " + std::to_string(min) + " to " + std::to_string(max) + ", not " +
         std::to_string(n));
  return n;
}

int ArgumentReader::channel(const Value& v, const char* param, bool unusedAllowed) const {
  // Reading within the 32-bit range makes the final cast to int lossless. CHANNEL_UNUSED is tested
  // before the device's channel range so that it can be accepted or get its own message.
  const std::int64_t c = integer(v, param, INT32_MIN, INT32_MAX);
  if (c == CHANNEL_UNUSED) {
    if (unusedAllowed) return CHANNEL_UNUSED;
    fail(std::string(param) + " must name a channel; it cannot be left unused");
  }
  if (c == 0 || c < -kInputs || c > kInputs)
    fail(std::string(param) + ": a virtual Chronode has the channels 1 to 8 (rising edges) and -1 to -8 (falling " +
         "edges), not " + std::to_string(c));
  return static_cast<int>(c);
}

// Order and duplicates are kept. CHANNEL_UNUSED is refused in a list as well, because channel is
// called without unusedAllowed.
std::vector<int> ArgumentReader::channels(const Value& v, const char* param) const {
  if (!v.is_array()) return {channel(v, param)};
  if (v.empty()) fail(std::string(param) + " must name at least one channel");
  std::vector<int> out;
  for (const auto& c : v) out.push_back(channel(c, param));
  return out;
}

double ArgumentReader::number(const Value& v, const char* param) const {
  if (!v.is_number() || !std::isfinite(v.get<double>()))
    fail(std::string(param) + " must be a finite number, not " + valueRepr(v));
  return v.get<double>();
}

bool ArgumentReader::flag(const Value& v, const char* param) const {
  if (v.is_boolean()) return v.get<bool>();
  // Any non-zero integer is true; floats are refused, even 1.0.
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  fail(std::string(param) + " must be true or false, not " + valueRepr(v));
}

void ArgumentReader::checkBins(std::int64_t rows, std::int64_t columns) const {
  // Dividing avoids overflow in rows × columns and gives the same answer; columns must be at least
  // 1. For 1000 columns the quotient is 33554, so 33554 rows pass and 33555 fail.
  if (rows > kMaxBins / columns)
    fail("asks for " + std::to_string(rows) + " x " + std::to_string(columns) + " bins; at most " +
         std::to_string(kMaxBins) + " bins fit in one measurement");
}

Value intList(const std::vector<std::int64_t>& values) { return NumericArray::ints(values).toValue(); }

Value floatList(const std::vector<double>& values) { return NumericArray::floats(values).toValue(); }

namespace {

// T must be the C++ type that matches the element type, as the bytes are copied unconverted.
template <class T>
Value rowsOf(ElementType type, const std::vector<T>& values, std::size_t rows, std::size_t columns) {
  NumericArray out(type, rows, columns);
  // An empty vector's data() may be null, which memcpy must not be given.
  if (rows * columns > 0) std::memcpy(out.elements(), values.data(), rows * columns * sizeof(T));
  return std::move(out).toValue();
}

}  // namespace

Value intRows(const std::vector<std::int64_t>& values, std::size_t rows, std::size_t columns) {
  return rowsOf(ElementType::Int64, values, rows, columns);
}

Value floatRows(const std::vector<double>& values, std::size_t rows, std::size_t columns) {
  return rowsOf(ElementType::Float64, values, rows, columns);
}

// Binwidth 100, n = 3 and offset -100 give -100, 0, 100. n must not be negative, and callers must
// keep the last value within 64 bits.
Value scaledIndex(std::int64_t binwidth, std::int64_t n, std::int64_t offset) {
  std::vector<std::int64_t> index(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) index[static_cast<std::size_t>(i)] = offset + binwidth * i;
  return intList(index);
}

}  // namespace chronode::native
