// Counting measurements: Countrate (average rates), Counter (counts in
// consecutive time bins) and CountBetweenMarkers (counts between marker tags).
#include <algorithm>
#include <array>
#include <climits>

#include "block_scan.h"
#include "native_measurement.h"

namespace chronode::native {
namespace {

using M = NativeMeasurement;

// Index of each channel slot in a measurement's channel list, -1 for none.
// With a channel listed twice, its later place wins; the earlier stays zero.
std::array<int, kChannelSlots> indexOf(const std::vector<int>& channels) {
  std::array<int, kChannelSlots> index;
  index.fill(-1);
  for (std::size_t k = 0; k < channels.size(); ++k) index[slotOf(channels[k])] = static_cast<int>(k);
  return index;
}

// Counts kept per channel slot (every slot counts, which needs no test per
// tag), shown per listed channel.
class SlotCounts {
 public:
  explicit SlotCounts(const std::vector<int>& channels) : channels_(channels), index_(indexOf(channels)) {}

  std::int64_t* slots() { return counts_.data(); }
  std::size_t channels() const { return channels_.size(); }
  // The count of the k-th listed channel.
  std::int64_t operator[](std::size_t k) const {
    const int slot = slotOf(channels_[k]);
    return index_[slot] == static_cast<int>(k) ? counts_[slot] : 0;
  }
  void clear() { counts_.fill(0); }

 private:
  std::vector<int> channels_;
  std::array<int, kChannelSlots> index_;
  std::array<std::int64_t, kChannelSlots> counts_{};
};

// ---- Countrate ------------------------------------------------------------------

class CountrateSink : public TagSink {
 public:
  explicit CountrateSink(const std::vector<int>& channels) : counts_(channels) {}

  // Counts per second over the capture duration; zeros before any.
  std::vector<double> rates() const {
    std::vector<double> r(counts_.channels(), 0.0);
    if (captureDuration() > 0)
      for (std::size_t k = 0; k < r.size(); ++k) r[k] = double(counts_[k]) * 1e12 / double(captureDuration());
    return r;
  }
  std::vector<std::int64_t> counts() const {
    std::vector<std::int64_t> out(counts_.channels());
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = counts_[k];
    return out;
  }

 protected:
  void process(const TagBlock& b) override { addSlotCounts(b, 0, b.size, counts_.slots()); }
  void clearData() override { counts_.clear(); }

 private:
  SlotCounts counts_;
};

// ---- Counter --------------------------------------------------------------------

// Bins of binwidth ps laid end to end from the moment counting began. The
// data are the last n_values completed bins of each channel, oldest first;
// the bin being filled is not shown until it is complete.
class CounterSink : public TagSink {
 public:
  CounterSink(const std::vector<int>& channels, std::int64_t binwidth, std::int64_t nValues)
      : current_(channels), binwidth_(binwidth), n_(static_cast<std::size_t>(nValues)), ring_(channels.size() * n_) {}

  std::vector<std::int64_t> data() const {
    std::vector<std::int64_t> out(rows() * n_);
    for (std::size_t k = 0; k < rows(); ++k)
      for (std::size_t j = 0; j < n_; ++j) out[k * n_ + j] = ring_[k * n_ + (head_ + j) % n_];
    return out;
  }
  std::size_t rows() const { return current_.channels(); }
  std::size_t columns() const { return n_; }
  std::int64_t binwidth() const { return binwidth_; }

 protected:
  void process(const TagBlock& b) override {
    if (!started_) {
      started_ = true;
      binEnd_ = addSaturated(b.begin, binwidth_);
    }
    // The tags of each bin are counted together, up to the first tag of a
    // later bin.
    for (std::size_t from = 0; from < b.size;) {
      const std::size_t to = b.time(b.size - 1) < binEnd_ ? b.size : b.firstAtOrAfter(binEnd_, from);
      addSlotCounts(b, from, to, current_.slots());
      if (to == b.size) break;
      completeBinsBefore(b.time(to));
      from = to;
    }
    if (b.end >= binEnd_) completeBinsBefore(b.end);
  }
  void clearData() override {
    std::fill(ring_.begin(), ring_.end(), 0);
    current_.clear();
    head_ = 0;
    started_ = false;
  }
  // A new replay's time does not continue the old one: the partial bin goes.
  void resetTiming() override {
    current_.clear();
    started_ = false;
  }

 private:
  // Pushes every bin that ends at or before t; empty ones count zero.
  void completeBinsBefore(std::int64_t t) {
    const std::int64_t bins = (t - binEnd_) / binwidth_ + 1;
    const std::size_t pushes = static_cast<std::size_t>(std::min<std::int64_t>(bins, static_cast<std::int64_t>(n_)));
    for (std::size_t p = 0; p < pushes; ++p) {
      for (std::size_t k = 0; k < rows(); ++k) {
        ring_[k * n_ + head_] = p == 0 && bins <= static_cast<std::int64_t>(n_) ? current_[k] : 0;
      }
      head_ = (head_ + 1) % n_;
    }
    current_.clear();
    // A replay that runs to the end of the time range ends there.
    std::int64_t step;
    binEnd_ = __builtin_mul_overflow(bins, binwidth_, &step) ? INT64_MAX : addSaturated(binEnd_, step);
  }

  SlotCounts current_;  // the bin being filled
  std::int64_t binwidth_;
  std::size_t n_;
  std::vector<std::int64_t> ring_;  // per channel n_ bins; head_ is the oldest
  std::size_t head_ = 0;
  bool started_ = false;
  std::int64_t binEnd_ = 0;
};

// ---- CountBetweenMarkers --------------------------------------------------------

// A bin opens at a begin marker and closes at the next begin marker (or at
// an end marker, when there is an end channel). Clicks inside a bin are
// counted. After n_values bins the measurement is ready and counts no more.
class CountBetweenMarkersSink : public TagSink {
 public:
  CountBetweenMarkersSink(int click, int begin, int end, std::int64_t nValues)
      : click_(click), begin_(begin), end_(end), counts_(nValues), widths_(nValues), starts_(nValues) {}

  const std::vector<std::int64_t>& counts() const { return counts_; }
  const std::vector<std::int64_t>& widths() const { return widths_; }
  // Start of each bin relative to the first one.
  std::vector<std::int64_t> index() const {
    std::vector<std::int64_t> out(starts_.size(), 0);
    for (std::size_t k = 0; k < filled_; ++k) out[k] = starts_[k] - starts_[0];
    return out;
  }
  bool ready() const { return filled_ == counts_.size(); }

 protected:
  void process(const TagBlock& b) override {
    if (ready()) return;
    for (std::uint32_t i : selection_.select(b, {click_, begin_, end_})) {
      if (ready()) break;
      const int c = b.channel(i);
      const std::int64_t t = b.time(i);
      if (c == end_ && open_) close(t);
      if (c == begin_) {
        if (open_) close(t);
        if (!ready()) {
          open_ = true;
          starts_[filled_] = t;
          counts_[filled_] = 0;
        }
      }
      if (c == click_ && open_) ++counts_[filled_];
    }
  }
  void clearData() override {
    std::fill(counts_.begin(), counts_.end(), 0);
    std::fill(widths_.begin(), widths_.end(), 0);
    std::fill(starts_.begin(), starts_.end(), 0);
    filled_ = 0;
    open_ = false;
  }
  // The open bin belongs to the old replay's time: it is dropped.
  void resetTiming() override {
    if (open_) counts_[filled_] = 0;
    open_ = false;
  }

 private:
  void close(std::int64_t t) {
    widths_[filled_] = t - starts_[filled_];
    ++filled_;
    open_ = false;
  }

  int click_, begin_, end_;
  std::vector<std::int64_t> counts_, widths_, starts_;
  std::size_t filled_ = 0;
  bool open_ = false;
  TagSelection selection_;
};

MeasurementClass countrateClass() {
  return {"Countrate",
          [](const Bound& b, const ArgumentReader& in) {
            return std::make_shared<CountrateSink>(in.channels(b[0], "channels"));
          },
          []() -> const M::Table& {
            static const M::Table table(M::baseOperations(), {
                                                                 sinkGetter("getData", &CountrateSink::rates),
                                                                 sinkGetter("getCountsTotal", &CountrateSink::counts),
                                                             });
            return table;
          }};
}

MeasurementClass counterClass() {
  return {"Counter",
          [](const Bound& b, const ArgumentReader& in) {
            auto channels = in.channels(b[0], "channels");
            const std::int64_t binwidth = in.integer(b[1], "binwidth", 1, INT64_MAX / 4);
            const std::int64_t n = in.integer(b[2], "n_values", 1, kMaxBins);
            in.checkBins(static_cast<std::int64_t>(channels.size()), n);
            return std::make_shared<CounterSink>(channels, binwidth, n);
          },
          []() -> const M::Table& {
            static const M::Table table(
                M::baseOperations(), {
                                         measurementOp<M>("getData",
                                                          [](M& m, Bound&) {
                                                            auto& s = m.sink<CounterSink>();
                                                            return intRows(s.data(), s.rows(), s.columns());
                                                          }),
                                         measurementOp<M>("getDataNormalized",
                                                          [](M& m, Bound&) {
                                                            // Counts per second of each bin.
                                                            auto& s = m.sink<CounterSink>();
                                                            std::vector<double> rates(s.rows() * s.columns());
                                                            const auto data = s.data();
                                                            for (std::size_t j = 0; j < rates.size(); ++j)
                                                              rates[j] = double(data[j]) * 1e12 / double(s.binwidth());
                                                            return floatRows(rates, s.rows(), s.columns());
                                                          }),
                                         measurementOp<M>("getIndex",
                                                          [](M& m, Bound&) {
                                                            auto& s = m.sink<CounterSink>();
                                                            return scaledIndex(s.binwidth(),
                                                                               static_cast<std::int64_t>(s.columns()));
                                                          }),
                                     });
            return table;
          }};
}

MeasurementClass countBetweenMarkersClass() {
  return {"CountBetweenMarkers",
          [](const Bound& b, const ArgumentReader& in) {
            return std::make_shared<CountBetweenMarkersSink>(
                in.channel(b[0], "click_channel"), in.channel(b[1], "begin_channel"),
                in.channel(b[2], "end_channel", true), in.integer(b[3], "n_values", 1, kMaxBins));
          },
          []() -> const M::Table& {
            static const M::Table table(M::baseOperations(),
                                        {
                                            sinkGetter("getData", &CountBetweenMarkersSink::counts),
                                            sinkGetter("getBinWidths", &CountBetweenMarkersSink::widths),
                                            sinkGetter("getIndex", &CountBetweenMarkersSink::index),
                                            sinkGetter("ready", &CountBetweenMarkersSink::ready),
                                        });
            return table;
          }};
}

// The library's class list takes this file's classes as the library loads.
const ClassRegistration countrateRegistered{countrateClass()};
const ClassRegistration counterRegistered{counterClass()};
const ClassRegistration countBetweenMarkersRegistered{countBetweenMarkersClass()};

}  // namespace

}  // namespace chronode::native
