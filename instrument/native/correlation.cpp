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
#include <deque>

#include "bin_divider.h"
#include "native_measurement.h"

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
    for (std::size_t i = 0; i < b.size; ++i) {
      const int c = b.channel[i];
      const std::int64_t t = b.time[i];
      if (auto_) {
        if (c != c1_) continue;
        prune(recent1_, t);
        for (std::int64_t s : recent1_) {
          count(t - s);
          count(s - t);
        }
        recent1_.push_back(t);
        ++n1_;
        continue;
      }
      // Each pair is counted once, when its later tag arrives.
      if (c == c2_) {
        prune(recent1_, t);
        for (std::int64_t s : recent1_) count(t - s);
        recent2_.push_back(t);
        ++n2_;
      }
      if (c == c1_) {
        prune(recent2_, t);
        for (std::int64_t s : recent2_) count(s - t);
        recent1_.push_back(t);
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
  // Drops the tags too old to pair with a tag at t.
  void prune(std::deque<std::int64_t>& recent, std::int64_t t) const {
    const std::int64_t reach = std::max(hi_, -lo_);
    while (!recent.empty() && (t - recent.front() > reach || recent.size() >= kMaxPending)) recent.pop_front();
  }

  int c1_, c2_;
  bool auto_;
  BinDivider bins_;
  std::int64_t lo_, hi_;
  std::vector<std::int64_t> data_;
  std::int64_t n1_ = 0, n2_ = 0;
  std::deque<std::int64_t> recent1_, recent2_;
};

}  // namespace

MeasurementClass correlationClass() {
  return {"Correlation",
          {"channel_1", {"channel_2", CHANNEL_UNUSED}, {"binwidth", 1000}, {"n_bins", 1000}},
          [](const Bound& b, const ArgumentReader& in) {
            return std::make_shared<CorrelationSink>(in.channel(b[0], "channel_1"), in.channel(b[1], "channel_2", true),
                                                     in.integer(b[2], "binwidth", 1, INT64_MAX / kMaxBins / 2),
                                                     in.integer(b[3], "n_bins", 1, kMaxBins));
          },
          []() -> const M::Table& {
            static const M::Table table(
                M::baseOperations(),
                {
                    {"getData", {}, false, [](M& m, Bound&) { return intList(m.sink<CorrelationSink>().data()); }},
                    {"getDataNormalized",
                     {},
                     false,
                     [](M& m, Bound&) { return floatList(m.sink<CorrelationSink>().normalized()); }},
                    {"getIndex", {}, false, [](M& m, Bound&) { return m.sink<CorrelationSink>().index(); }},
                });
            return table;
          }};
}

}  // namespace chronode::native
