// Correlation: every pair of a channel_1 tag at t1 and a channel_2 tag at t2
// counts its difference t2 - t1 in n_bins bins of binwidth centred on zero:
// bin i covers [lo + i × binwidth, lo + (i + 1) × binwidth) with
// lo = -(n_bins × binwidth) / 2 rounded down. Without channel_2 (or with the
// same channel twice) it is the autocorrelation of channel_1, each pair of
// distinct tags counted at +d and at -d.
//
// Normalised data (g2): counts × T / (N1 × N2 × binwidth), with T the capture
// duration and N1, N2 the tags of the two channels in it; 1 for two
// uncorrelated sources.
#include <algorithm>
#include <climits>

#include "bin_divider.h"
#include "block_scan.h"
#include "native_measurement.h"
#include "recent_tags.h"

namespace chronode::native {
namespace {

using M = NativeMeasurement;

class CorrelationSink : public TagSink {
 public:
  CorrelationSink(int channel1, int channel2, std::int64_t binwidth, std::int64_t nBins)
      : c1_(channel1),
        c2_(channel2 == CHANNEL_UNUSED ? channel1 : channel2),
        auto_(c1_ == c2_),
        bins_(binwidth),
        lo_(-((nBins * binwidth) / 2)),
        hi_(lo_ + nBins * binwidth),
        data_(static_cast<std::size_t>(nBins)) {}

  const std::vector<std::int64_t>& data() const { return data_; }
  std::vector<double> normalized() const {
    std::vector<double> g(data_.size(), 0.0);
    const double n1 = double(n1_), n2 = double(auto_ ? n1_ : n2_);
    if (n1 > 0 && n2 > 0 && captureDuration() > 0) {
      const double f = double(captureDuration()) / (n1 * n2 * double(bins_.binwidth()));
      for (std::size_t i = 0; i < g.size(); ++i) g[i] = double(data_[i]) * f;
    }
    return g;
  }
  // Bin centres in ps (rounded down to whole ps).
  Value index() const {
    const std::int64_t w = bins_.binwidth();
    return scaledIndex(w, static_cast<std::int64_t>(data_.size()), lo_ + w / 2);
  }

 protected:
  void process(const TagBlock& b) override {
    const std::int64_t reach = std::max(hi_, -lo_);
    for (std::uint32_t i : selection_.select(b, {c1_, c2_})) {
      const int c = b.channel(i);
      const std::int64_t t = b.time(i);
      if (auto_) {
        recent1_.dropBefore(t, reach);
        for (std::size_t k = 0; k < recent1_.size(); ++k) {
          count(t - recent1_[k]);
          count(recent1_[k] - t);
        }
        recent1_.push(t);
        ++n1_;
        continue;
      }
      // Each pair is counted once, when its later tag arrives.
      if (c == c2_) {
        recent1_.dropBefore(t, reach);
        for (std::size_t k = 0; k < recent1_.size(); ++k) count(t - recent1_[k]);
        recent2_.push(t);
        ++n2_;
      }
      if (c == c1_) {
        recent2_.dropBefore(t, reach);
        for (std::size_t k = 0; k < recent2_.size(); ++k) count(recent2_[k] - t);
        recent1_.push(t);
        ++n1_;
      }
    }
  }
  void clearData() override {
    std::fill(data_.begin(), data_.end(), 0);
    n1_ = n2_ = 0;
  }
  void resetTiming() override {
    recent1_.clear();
    recent2_.clear();
  }

 private:
  void count(std::int64_t d) {
    if (d >= lo_ && d < hi_) ++data_[static_cast<std::size_t>(bins_(d - lo_))];
  }

  int c1_, c2_;
  bool auto_;
  BinDivider bins_;
  std::int64_t lo_, hi_;
  std::vector<std::int64_t> data_;
  std::int64_t n1_ = 0, n2_ = 0;
  RecentTags recent1_, recent2_;
  TagSelection selection_;
};

MeasurementClass correlationClass() {
  return {"Correlation",
          [](const Bound& b, const ArgumentReader& in) {
            return std::make_shared<CorrelationSink>(in.channel(b[0], "channel_1"), in.channel(b[1], "channel_2", true),
                                                     in.integer(b[2], "binwidth", 1, INT64_MAX / kMaxBins / 2),
                                                     in.integer(b[3], "n_bins", 1, kMaxBins));
          },
          []() -> const M::Table& {
            static const M::Table table(M::baseOperations(),
                                        {
                                            sinkGetter("getData", &CorrelationSink::data),
                                            sinkGetter("getDataNormalized", &CorrelationSink::normalized),
                                            sinkGetter("getIndex", &CorrelationSink::index),
                                        });
            return table;
          }};
}

// The library's class list takes this file's classes as the library loads.
const ClassRegistration correlationRegistered{correlationClass()};

}  // namespace

}  // namespace chronode::native
