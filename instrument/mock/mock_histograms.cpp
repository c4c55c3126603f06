// Simulated histogram-like measurements. Their data are random draws; only
// their shapes and indexes follow the constructor values.
#include <cmath>

#include "errors.h"
#include "mock/mock_classes.h"
#include "mock/mock_random.h"

namespace chronode {
namespace {

using mock::count;

// Reads bound value i as a 64-bit integer, with the class and parameter names passed along for
// ArgFrom. The factories below also call it for the check alone and drop the result.
long long integer(const Bound& b, std::size_t i, const char* cls, const char* param) {
  return ArgFrom<long long>::get(b[i], cls, param);
}

// Keeps only n_bins_ of its constructor values. That sets the length of the index, while the data
// are the base class's draws.
class MockTimeDifferences : public MockMeasurement {
  CHRONODE_OPERATIONS(MockTimeDifferences)

 public:
  MockTimeDifferences(std::shared_ptr<MockDevice> device, std::size_t n_bins)
      : MockMeasurement(std::move(device), "TimeDifferences"), n_bins_(n_bins) {}
  std::string className() const override { return "TimeDifferences"; }
  // 0 ... n_bins - 1, not scaled by the bin width.
  Value getIndex() { return mock::scaledIndex(1, n_bins_); }
  // The simulation has no counts to stop at.
  void setMaxCounts(long long) {}
  // Data reads while running: the histograms the simulation has "filled".
  long long getCounts() const { return counts_; }
  // The count goes up before the base class draws the data. A stopped measurement skips the count
  // and gets the base class's empty array, so reads of a stopped one leave counts_ as it was.
  Value getData() override {
    if (running_) ++counts_;
    return MockMeasurement::getData();
  }
  bool ready() const { return true; }
  Value status() { return nullptr; }

 private:
  std::size_t n_bins_;
  // Raised only by getData. clear() in the base class restarts the clock and leaves this count
  // alone.
  long long counts_ = 0;
};

// Unlike the base class's data, these bins persist between reads: each getData adds to
// accumulated_ and returns the new totals, whether or not the measurement is running.
class MockHistogram : public MockMeasurement {
  CHRONODE_OPERATIONS(MockHistogram)

 public:
  MockHistogram(std::shared_ptr<MockDevice> device, long long binwidth, std::size_t n_bins)
      : MockMeasurement(std::move(device), "Histogram"), binwidth_(binwidth), accumulated_(n_bins, 0.0) {}
  std::string className() const override { return "Histogram"; }

  // Every bin grows by the size of a normal draw; nothing resets them.
  Value getData() override {
    FastRandom& random = mockFastRandom();
    // The step scales with the whole span of the histogram. A binwidth of 100 with 50 bins gives
    // 100 * 50 / 10 = 500, so a bin gains about 400 per read on average, the mean size of a normal
    // draw being about 0.8 standard deviations.
    const double sd = static_cast<double>(binwidth_) * static_cast<double>(accumulated_.size()) / 10;
    NumericArray out(ElementType::Float64, accumulated_.size());
    for (std::size_t i = 0; i < accumulated_.size(); ++i) {
      // The absolute value keeps a bin from ever shrinking, as a real histogram's counts would
      // not. It also makes the sign of binwidth_ irrelevant here, though not in getIndex.
      accumulated_[i] += std::fabs(sd * random.standardNormal());
      out.setFloat(i, accumulated_[i]);
    }
    return std::move(out).toValue();
  }
  Value getIndex() { return mock::scaledIndex(binwidth_, accumulated_.size()); }

 private:
  long long binwidth_;
  // One running total per bin. Its size is the only record of n_bins, and getData and getIndex
  // both take their length from it, so the two match.
  std::vector<double> accumulated_;
};

// Holds no data between reads. Both data methods draw anew at every call and ignore the running
// flag, so the normalized values are not computed from those getData returned.
class MockCorrelation : public MockMeasurement {
  CHRONODE_OPERATIONS(MockCorrelation)

 public:
  MockCorrelation(std::shared_ptr<MockDevice> device, long long binwidth, std::size_t n_bins)
      : MockMeasurement(std::move(device), "Correlation"), binwidth_(binwidth), n_bins_(n_bins) {}
  std::string className() const override { return "Correlation"; }

  // Fresh normal draws around 34 (they may be negative).
  Value getData() override {
    FastRandom& random = mockFastRandom();
    NumericArray out(ElementType::Float64, n_bins_);
    for (std::size_t i = 0; i < n_bins_; ++i) out.setFloat(i, random.normal(34, 10));
    return std::move(out).toValue();
  }
  Value getDataNormalized() {
    FastRandom& random = mockFastRandom();
    NumericArray out(ElementType::Int64, n_bins_);
    // Whole numbers, hence the Int64 array where getData fills a Float64 one.
    for (std::size_t i = 0; i < n_bins_; ++i) out.setInt(i, random.uniformInt(1, 9));
    return std::move(out).toValue();
  }
  Value getIndex() { return mock::scaledIndex(binwidth_, n_bins_); }

 private:
  long long binwidth_;
  std::size_t n_bins_;
};

// Adds only an index to the base class. getData is inherited as it stands, so n_bins_ and
// binwidth_ shape nothing but getIndex.
class MockFlim : public MockMeasurement {
  CHRONODE_OPERATIONS(MockFlim)

 public:
  MockFlim(std::shared_ptr<MockDevice> device, long long binwidth, std::size_t n_bins)
      : MockMeasurement(std::move(device), "Flim"), binwidth_(binwidth), n_bins_(n_bins) {}
  std::string className() const override { return "Flim"; }
  Value getIndex() { return mock::scaledIndex(binwidth_, n_bins_); }

 private:
  long long binwidth_;
  std::size_t n_bins_;
};

// Has no index and keeps neither channels nor binwidth. Its one piece of state beyond the base
// class is the count of reads.
class MockStartStop : public MockMeasurement {
  CHRONODE_OPERATIONS(MockStartStop)

 public:
  explicit MockStartStop(std::shared_ptr<MockDevice> device) : MockMeasurement(std::move(device), "StartStop") {}
  std::string className() const override { return "StartStop"; }
  // Data reads while running: the start-stop pairs the simulation has "seen".
  long long getCounts() const { return counts_; }
  // Same rule as in MockTimeDifferences: only a read that finds the measurement running counts,
  // and the draws come from the base class.
  Value getData() override {
    if (running_) ++counts_;
    return MockMeasurement::getData();
  }
  Value status() { return nullptr; }

 private:
  long long counts_ = 0;
};

// Histogram over logarithmic bins: edges from 10^exp_start to 10^exp_stop
// seconds, given in picoseconds.
class MockHistogramLogBins : public MockMeasurement {
  CHRONODE_OPERATIONS(MockHistogramLogBins)

 public:
  MockHistogramLogBins(std::shared_ptr<MockDevice> device, double exp_start, double exp_stop,
                       std::size_t n_bins_per_decade)
      : MockMeasurement(std::move(device), "HistogramLogBins") {
    // Written as a negated comparison so that NaN is refused too, since every comparison with NaN
    // is false. An infinite exponent fails one of the two tests, so the span used below is finite,
    // above 0 and at most 24.
    if (!(exp_stop > exp_start) || exp_stop - exp_start > 24)
      throw RuntimeError("HistogramLogBins(): exp_stop must be above exp_start by at most 24 decades");
    // Rounds to the nearest whole number of bins, halves upward: -12 to -9 at 10 per decade gives
    // 30, and half a decade at 3 per decade gives 1.5, hence 2.
    auto n = static_cast<std::size_t>(std::llround((exp_stop - exp_start) * static_cast<double>(n_bins_per_decade)));
    // A narrow span can round to no bins at all: 0.1 decade at 3 per decade is 0.3, hence 0.
    // Refusing it here keeps the division by n below from dividing by zero.
    if (n < 1 || n > 10000000) throw RuntimeError("HistogramLogBins(): the bins must number 1 to 10000000");
    // The loop includes k = n because n bins need n + 1 edges. From -12 to -10 at 1 per decade, n
    // is 2 and the edges are 1, 10 and 100 ps.
    for (std::size_t k = 0; k <= n; ++k)
      edges_.push_back(std::pow(10.0, exp_start + (exp_stop - exp_start) * static_cast<double>(k) / double(n)) * 1e12);
    counts_.assign(n, 0);
  }
  std::string className() const override { return "HistogramLogBins"; }

  // Each of the three data reads accumulates first, running or not. A call to getDataNormalizedG2
  // after getData therefore describes later counts than the array just returned.
  Value getData() override {
    accumulate();
    return NumericArray::ints(counts_).toValue();
  }
  Value getBinEdges() { return NumericArray::floats(edges_).toValue(); }
  // Counts divided by each bin's width in picoseconds.
  Value getDataNormalizedCountsPerPs() {
    accumulate();
    return NumericArray::floats(perPs()).toValue();
  }
  // Counts per picosecond relative to their mean: 1 for an uncorrelated signal.
  Value getDataNormalizedG2() {
    accumulate();
    // A plain average over the bins, not weighted by their widths. Rates of 2, 4 and 6 have the
    // mean 4 and become 0.5, 1 and 1.5.
    std::vector<double> g = perPs();
    double mean = 0;
    for (double v : g) mean += v / static_cast<double>(g.size());
    // The mean is 0 while every count is still 0. The result is then all zeros instead of a
    // division by zero.
    for (double& v : g) v = mean > 0 ? v / mean : 0;
    return NumericArray::floats(g).toValue();
  }

 private:
  // Every bin draws from the same range whatever its width, so the wide bins at the upper end tend
  // to show far lower rates per picosecond.
  void accumulate() {
    FastRandom& random = mockFastRandom();
    for (auto& c : counts_) c += random.uniformInt(0, 9);
  }
  // Relies on edges_ being one longer than counts_, which the constructor sets up. A count of 9 in
  // the bin from 1 to 10 ps gives 9 / 9 = 1.
  std::vector<double> perPs() const {
    std::vector<double> out(counts_.size());
    for (std::size_t i = 0; i < counts_.size(); ++i)
      out[i] = static_cast<double>(counts_[i]) / (edges_[i + 1] - edges_[i]);
    return out;
  }
  std::vector<double> edges_;
  std::vector<std::int64_t> counts_;
};

// Refused before anything is allocated.
std::size_t checkedCells(std::size_t n_bins_1, std::size_t n_bins_2) {
  // The factory passes sizes that count() has capped at 100000000 each, so the product is at most
  // 10^16 and fits a 64-bit size_t. A new caller must cap them as well, or the product could wrap
  // and pass this test.
  if (n_bins_1 * n_bins_2 > 100000000) throw RuntimeError("Histogram2D(): n_bins_1 * n_bins_2 is above 100000000");
  return n_bins_1 * n_bins_2;
}

// Keeps one running count per cell in a flat vector. Reads add to it whether or not the
// measurement is running, and clear() does not reset it.
class MockHistogram2D : public MockMeasurement {
  CHRONODE_OPERATIONS(MockHistogram2D)

 public:
  MockHistogram2D(std::shared_ptr<MockDevice> device, long long binwidth_1, long long binwidth_2, std::size_t n_bins_1,
                  std::size_t n_bins_2)
      : MockMeasurement(std::move(device), "Histogram2D"),
        binwidth_1_(binwidth_1),
        binwidth_2_(binwidth_2),
        n_bins_1_(n_bins_1),
        n_bins_2_(n_bins_2),
        counts_(checkedCells(n_bins_1, n_bins_2), 0) {}
  std::string className() const override { return "Histogram2D"; }

  // n_bins_1 rows of n_bins_2 counts.
  Value getData() override {
    FastRandom& random = mockFastRandom();
    NumericArray out(ElementType::Int64, n_bins_1_, n_bins_2_);
    // The counts and the output share one flat cell index, so 3 by 4 bins are cells 0 to 11.
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      counts_[i] += random.uniformInt(0, 3);
      out.setInt(i, counts_[i]);
    }
    return std::move(out).toValue();
  }
  Value getIndex_1() { return mock::scaledIndex(binwidth_1_, n_bins_1_); }
  Value getIndex_2() { return mock::scaledIndex(binwidth_2_, n_bins_2_); }
  // Both axes: [index_1, index_2].
  Value getIndex() { return Value::array({getIndex_1(), getIndex_2()}); }

 private:
  long long binwidth_1_, binwidth_2_;
  std::size_t n_bins_1_, n_bins_2_;
  std::vector<std::int64_t> counts_;
};

// Joins a class's own operations to those all simulated measurements share. getData is virtual, so
// the shared entry also reaches a class's override.
template <class T>
OperationTable<T> withBase(std::initializer_list<Operation<T>> ops) {
  return OperationTable<T>(MockMeasurement::baseOperations(), ops);
}

}  // namespace

// The table is a function-local static: built once at the first call, and the returned reference
// stays valid from then on. getDuration is listed here because the shared table does not carry it.
const OperationTable<MockTimeDifferences>& MockTimeDifferences::operations() {
  using M = MockTimeDifferences;
  static const auto table =
      withBase<M>({measurementOp<M>("getData", &M::getData), measurementOp<M>("getIndex", &M::getIndex),
                   measurementOp<M>("getDuration", &M::getDuration), measurementOp<M>("setMaxCounts", &M::setMaxCounts),
                   measurementOp<M>("getCounts", &M::getCounts), measurementOp<M>("ready", &M::ready),
                   measurementOp<M>("status", &M::status)});
  return table;
}

const OperationTable<MockHistogram>& MockHistogram::operations() {
  using M = MockHistogram;
  static const auto table =
      withBase<M>({measurementOp<M>("getData", &M::getData), measurementOp<M>("getIndex", &M::getIndex)});
  return table;
}

const OperationTable<MockCorrelation>& MockCorrelation::operations() {
  using M = MockCorrelation;
  static const auto table = withBase<M>({measurementOp<M>("getData", &M::getData),
                                         measurementOp<M>("getDataNormalized", &M::getDataNormalized),
                                         measurementOp<M>("getIndex", &M::getIndex)});
  return table;
}

// getData is reached through the shared table, as the class has no override of its own.
const OperationTable<MockFlim>& MockFlim::operations() {
  static const auto table = withBase<MockFlim>({measurementOp<MockFlim>("getIndex", &MockFlim::getIndex)});
  return table;
}

const OperationTable<MockStartStop>& MockStartStop::operations() {
  using M = MockStartStop;
  static const auto table =
      withBase<M>({measurementOp<M>("getData", &M::getData), measurementOp<M>("getDuration", &M::getDuration),
                   measurementOp<M>("getCounts", &M::getCounts), measurementOp<M>("status", &M::status)});
  return table;
}

// There is no getIndex, because the bins are not evenly spaced. Callers read getBinEdges instead,
// which holds one value more than the data.
const OperationTable<MockHistogramLogBins>& MockHistogramLogBins::operations() {
  using M = MockHistogramLogBins;
  static const auto table =
      withBase<M>({measurementOp<M>("getData", &M::getData), measurementOp<M>("getBinEdges", &M::getBinEdges),
                   measurementOp<M>("getDataNormalizedCountsPerPs", &M::getDataNormalizedCountsPerPs),
                   measurementOp<M>("getDataNormalizedG2", &M::getDataNormalizedG2)});
  return table;
}

const OperationTable<MockHistogram2D>& MockHistogram2D::operations() {
  using M = MockHistogram2D;
  static const auto table =
      withBase<M>({measurementOp<M>("getData", &M::getData), measurementOp<M>("getIndex", &M::getIndex),
                   measurementOp<M>("getIndex_1", &M::getIndex_1), measurementOp<M>("getIndex_2", &M::getIndex_2)});
  return table;
}

// Registers one factory per class name. The factories read the bound values by position, so their
// indexes must follow the order of each class's parameter list; a parameter inserted there shifts
// the indexes here.
void addHistogramClasses(MockClassTable& table) {
  // Channel arguments are stored, never read: checked for their kind only.
  auto channel = [](const Bound& b, std::size_t i, const char* cls, const char* param) {
    ArgFrom<int>::get(b[i], cls, param);
  };
  table["TimeDifferences"] = {[channel](std::shared_ptr<MockDevice> d, const Bound& b) {
    const char* cls = "TimeDifferences";
    for (std::size_t i = 0; i < 4; ++i) channel(b, i, cls, "channel");
    // Checked and then dropped, like n_histograms below, since this class's index is not scaled.
    integer(b, 4, cls, "binwidth");
    integer(b, 6, cls, "n_histograms");
    // A minimum of 0 lets n_bins be 0, which gives an empty index.
    return std::make_shared<MockTimeDifferences>(d, count(b[5], cls, "n_bins", 0));
  }};
  table["Histogram"] = {[channel](std::shared_ptr<MockDevice> d, const Bound& b) {
    const char* cls = "Histogram";
    channel(b, 0, cls, "click_channel");
    channel(b, 1, cls, "start_channel");
    return std::make_shared<MockHistogram>(d, integer(b, 2, cls, "binwidth"), count(b[3], cls, "n_bins", 0));
  }};
  table["Correlation"] = {[channel](std::shared_ptr<MockDevice> d, const Bound& b) {
    const char* cls = "Correlation";
    channel(b, 0, cls, "channel_1");
    channel(b, 1, cls, "channel_2");
    return std::make_shared<MockCorrelation>(d, integer(b, 2, cls, "binwidth"), count(b[3], cls, "n_bins", 0));
  }};
  table["Flim"] = {[channel](std::shared_ptr<MockDevice> d, const Bound& b) {
    const char* cls = "Flim";
    for (std::size_t i = 0; i < 3; ++i) channel(b, i, cls, "channel");
    integer(b, 5, cls, "n_histograms");
    return std::make_shared<MockFlim>(d, integer(b, 3, cls, "binwidth"), count(b[4], cls, "n_bins", 0));
  }};
  table["StartStop"] = {[channel](std::shared_ptr<MockDevice> d, const Bound& b) {
    channel(b, 0, "StartStop", "click_channel");
    channel(b, 1, "StartStop", "start_channel");
    integer(b, 2, "StartStop", "binwidth");
    return std::make_shared<MockStartStop>(d);
  }};
  table["HistogramLogBins"] = {[channel](std::shared_ptr<MockDevice> d, const Bound& b) {
    const char* cls = "HistogramLogBins";
    channel(b, 0, cls, "click_channel");
    channel(b, 1, cls, "start_channel");
    // C++ leaves the order in which these arguments are evaluated open, so with several bad values
    // it is not fixed which one is reported.
    return std::make_shared<MockHistogramLogBins>(d, ArgFrom<double>::get(b[2], cls, "exp_start"),
                                                  ArgFrom<double>::get(b[3], cls, "exp_stop"),
                                                  count(b[4], cls, "n_bins_per_decade", 1));
  }};
  table["Histogram2D"] = {[channel](std::shared_ptr<MockDevice> d, const Bound& b) {
    const char* cls = "Histogram2D";
    for (std::size_t i = 0; i < 3; ++i) channel(b, i, cls, "channel");
    // Two limits apply: count() bounds each axis, and the constructor bounds the product. 20000 by
    // 20000 passes the first and fails the second, while 10000 by 10000 is just accepted.
    return std::make_shared<MockHistogram2D>(d, integer(b, 3, cls, "binwidth_1"), integer(b, 4, cls, "binwidth_2"),
                                             count(b[5], cls, "n_bins_1", 1), count(b[6], cls, "n_bins_2", 1));
  }};
}

}  // namespace chronode
