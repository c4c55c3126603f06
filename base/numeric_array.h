#pragma once
// NumericArray: a measurement's numbers as one contiguous block (flat, or
// rows of equal length; 64-bit integers or doubles). Large data results
// travel from the library to the reply in this form, never as a tree of
// JSON nodes: the block rides inside a Value as a tagged binary, so it
// passes every by-name call unchanged, and the JSON writer formats it as
// plain (nested) lists.
//
// The block is laid out exactly as the binary reply sends it (see README,
// "Binary data replies"), so that reply is the block itself:
//   bytes 0-3   "CNDA"
//   byte  4     element type: 1 = int64, 2 = float64
//   byte  5     number of dimensions: 1 (flat) or 2 (rows)
//   bytes 6-7   zero
//   then one little-endian uint64 per dimension (length; rows, columns)
//   then the elements, little-endian, row after row.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "value.h"

namespace chronode {

enum class ElementType : std::uint8_t { Int64 = 1, Float64 = 2 };

// Read access to a block laid out as above. Elements are copied out through
// memcpy: the block is bytes, and each element is read as what it was
// written as.
class NumericArrayView {
 public:
  NumericArrayView(const std::uint8_t* block, std::size_t length) : p_(block), length_(length) {}
  // nullopt when v holds no numeric array.
  static std::optional<NumericArrayView> of(const Value& v);

  ElementType type() const { return static_cast<ElementType>(p_[4]); }
  int dimensions() const { return p_[5]; }
  std::size_t rows() const { return dimensions() == 2 ? dim(0) : 1; }
  // Elements per row (all elements when flat).
  std::size_t columns() const { return dimensions() == 2 ? dim(1) : dim(0); }
  std::size_t size() const { return rows() * columns(); }
  std::int64_t intAt(std::size_t i) const { return load<std::int64_t>(i); }
  double floatAt(std::size_t i) const { return load<double>(i); }
  // Element i as a double, whatever the element type.
  double number(std::size_t i) const { return type() == ElementType::Int64 ? double(intAt(i)) : floatAt(i); }
  // The whole block, header included: the binary reply's body.
  const std::uint8_t* data() const { return p_; }
  std::size_t byteSize() const { return length_; }
  std::size_t headerSize() const { return 8 + 8 * static_cast<std::size_t>(dimensions()); }

 private:
  std::size_t dim(int k) const {
    std::uint64_t d;
    std::memcpy(&d, p_ + 8 + 8 * k, 8);
    return static_cast<std::size_t>(d);
  }
  template <class T>
  T load(std::size_t i) const {
    T v;
    std::memcpy(&v, p_ + headerSize() + 8 * i, sizeof v);
    return v;
  }
  const std::uint8_t* p_;
  std::size_t length_;
};

// An array being filled. Its elements start at zero.
class NumericArray {
 public:
  // A flat array of n elements, or rows × columns elements.
  NumericArray(ElementType type, std::size_t n);
  NumericArray(ElementType type, std::size_t rows, std::size_t columns);

  static NumericArray ints(const std::vector<std::int64_t>& values);
  static NumericArray floats(const std::vector<double>& values);

  NumericArrayView view() const { return {bytes_.data(), bytes_.size()}; }
  std::size_t size() const { return view().size(); }
  void setInt(std::size_t i, std::int64_t v) { store(i, v); }
  void setFloat(std::size_t i, double v) { store(i, v); }
  // Direct access for bulk fills: element i is at elements() + 8 * i.
  std::uint8_t* elements() { return bytes_.data() + view().headerSize(); }

  // Hands the block to a Value (no copy of the elements). Empty afterwards.
  Value toValue() &&;
  // Hands the block over as bytes. Empty afterwards.
  std::vector<std::uint8_t> bytes() && { return std::move(bytes_); }

 private:
  template <class T>
  void store(std::size_t i, T v) {
    std::memcpy(elements() + 8 * i, &v, sizeof v);
  }
  std::vector<std::uint8_t> bytes_;
};

// True when v holds a numeric array.
bool isNumericArray(const Value& v);

// v with every numeric array in it (at any depth) turned into plain nested
// lists: for records that are compared, stored or written as documents.
Value plainValue(const Value& v);

// A flat or row-shaped list of numbers (plain or a numeric array) as a flat
// vector of doubles; throws RuntimeError naming what when v is anything else.
std::vector<double> numbersOf(const Value& v, const std::string& what);

// Appends the array's JSON text ([1, 2] or [[1, 2], [3, 4]]) to out.
void appendNumericArrayJson(std::string& out, const NumericArrayView& array);

// The binary reply body for a result, or nullopt when the result is not a
// numeric array nor a list of numeric arrays of equal length (which become
// rows; mixed element types become float64). A single array's block is
// taken out of result as it is, without a copy; result is left as it was
// when nullopt.
std::optional<std::vector<std::uint8_t>> binaryReply(Value& result);

}  // namespace chronode
