// StartStop: the time from a start tag to the first click after it, in bins
// of binwidth without an upper limit. Each start waits for one click; a new
// start before it replaces it. Without a start channel, each click starts
// the next interval. The data list only the bins that counted something,
// at most kMaxBins of them.
#include <algorithm>
#include <climits>
#include <unordered_map>

#include "bin_divider.h"
#include "block_scan.h"
#include "native_measurement.h"

namespace chronode::native {
namespace {

using M = NativeMeasurement;

class StartStopSink : public TagSink {
 public:
  StartStopSink(int click, int start, std::int64_t binwidth)
      : click_(click), start_(start == CHANNEL_UNUSED ? click : start), bins_(binwidth) {}

  // Rows of [bin start in ps, count], in increasing time.
  std::vector<std::int64_t> data() const {
    std::vector<std::pair<std::int64_t, std::int64_t>> sorted(counts_.begin(), counts_.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::int64_t> out;
    out.reserve(2 * sorted.size());
    for (const auto& [bin, n] : sorted) {
      out.push_back(bin * bins_.binwidth());
      out.push_back(n);
    }
    return out;
  }
  std::int64_t pairs() const { return pairs_; }

 protected:
  void process(const TagBlock& b) override {
    for (std::uint32_t i : selection_.select(b, {click_, start_})) {
      const int c = b.channel(i);
      if (c == click_ && armed_) {
        const std::int64_t bin = bins_(b.time(i) - startTime_);
        auto it = counts_.find(bin);
        if (it != counts_.end()) {
          ++it->second;
        } else if (counts_.size() < static_cast<std::size_t>(kMaxBins)) {
          counts_.emplace(bin, 1);
        }  // else: beyond the bin limit, counted in pairs only
        ++pairs_;
        armed_ = false;
      }
      if (c == start_) {
        startTime_ = b.time(i);
        armed_ = true;
      }
    }
  }
  void clearData() override {
    counts_.clear();
    pairs_ = 0;
  }
  void resetTiming() override { armed_ = false; }

 private:
  int click_, start_;
  BinDivider bins_;
  std::unordered_map<std::int64_t, std::int64_t> counts_;
  std::int64_t pairs_ = 0;
  std::int64_t startTime_ = 0;
  bool armed_ = false;
  TagSelection selection_;
};

MeasurementClass startStopClass() {
  return {"StartStop",
          [](const Bound& b, const ArgumentReader& in) {
            return std::make_shared<StartStopSink>(in.channel(b[0], "click_channel"),
                                                   in.channel(b[1], "start_channel", true),
                                                   in.integer(b[2], "binwidth", 1, INT64_MAX));
          },
          []() -> const M::Table& {
            static const M::Table table(M::baseOperations(),
                                        {
                                            measurementOp<M>("getData",
                                                             [](M& m, Bound&) {
                                                               auto data = m.sink<StartStopSink>().data();
                                                               return intRows(data, data.size() / 2, 2);
                                                             }),
                                            sinkGetter("getCounts", &StartStopSink::pairs),
                                        });
            return table;
          }};
}

// The library's class list takes this file's classes as the library loads.
const ClassRegistration startStopRegistered{startStopClass()};

}  // namespace

}  // namespace chronode::native
