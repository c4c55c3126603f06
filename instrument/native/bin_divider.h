#pragma once
// Bin index of a time difference: d / binwidth rounded down, for 0 <= d.
// A 64-bit division costs tens of cycles, more than the rest of a histogram
// step, so the quotient comes from a multiplication by the reciprocal and is
// then corrected to the exact integer result.
#include <cstdint>

namespace chronode::native {

class BinDivider {
 public:
  explicit BinDivider(std::int64_t binwidth) : w_(binwidth), inv_(1.0 / double(binwidth)) {}

  std::int64_t operator()(std::int64_t d) const {
    // Beyond 2^52 the double no longer holds d exactly: divide.
    if (d >= (std::int64_t{1} << 52)) return d / w_;
    std::int64_t q = static_cast<std::int64_t>(double(d) * inv_);
    if (q * w_ > d) {
      --q;
    } else if ((q + 1) * w_ <= d) {
      ++q;
    }
    return q;
  }
  std::int64_t binwidth() const { return w_; }

 private:
  std::int64_t w_;
  double inv_;
};

}  // namespace chronode::native
