#pragma once
// The edges of a measurement class: its constructor values checked and
// converted (with the class and parameter named in every error), and its
// counted numbers handed back as results. The counting itself works on plain
// buffers and never sees a Value.
#include <cstdint>
#include <string>
#include <vector>

#include "value.h"

namespace chronode::native {

// Largest number of bins (all histograms of a measurement together) a
// measurement may ask for: 2^25 counts, 256 MiB.
inline constexpr std::int64_t kMaxBins = std::int64_t{1} << 25;
// Largest number of earlier tags a correlating measurement keeps to pair
// with later ones; beyond it the oldest are dropped, so a window far wider
// than the tag spacing cannot exhaust memory or stall a replay.
inline constexpr std::size_t kMaxPending = std::size_t{1} << 20;

class ArgumentReader {
 public:
  explicit ArgumentReader(std::string className) : className_(std::move(className)) {}

  // A channel of the virtual device (rising 1 ... 8 or falling -1 ... -8);
  // CHANNEL_UNUSED is accepted where allowed.
  int channel(const Value& v, const char* param, bool unusedAllowed = false) const;
  // A list of channels (a single channel counts as a list of one).
  std::vector<int> channels(const Value& v, const char* param) const;
  // An integer from min to max; whole floats such as 1000.0 count as integers.
  std::int64_t integer(const Value& v, const char* param, std::int64_t min, std::int64_t max) const;
  double number(const Value& v, const char* param) const;
  bool flag(const Value& v, const char* param) const;
  // Fails when rows × columns bins exceed kMaxBins.
  void checkBins(std::int64_t rows, std::int64_t columns) const;

  [[noreturn]] void fail(const std::string& what) const;

 private:
  std::string className_;
};

// Results: flat lists and rows of equal length, as numeric arrays (one
// contiguous block inside the Value, not a node per number).
Value intList(const std::vector<std::int64_t>& values);
Value floatList(const std::vector<double>& values);
// rows × columns values laid out row after row; values holds at least that many.
Value intRows(const std::vector<std::int64_t>& values, std::size_t rows, std::size_t columns);
Value floatRows(const std::vector<double>& values, std::size_t rows, std::size_t columns);
// binwidth × i for i = 0 ... n - 1.
Value scaledIndex(std::int64_t binwidth, std::int64_t n, std::int64_t offset = 0);

}  // namespace chronode::native
