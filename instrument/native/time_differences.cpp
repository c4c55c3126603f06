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
    if (ready()) return;
    // Between next and sync tags every click goes to one histogram: the
    // block is counted in runs, each up to the next such tag, which itself
    // starts the following run (it may be a click or a start as well).
    std::size_t from = 0;
    if (next_ != CHANNEL_UNUSED || sync_ != CHANNEL_UNUSED) {
      const auto marks = selection_.select(b, {next_, sync_});
      // Runs of a few tags cost more than a step per tag.
      if (marks.size() * 8 > b.size) return processEachTag(b);
      for (std::uint32_t i : marks) {
        countClicks(b, from, i);
        moveHistogram(b.channel(i));
        from = i;
        if (ready()) {  // the tag that made it ready still counts
          countClicks(b, i, i + 1);
          return;
        }
      }
    }
    countClicks(b, from, b.size);
  }
  void clearData() override {
    std::fill(data_.begin(), data_.end(), 0);
    rollovers_ = 0;
    histogram_ = 0;
  }
  void resetTiming() override { haveStart_ = false; }

 private:
  // A sync tag goes back to the first histogram, a next tag on to the following.
  void moveHistogram(int channel) {
    if (channel == sync_) {
      if (histogram_ != 0) ++rollovers_;
      histogram_ = 0;
    }
    if (channel == next_ && ++histogram_ == nHistograms_) {
      histogram_ = 0;
      ++rollovers_;
    }
  }

  // Next or sync tags close together: one step per tag.
  void processEachTag(const TagBlock& b) {
    for (std::size_t i = 0; i < b.size && !ready(); ++i) {
      const int c = b.channel(i);
      const std::int64_t t = b.time(i);
      moveHistogram(c);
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

  // Counts the clicks among tags [from, to) into the current histogram: the
  // loop the throughput depends on. A first pass gathers the differences of
  // the clicks that count, with no branch per tag (clicks come at random
  // among the starts, so a branch on them is mispredicted often); a second
  // pass bins them.
  void countClicks(const TagBlock& b, std::size_t from, std::size_t to) {
    std::size_t i = from;
    if (!haveStart_) {  // no click counts before the first start of a replay
      while (i < to && b.channel(i) != start_) ++i;
      if (i == to) return;
      lastStart_ = b.time(i++);
      haveStart_ = true;
    }
    if (differences_.size() < to - i) differences_.resize(b.size);
    std::uint64_t* out = differences_.data();
    const int click = click_, start = start_;
    const auto range = static_cast<std::uint64_t>(range_);
    std::int64_t lastStart = lastStart_;
    std::size_t n = 0;
    for (const tags::TagRecord *tag = b.tags + i, *end = b.tags + to; tag != end; ++tag) {
      const int c = tag->channel;
      const std::int64_t t = tag->time;
      // Tags arrive in time order, so t - lastStart >= 0.
      const std::uint64_t d = static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(lastStart);
      out[n] = d;
      // A difference that is not a click's is moved out of range (all bits
      // set), by arithmetic: the compiler would make a choice a branch.
      const std::uint64_t clickDifference = d | (std::uint64_t{0} - (c != click));
      n += clickDifference < range;
      lastStart = c == start ? t : lastStart;
    }
    lastStart_ = lastStart;
    std::int64_t* data = data_.data() + histogram_ * nBins_;
    const BinDivider bins = bins_;
    for (std::size_t k = 0; k < n; ++k) ++data[bins(static_cast<std::int64_t>(out[k]))];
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
  std::vector<std::uint64_t> differences_;  // countClicks's clicks that count, kept between blocks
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
  return measurementOp<M>("getData", [](M& m, Bound&) { return histogramData(m); });
}

Operation<M> getIndex() {
  return measurementOp<M>("getIndex",
                          [](M& m, Bound&) { return scaledIndex(sinkOf(m).binwidth(), sinkOf(m).nBins()); });
}

MeasurementClass timeDifferencesClass() {
  return {"TimeDifferences",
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
                    sinkGetter("getCounts", &TimeDifferencesSink::counts),
                    sinkGetter("getHistogramIndex", &TimeDifferencesSink::histogramIndex),
                    measurementOp<M>(
                        "setMaxCounts",
                        [](M& m, Bound& b) {
                          sinkOf(m).setMaxCounts(
                              ArgumentReader("TimeDifferences.setMaxCounts").integer(b[0], "max_counts", 0, INT64_MAX));
                          return Value();
                        }),
                    sinkGetter("ready", &TimeDifferencesSink::ready),
                });
            return table;
          }};
}

MeasurementClass histogramClass() {
  return {"Histogram",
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
          [](const Bound& b, const ArgumentReader& in) {
            return makeSink(in, in.channel(b[0], "click_channel"), in.channel(b[1], "start_channel"),
                            in.channel(b[2], "next_channel"), CHANNEL_UNUSED, b[3], b[4], b[5]);
          },
          []() -> const M::Table& {
            static const M::Table table(M::baseOperations(),
                                        {
                                            getData(),
                                            getIndex(),
                                            sinkGetter("getFramesAcquired", &TimeDifferencesSink::counts),
                                            sinkGetter("getPixelIndex", &TimeDifferencesSink::histogramIndex),
                                        });
            return table;
          }};
}

// The library's class list takes this file's classes as the library loads.
const ClassRegistration timeDifferencesRegistered{timeDifferencesClass()};
const ClassRegistration histogramRegistered{histogramClass()};
const ClassRegistration flimRegistered{flimClass()};

}  // namespace

}  // namespace chronode::native
