// Histogram2D: after each start tag, the first tag on stop_channel_1 and the
// first on stop_channel_2 give two delays; once both are there, the pair
// counts in the bin (delay_1 / binwidth_1, delay_2 / binwidth_2) when both
// fall inside the n_bins_1 × n_bins_2 grid. A new start before both stops
// arrived discards the incomplete pair. Data: n_bins_1 rows of n_bins_2.
#include <algorithm>
#include <climits>

#include "bin_divider.h"
#include "block_scan.h"
#include "native_measurement.h"

namespace chronode::native {
namespace {

using M = NativeMeasurement;

// Gathers one delay pair per start tag into a flat row-major grid. process works as a small state
// machine: a start arms it and marks both delays as missing with -1, each stop channel's first tag
// fills its delay, and the completed pair is counted or dropped before it disarms. That state
// outlives a call, so a pair may begin in one block and end in a later one. resetTiming forgets an
// open pair but keeps the counts, while clearData zeroes the counts and leaves an open pair
// running.
class Histogram2DSink : public TagSink {
 public:
  Histogram2DSink(int start, int stop1, int stop2, std::int64_t w1, std::int64_t w2, std::int64_t n1, std::int64_t n2)
      : start_(start),
        stop1_(stop1),
        stop2_(stop2),
        bins1_(w1),
        bins2_(w2),
        n1_(n1),
        n2_(n2),
        data_(static_cast<std::size_t>(n1 * n2)) {}

  const std::vector<std::int64_t>& data() const { return data_; }
  std::int64_t n1() const { return n1_; }
  std::int64_t n2() const { return n2_; }
  std::int64_t w1() const { return bins1_.binwidth(); }
  std::int64_t w2() const { return bins2_.binwidth(); }

 protected:
  void process(const TagBlock& b) override {
    for (std::uint32_t i : selection_.select(b, {start_, stop1_, stop2_})) {
      const int c = b.channel(i);
      const std::int64_t t = b.time(i);
      if (armed_) {
        // A delay of 0 is valid, as a stop may share the start's time, so only a negative value
        // means missing. With the same channel for both stops, one tag fills both delays.
        if (c == stop1_ && d1_ < 0) d1_ = t - startTime_;
        if (c == stop2_ && d2_ < 0) d2_ = t - startTime_;
        if (d1_ >= 0 && d2_ >= 0) {
          const std::int64_t b1 = bins1_(d1_), b2 = bins2_(d2_);
          // With binwidths 100 and 50 and n2_ = 4, delays 250 and 120 give bins 2 and 2, so
          // element 2 × 4 + 2 = 10.
          if (b1 < n1_ && b2 < n2_) ++data_[static_cast<std::size_t>(b1 * n2_ + b2)];
          // A pair outside the grid disarms too, so later stops wait for a new start.
          armed_ = false;
        }
      }
      // Comes after the stop checks so that a channel serving as both start and stop first closes
      // the running pair and then opens the next. The other order would measure such a tag against
      // itself, with delay 0.
      if (c == start_) {
        armed_ = true;
        startTime_ = t;
        d1_ = d2_ = -1;
      }
    }
  }
  void clearData() override { std::fill(data_.begin(), data_.end(), 0); }
  // The other timing fields may stay stale, since they are read only while armed and a start
  // rewrites them.
  void resetTiming() override { armed_ = false; }

 private:
  int start_, stop1_, stop2_;
  BinDivider bins1_, bins2_;
  std::int64_t n1_, n2_;
  std::vector<std::int64_t> data_;
  bool armed_ = false;
  std::int64_t startTime_ = 0, d1_ = -1, d2_ = -1;
  TagSelection selection_;
};

Histogram2DSink& sinkOf(M& m) { return m.sink<Histogram2DSink>(); }

MeasurementClass histogram2DClass() {
  return {"Histogram2D",
          [](const Bound& b, const ArgumentReader& in) {
            const std::int64_t n1 = in.integer(b[5], "n_bins_1", 1, kMaxBins);
            const std::int64_t n2 = in.integer(b[6], "n_bins_2", 1, kMaxBins);
            // Must precede the sink, whose constructor allocates n1 × n2 counts: each number alone
            // may reach kMaxBins.
            in.checkBins(n1, n2);
            // The binwidth limit keeps binwidth × index inside 64 bits for the getIndex
            // operations.
            return std::make_shared<Histogram2DSink>(
                in.channel(b[0], "start_channel"), in.channel(b[1], "stop_channel_1"),
                in.channel(b[2], "stop_channel_2"), in.integer(b[3], "binwidth_1", 1, INT64_MAX / kMaxBins),
                in.integer(b[4], "binwidth_2", 1, INT64_MAX / kMaxBins), n1, n2);
          },
          []() -> const M::Table& {
            static const M::Table table(
                M::baseOperations(),
                {
                    measurementOp<M>("getData",
                                     [](M& m, Bound&) {
                                       auto& s = sinkOf(m);
                                       return intRows(s.data(), static_cast<std::size_t>(s.n1()),
                                                      static_cast<std::size_t>(s.n2()));
                                     }),
                    measurementOp<M>("getIndex_1",
                                     [](M& m, Bound&) { return scaledIndex(sinkOf(m).w1(), sinkOf(m).n1()); }),
                    measurementOp<M>("getIndex_2",
                                     [](M& m, Bound&) { return scaledIndex(sinkOf(m).w2(), sinkOf(m).n2()); }),
                    // Both axes at once: [index_1, index_2].
                    measurementOp<M>("getIndex",
                                     [](M& m, Bound&) {
                                       auto& s = sinkOf(m);
                                       return Value::array({scaledIndex(s.w1(), s.n1()), scaledIndex(s.w2(), s.n2())});
                                     }),
                });
            return table;
          }};
}

// The library's class list takes this file's classes as the library loads.
const ClassRegistration histogram2DRegistered{histogram2DClass()};

}  // namespace

}  // namespace chronode::native
