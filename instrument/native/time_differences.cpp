// Start-stop histograms: TimeDifferences, and its two special forms
// Histogram (one histogram, no next or sync channel) and Flim (one histogram
// per pixel, the next channel marking pixel boundaries).
//
// Every click counts its time since the most recent start tag, in bins of
// binwidth from 0 to n_bins × binwidth (later clicks are not counted). Without
// a start channel each click is the start of the next one. A next tag moves
// to the following histogram, back to the first after the last; a sync tag
// goes back to the first at once.
#include <algorithm>
#include <climits>

#include "bin_divider.h"
#include "block_scan.h"
#include "native_measurement.h"

namespace chronode::native {
namespace {

using M = NativeMeasurement;

class TimeDifferencesSink : public TagSink {
 public:
  TimeDifferencesSink(int click, int start, int next, int sync, std::int64_t binwidth, std::int64_t nBins,
                      std::int64_t nHistograms)
      : click_(click),
        start_(start == CHANNEL_UNUSED ? click : start),
        next_(next),
        sync_(sync),
        bins_(binwidth),
        nBins_(nBins),
        nHistograms_(nHistograms),
        range_(binwidth * nBins),
        data_(static_cast<std::size_t>(nBins * nHistograms)) {}

  const std::vector<std::int64_t>& data() const { return data_; }
  std::int64_t nBins() const { return nBins_; }
  std::int64_t nHistograms() const { return nHistograms_; }
  std::int64_t binwidth() const { return bins_.binwidth(); }
  // Times the histogram index went back to the first histogram.
  std::int64_t counts() const { return rollovers_; }
  std::int64_t histogramIndex() const { return histogram_; }
  void setMaxCounts(std::int64_t max) { maxCounts_ = max; }
  bool ready() const { return maxCounts_ > 0 && rollovers_ >= maxCounts_; }

 protected:
  void process(const TagBlock& b) override {
    if (next_ == CHANNEL_UNUSED && sync_ == CHANNEL_UNUSED) {
      processSingle(b);
      return;
    }
    for (std::uint32_t i : selection_.select(b, {click_, start_, next_, sync_})) {
      if (ready()) break;
      const int c = b.channel[i];
      const std::int64_t t = b.time[i];
      if (c == sync_) {
        if (histogram_ != 0) ++rollovers_;
        histogram_ = 0;
      }
      if (c == next_ && ++histogram_ == nHistograms_) {
        histogram_ = 0;
        ++rollovers_;
      }
      if (c == click_ && haveStart_) {
        const std::int64_t d = t - lastStart_;
        if (d < range_) ++data_[static_cast<std::size_t>(histogram_ * nBins_ + bins_(d))];
      }
      if (c == start_) {
        lastStart_ = t;
        haveStart_ = true;
      }
    }
  }
  void clearData() override {
    std::fill(data_.begin(), data_.end(), 0);
    rollovers_ = 0;
    histogram_ = 0;
  }
  void resetTiming() override { haveStart_ = false; }

 private:
  // The common case, one histogram: the loop the throughput depends on.
  // Only a click that counts takes a branch; a start tag moves the start
  // time by a conditional move, as starts are often most of the tags.
  void processSingle(const TagBlock& b) {
    const std::int8_t* channel = b.channel;
    const std::int64_t* time = b.time;
    std::int64_t* data = data_.data();
    const int click = click_, start = start_;
    const auto range = static_cast<std::uint64_t>(range_);
    const BinDivider bins = bins_;
    std::int64_t lastStart = lastStart_;
    bool haveStart = haveStart_;
    for (std::size_t i = 0; i < b.size; ++i) {
      const int c = channel[i];
      const std::int64_t t = time[i];
      // Tags arrive in time order, so t - lastStart >= 0 once there is a start.
      const std::uint64_t d = static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(lastStart);
      if ((c == click) & haveStart & (d < range)) ++data[bins(static_cast<std::int64_t>(d))];
      const bool isStart = c == start;
      lastStart = isStart ? t : lastStart;
      haveStart |= isStart;
    }
    lastStart_ = lastStart;
    haveStart_ = haveStart;
  }

  int click_, start_;
  int next_, sync_;
  BinDivider bins_;
  std::int64_t nBins_, nHistograms_, range_;
  std::vector<std::int64_t> data_;
  std::int64_t lastStart_ = 0;
  bool haveStart_ = false;
  std::int64_t histogram_ = 0;
  std::int64_t rollovers_ = 0;
  std::int64_t maxCounts_ = 0;
  TagSelection selection_;
};

std::shared_ptr<TagSink> makeSink(const ArgumentReader& in, int click, int start, int next, int sync,
                                  const Value& binwidth, const Value& nBins, const Value& nHistograms) {
  const std::int64_t w = in.integer(binwidth, "binwidth", 1, INT64_MAX / kMaxBins);
  const std::int64_t n = in.integer(nBins, "n_bins", 1, kMaxBins);
  const std::int64_t h = in.integer(nHistograms, "n_histograms", 1, kMaxBins);
  in.checkBins(h, n);
  return std::make_shared<TimeDifferencesSink>(click, start, next, sync, w, n, h);
}

TimeDifferencesSink& sinkOf(M& m) { return m.sink<TimeDifferencesSink>(); }

Value histogramData(M& m) {
  auto& s = sinkOf(m);
  return s.nHistograms() == 1 && m.className() == "Histogram"
             ? intList(s.data())
             : intRows(s.data(), static_cast<std::size_t>(s.nHistograms()), static_cast<std::size_t>(s.nBins()));
}

Operation<M> getData() {
  return {"getData", {}, false, [](M& m, Bound&) { return histogramData(m); }};
}

Operation<M> getIndex() {
  return {"getIndex", {}, false, [](M& m, Bound&) { return scaledIndex(sinkOf(m).binwidth(), sinkOf(m).nBins()); }};
}

}  // namespace

MeasurementClass timeDifferencesClass() {
  return {"TimeDifferences",
          {"click_channel",
           {"start_channel", CHANNEL_UNUSED},
           {"next_channel", CHANNEL_UNUSED},
           {"sync_channel", CHANNEL_UNUSED},
           {"binwidth", 1000},
           {"n_bins", 1000},
           {"n_histograms", 1}},
          [](const Bound& b, const ArgumentReader& in) {
            return makeSink(in, in.channel(b[0], "click_channel"), in.channel(b[1], "start_channel", true),
                            in.channel(b[2], "next_channel", true), in.channel(b[3], "sync_channel", true), b[4], b[5],
                            b[6]);
          },
          []() -> const M::Table& {
            static const M::Table table(
                M::baseOperations(),
                {
                    getData(),
                    getIndex(),
                    {"getCounts", {}, false, [](M& m, Bound&) { return Value(sinkOf(m).counts()); }},
                    {"getHistogramIndex", {}, false, [](M& m, Bound&) { return Value(sinkOf(m).histogramIndex()); }},
                    {"setMaxCounts",
                     {"max_counts"},
                     false,
                     [](M& m, Bound& b) {
                       sinkOf(m).setMaxCounts(
                           ArgumentReader("TimeDifferences.setMaxCounts").integer(b[0], "max_counts", 0, INT64_MAX));
                       return Value();
                     }},
                    {"ready", {}, false, [](M& m, Bound&) { return Value(sinkOf(m).ready()); }},
                });
            return table;
          }};
}

MeasurementClass histogramClass() {
  return {"Histogram",
          {"click_channel", {"start_channel", CHANNEL_UNUSED}, {"binwidth", 1000}, {"n_bins", 1000}},
          [](const Bound& b, const ArgumentReader& in) {
            return makeSink(in, in.channel(b[0], "click_channel"), in.channel(b[1], "start_channel", true),
                            CHANNEL_UNUSED, CHANNEL_UNUSED, b[2], b[3], 1);
          },
          []() -> const M::Table& {
            static const M::Table table(M::baseOperations(), {getData(), getIndex()});
            return table;
          }};
}

MeasurementClass flimClass() {
  return {"Flim",
          {"click_channel", "start_channel", "next_channel", {"binwidth", 1000}, {"n_bins", 1000}, {"n_histograms", 1}},
          [](const Bound& b, const ArgumentReader& in) {
            return makeSink(in, in.channel(b[0], "click_channel"), in.channel(b[1], "start_channel"),
                            in.channel(b[2], "next_channel"), CHANNEL_UNUSED, b[3], b[4], b[5]);
          },
          []() -> const M::Table& {
            static const M::Table table(
                M::baseOperations(),
                {
                    getData(),
                    getIndex(),
                    {"getFramesAcquired", {}, false, [](M& m, Bound&) { return Value(sinkOf(m).counts()); }},
                    {"getPixelIndex", {}, false, [](M& m, Bound&) { return Value(sinkOf(m).histogramIndex()); }},
                });
            return table;
          }};
}

}  // namespace chronode::native
