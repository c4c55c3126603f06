// HistogramLogBins: for every start tag, each click from 10^exp_start to
// 10^exp_stop seconds after it counts its delay, in bins of equal width on a
// logarithmic scale (n_bins_per_decade per decade). Bin i covers
// [e_i, e_i+1) with e_i = 10^(exp_start + i / n_bins_per_decade) s, given in
// ps by getBinEdges. Unlike Histogram, a click pairs with every earlier start
// in range, not only the latest: the counts are the one-sided correlation.
//
// Normalisations: counts per ps divides each bin by its width; g2 divides
// by what two uncorrelated sources would give, N_start × N_click × width / T.
#include <algorithm>
#include <climits>
#include <cmath>

#include "block_scan.h"
#include "native_measurement.h"
#include "recent_tags.h"

namespace chronode::native {
namespace {

using M = NativeMeasurement;

class HistogramLogBinsSink : public TagSink {
 public:
  HistogramLogBinsSink(int click, int start, double expStart, double expStop, std::int64_t perDecade)
      : click_(click), start_(start) {
    const auto n = static_cast<std::int64_t>(std::llround((expStop - expStart) * double(perDecade)));
    edges_.resize(static_cast<std::size_t>(n) + 1);
    for (std::int64_t i = 0; i <= n; ++i)
      edges_[static_cast<std::size_t>(i)] = std::pow(10.0, expStart + double(i) / double(perDecade)) * 1e12;
    data_.assign(static_cast<std::size_t>(n), 0);
    reach_ = static_cast<std::int64_t>(std::ceil(edges_.back()));
  }

  const std::vector<std::int64_t>& data() const { return data_; }
  const std::vector<double>& edges() const { return edges_; }
  std::vector<double> perPs() const {
    std::vector<double> out(data_.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = double(data_[i]) / (edges_[i + 1] - edges_[i]);
    return out;
  }
  std::vector<double> g2() const {
    std::vector<double> out(data_.size(), 0.0);
    if (nStart_ == 0 || nClick_ == 0 || captureDuration() == 0) return out;
    const double f = double(captureDuration()) / (double(nStart_) * double(nClick_));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = double(data_[i]) * f / (edges_[i + 1] - edges_[i]);
    return out;
  }

 protected:
  void process(const TagBlock& b) override {
    for (std::uint32_t i : selection_.select(b, {click_, start_})) {
      const int c = b.channel(i);
      const std::int64_t t = b.time(i);
      if (c == click_) {
        starts_.dropBefore(t, reach_ - 1);
        for (std::size_t k = 0; k < starts_.size(); ++k) count(double(t - starts_[k]));
        ++nClick_;
      }
      if (c == start_) {
        starts_.push(t);
        ++nStart_;
      }
    }
  }
  void clearData() override {
    std::fill(data_.begin(), data_.end(), 0);
    nStart_ = nClick_ = 0;
  }
  void resetTiming() override { starts_.clear(); }

 private:
  void count(double d) {
    if (d < edges_.front() || d >= edges_.back()) return;
    const auto bin = std::upper_bound(edges_.begin(), edges_.end(), d) - edges_.begin() - 1;
    ++data_[static_cast<std::size_t>(bin)];
  }

  int click_, start_;
  std::vector<double> edges_;
  std::vector<std::int64_t> data_;
  std::int64_t reach_ = 0;
  RecentTags starts_;
  TagSelection selection_;
  std::int64_t nStart_ = 0, nClick_ = 0;
};

MeasurementClass histogramLogBinsClass() {
  return {"HistogramLogBins",
          [](const Bound& b, const ArgumentReader& in) {
            const double expStart = in.number(b[2], "exp_start");
            const double expStop = in.number(b[3], "exp_stop");
            const std::int64_t perDecade = in.integer(b[4], "n_bins_per_decade", 1, kMaxBins);
            // The widest range whose edges fit in picoseconds as 64-bit integers.
            if (expStart < -12 || expStop > 6)
              in.fail("the bin edges must lie from 10^-12 to 10^6 seconds (exp_start >= -12, exp_stop <= 6)");
            if (!(expStart < expStop)) in.fail("exp_start must be smaller than exp_stop");
            const double bins = std::round((expStop - expStart) * double(perDecade));
            if (bins < 1) in.fail("the range from exp_start to exp_stop holds no bin");
            in.checkBins(1, static_cast<std::int64_t>(bins));
            return std::make_shared<HistogramLogBinsSink>(
                in.channel(b[0], "click_channel"), in.channel(b[1], "start_channel"), expStart, expStop, perDecade);
          },
          []() -> const M::Table& {
            static const M::Table table(M::baseOperations(),
                                        {
                                            sinkGetter("getData", &HistogramLogBinsSink::data),
                                            sinkGetter("getBinEdges", &HistogramLogBinsSink::edges),
                                            sinkGetter("getDataNormalizedCountsPerPs", &HistogramLogBinsSink::perPs),
                                            sinkGetter("getDataNormalizedG2", &HistogramLogBinsSink::g2),
                                        });
            return table;
          }};
}

// The library's class list takes this file's classes as the library loads.
const ClassRegistration histogramLogBinsRegistered{histogramLogBinsClass()};

}  // namespace

}  // namespace chronode::native
