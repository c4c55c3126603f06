#pragma once
// What a plot of a given pixel width shows of rows of numbers over one x
// axis: the points within an x range (and one beyond each end, so lines
// reach the plot's edges), and, when more than four points per pixel column
// remain, only each column's minimum and maximum of the first row, in x
// order, so peaks survive. The other rows keep their values at the same
// points. The browser's data feeds reduce data they read whole by the same
// rule (web/src/plots/decimate.ts), so a plot looks the same whichever side
// reduced it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "numeric_array.h"
#include "value.h"

namespace chronode {

// Read access to one sequence of numbers without copying it: a flat numeric
// array or one row of a two-dimensional one, a plain list of numbers, or
// the bin numbers 0 … n − 1.
class NumberRow {
 public:
  // The element's place and type are worked out once here, not per read: a
  // view scans every bin of a measurement of up to 2^25.
  NumberRow(NumericArrayView array, std::size_t first, std::size_t size)
      : elements_(array.data() + array.headerSize() + 8 * first),
        ints_(array.type() == ElementType::Int64),
        size_(size) {}
  // A plain list whose items are all numbers (checked by the caller).
  explicit NumberRow(const Value& list) : list_(&list), size_(list.size()) {}
  static NumberRow binNumbers(std::size_t n) { return NumberRow(n); }

  std::size_t size() const { return size_; }
  double operator[](std::size_t i) const {
    if (elements_) return ints_ ? static_cast<double>(load<std::int64_t>(i)) : load<double>(i);
    if (list_) return (*list_)[i].get<double>();
    return static_cast<double>(i);
  }

 private:
  explicit NumberRow(std::size_t n) : size_(n) {}
  template <class T>
  T load(std::size_t i) const {
    T v;
    std::memcpy(&v, elements_ + 8 * i, sizeof v);
    return v;
  }
  const std::uint8_t* elements_ = nullptr;
  bool ints_ = false;
  const Value* list_ = nullptr;
  std::size_t size_ = 0;
};

// The value as rows of one length: a numeric array (flat: one row), a list
// of numbers (one row; an empty list is one empty row), or a list of rows,
// each a flat numeric array or a list of numbers. Nothing for anything else.
// The rows point into the value, which must outlive them.
std::optional<std::vector<NumberRow>> numberRows(const Value& data);

// The x range a plot is zoomed to; either end may be open.
struct XRange {
  std::optional<double> from, to;
};

// The positions of the points a plot `columns` pixel columns wide shows,
// ascending. `first` is the row whose extremes are kept; the range applies
// only when x ascends (otherwise everything is shown).
std::vector<std::size_t> pointsForView(const NumberRow& x, const NumberRow& first, std::size_t columns,
                                       const std::optional<XRange>& range);

// Rows [x, rows…] at the given points, as one float64 array.
Value rowsAtPoints(const NumberRow& x, const std::vector<NumberRow>& rows, const std::vector<std::size_t>& points);

}  // namespace chronode
