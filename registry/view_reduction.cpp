// Reducing rows of numbers to what a plot shows: the zoomed range, then the
// minimum and maximum per pixel column.
#include "view_reduction.h"

#include <algorithm>

namespace chronode {
namespace {

bool allNumbers(const Value& list) {
  for (const auto& item : list)
    if (!item.is_number()) return false;
  return true;
}

// One row of a list of rows: a flat numeric array or a list of numbers.
std::optional<NumberRow> rowOf(const Value& item) {
  if (auto a = NumericArrayView::of(item)) {
    if (a->dimensions() != 1) return std::nullopt;
    return NumberRow(*a, 0, a->size());
  }
  if (item.is_array() && allNumbers(item)) return NumberRow(item);
  return std::nullopt;
}

bool ascending(const NumberRow& x) {
  for (std::size_t i = 1; i < x.size(); ++i)
    if (!(x[i] >= x[i - 1])) return false;
  return true;
}

// The first position whose x is at least v, or (above) greater than v; x ascending.
std::size_t firstPosition(const NumberRow& x, double v, bool above) {
  std::size_t lo = 0, hi = x.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (x[mid] < v || (above && x[mid] == v)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

std::optional<std::vector<NumberRow>> numberRows(const Value& data) {
  std::vector<NumberRow> rows;
  if (auto a = NumericArrayView::of(data)) {
    for (std::size_t r = 0; r < a->rows(); ++r) rows.emplace_back(*a, r * a->columns(), a->columns());
    return rows;
  }
  if (!data.is_array()) return std::nullopt;
  if (allNumbers(data)) return std::vector<NumberRow>{NumberRow(data)};
  for (const auto& item : data) {
    auto row = rowOf(item);
    if (!row || (!rows.empty() && row->size() != rows.front().size())) return std::nullopt;
    rows.push_back(*row);
  }
  return rows;
}

std::vector<std::size_t> pointsForView(const NumberRow& x, const NumberRow& first, std::size_t columns,
                                       const std::optional<XRange>& range) {
  std::size_t from = 0, to = x.size();
  if (range && ascending(x)) {
    if (range->from) {
      std::size_t at = firstPosition(x, *range->from, false);
      from = at > 0 ? at - 1 : 0;
    }
    if (range->to) to = std::min(x.size(), firstPosition(x, *range->to, true) + 1);
    if (to < from) to = from;
  }
  std::vector<std::size_t> points;
  std::size_t n = to - from;
  if (n <= columns * 4 || columns < 1) {
    points.reserve(n);
    for (std::size_t i = from; i < to; ++i) points.push_back(i);
    return points;
  }
  points.reserve(2 * columns);
  for (std::size_t b = 0; b < columns; ++b) {
    std::size_t begin = from + b * n / columns;
    std::size_t end = from + (b + 1) * n / columns;
    if (end <= begin) continue;
    std::size_t lo = begin, hi = begin;
    double low = first[begin], high = low;
    for (std::size_t i = begin + 1; i < end; ++i) {
      double v = first[i];
      // Comparisons with NaN fail: a NaN is never an extreme, as in the browser.
      if (v < low) low = v, lo = i;
      if (v > high) high = v, hi = i;
    }
    // A flat column gives one point; otherwise its two extremes in x order.
    if (lo == hi) {
      points.push_back(lo);
    } else {
      points.push_back(std::min(lo, hi));
      points.push_back(std::max(lo, hi));
    }
  }
  return points;
}

Value rowsAtPoints(const NumberRow& x, const std::vector<NumberRow>& rows, const std::vector<std::size_t>& points) {
  NumericArray out(ElementType::Float64, 1 + rows.size(), points.size());
  std::size_t k = 0;
  for (std::size_t p : points) out.setFloat(k++, x[p]);
  for (const auto& row : rows)
    for (std::size_t p : points) out.setFloat(k++, row[p]);
  return std::move(out).toValue();
}

}  // namespace chronode
