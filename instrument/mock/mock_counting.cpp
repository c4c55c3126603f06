// Simulated measurements that read the simulated channels' tags (Countrate,
// Counter, CountBetweenMarkers) and the simulated logic analyser (Scope).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "errors.h"
#include "mock/mock_classes.h"
#include "mock/mock_random.h"

namespace chronode {
namespace {

using mock::channelList;
using mock::count;

// Works from the tags a channel still holds, not from a running count. Since getTags may add a tag
// whenever it is called, reading the rate is also what makes simulated clicks arrive.
class MockCountrate : public MockMeasurement {
  CHRONODE_OPERATIONS(MockCountrate)

 public:
  MockCountrate(std::shared_ptr<MockDevice> device, std::vector<int> channels)
      : MockMeasurement(std::move(device), "Countrate"), channels_(std::move(channels)) {}
  std::string className() const override { return "Countrate"; }

  // Counts per second of each channel since the initiation instant (since
  // the oldest tag the channel keeps, when that is younger).
  Value getData() override {
    if (!running_) return Value::array();
    return std::move(rates()).toValue();
  }
  // Counts the tags from the first one at or after initiated_ and divides by that tag's age, not
  // by the time since the start. With initiated_ at 100 s, tags at 99, 102 and 104 and the clock
  // at 110, first is 102, so 2 tags over 8 s give 0.25.
  NumericArray rates() {
    NumericArray out(ElementType::Float64, channels_.size());
    for (std::size_t k = 0; k < channels_.size(); ++k) {
      const std::deque<double>& tags = device().getChannelObject(channels_[k]).getTags();
      // Tags are appended in time order: the first one at or after the instant.
      auto first = std::lower_bound(tags.begin(), tags.end(), initiated_);
      if (first == tags.end()) continue;
      // The floor of one second keeps a tag that has only just arrived from dividing by almost
      // zero: one tag 0.01 s old gives 1 per second, not 100.
      double seconds = std::max(1.0, wallClockSeconds() - *first);
      out.setFloat(k, static_cast<double>(tags.end() - first) / seconds);
    }
    return out;
  }

 private:
  std::vector<int> channels_;
};

// Bins the tags by their age at each call; no counts are kept between calls.
class MockCounter : public MockMeasurement {
  CHRONODE_OPERATIONS(MockCounter)

 public:
  MockCounter(std::shared_ptr<MockDevice> device, std::vector<int> channels, long long binwidth, std::size_t n_values)
      : MockMeasurement(std::move(device), "Counter"),
        channels_(std::move(channels)),
        binwidth_(binwidth),
        n_values_(n_values) {}
  std::string className() const override { return "Counter"; }

  // One row of n_values counts per channel, oldest bin first; the bin being
  // filled (tags younger than one bin width) is left out.
  Value getData() override {
    NumericArray out(ElementType::Int64, channels_.size(), n_values_);
    for (std::size_t k = 0; k < channels_.size(); ++k) {
      const std::deque<double>& tags = device().getChannelObject(channels_[k]).getTags();
      // The clock is read after getTags, which may just have appended a tag with the current time;
      // read earlier, now could lie before that tag and make its age negative.
      double now = wallClockSeconds();
      // Only tags younger than n_values + 1 bins can land in a bin.
      double oldest = now - static_cast<double>(n_values_ + 1) * static_cast<double>(binwidth_) * 1e-12;
      for (auto it = std::lower_bound(tags.begin(), tags.end(), oldest); it != tags.end(); ++it) {
        // Tag times are in seconds and the bin width in picoseconds, hence 1e12. An age of 2.5 bin
        // widths gives floor 2, less 1 for the bin being filled, so bin 1; an age of 0.4 gives -1
        // and is skipped.
        double bin = std::floor((now - *it) * 1e12 / static_cast<double>(binwidth_)) - 1;
        if (bin < 0 || bin >= static_cast<double>(n_values_)) continue;
        // Bin 0 is the newest and goes to the end of the row: with n_values 10, bin 1 of the
        // second channel (k = 1) lands in slot 10 + 8 = 18.
        std::size_t slot = k * n_values_ + (n_values_ - 1 - static_cast<std::size_t>(bin));
        out.setInt(slot, out.view().intAt(slot) + 1);
      }
    }
    return std::move(out).toValue();
  }
  Value getIndex() { return mock::scaledIndex(binwidth_, n_values_); }
  Value status() { return nullptr; }

 private:
  std::vector<int> channels_;
  long long binwidth_;
  std::size_t n_values_;
};

// Makes up its traces on each call without reading the channels' tags; the channels matter only by
// how many there are.
class MockScope : public MockMeasurement {
  CHRONODE_OPERATIONS(MockScope)

 public:
  MockScope(std::shared_ptr<MockDevice> device, std::vector<int> channels, Value trigger, long long window_size,
            long long n_traces, long long n_max_events)
      : MockMeasurement(std::move(device), "LogicAnalyzer"),
        channels_(std::move(channels)),
        trigger_(std::move(trigger)),
        window_size_(window_size),
        n_traces_(n_traces),
        n_max_events_(n_max_events) {}
  std::string className() const override { return "Scope"; }

  // One list of Event records per channel: alternating states at steps of
  // window_size / m for a random m in 1 ... 1000.
  Value getData() override {
    FastRandom& random = mockFastRandom();
    Value traces = Value::array();
    for (std::size_t k = 0; k < channels_.size(); ++k) {
      Value events = Value::array();
      long long previous = random.uniformInt(1, 2);
      long long m = random.uniformInt(1, 1000);
      // Integer division rounds the step down so that events stay inside the window: a window of
      // 1000000 with m = 300 gives dt 3333, and the last step starts at 299 * 3333 = 996567.
      long long dt = window_size_ / m;
      long long counted = 0;
      for (long long j = 0; j < m; ++j) {
        long long level = random.uniformInt(1, 2);
        if (level != previous) {
          events.push_back(Value{{"time", j * dt}, {"state", level}});
          ++counted;
        }
        previous = level;
        if (counted == n_max_events_) break;
      }
      traces.push_back(std::move(events));
    }
    return traces;
  }
  long long getWindowSize() const { return window_size_; }
  bool ready() { return mockFastRandom().uniformInt(0, 1) == 1; }

 private:
  std::vector<int> channels_;
  Value trigger_;
  long long window_size_;
  long long n_traces_;
  long long n_max_events_;
};

// Moves forward only when getData is called: that call looks for a marker, reads the click rate
// and closes or updates the slot at step_. Polling ready() alone does not bring the end nearer.
class MockCountBetweenMarkers : public MockMeasurement {
  CHRONODE_OPERATIONS(MockCountBetweenMarkers)

 public:
  MockCountBetweenMarkers(std::shared_ptr<MockDevice> device, int click_channel, int begin_channel, int end_channel,
                          std::size_t n_values)
      : MockMeasurement(device, "CountBetweenMarkers"),
        begin_channel_(begin_channel),
        end_channel_(end_channel),
        data_(n_values, 0.0),
        rate_(device, {click_channel}) {}
  std::string className() const override { return "CountBetweenMarkers"; }

  // Each marker on the begin channel closes the slot in progress with the
  // click channel's rate; the measurement stops when n_values - 1 slots are
  // closed.
  Value getData() override {
    if (!running_) {
      trace("Trying to get data when the measurement was not started.");
      return NumericArray::floats(data_).toValue();
    }
    if (verbatim_) {
      std::string separator;
      for (int i = 0; i < 20; ++i) separator += "+-";
      trace(separator);
    }
    // Tested after running_, so an object without slots answers normally until it is started; from
    // here on data_[step_] needs at least one slot.
    if (data_.empty()) throw RuntimeError("CountBetweenMarkers has no slot for its data: n_values must be at least 1");
    const std::deque<double>& tags = device().getChannelObject(begin_channel_).getTags();
    auto marker = std::lower_bound(tags.begin(), tags.end(), initiated_);
    for (auto it = marker; it != tags.end() && verbatim_; ++it)
      trace("marker " + floatText(*it) + " initiated " + floatText(initiated_));
    // rates() is used instead of rate_'s getData, which answers an empty array while rate_ is not
    // running and would leave no element 0.
    double rate = rate_.rates().view().floatAt(0);
    // At most one slot closes per call, however many markers have come in: only the first is used.
    if (marker != tags.end()) {
      trace("A marker was found: the slot is closed");
      markers_.push_back(*marker);
      data_[step_] = rate;
      ++step_;
      rate_.clear();
      // With n_values 4 the third marker brings step_ to 3, and 3 + 1 >= 4 stops the measurement
      // with data_[3] not yet written.
      if (step_ + 1 >= data_.size()) {
        stop();
      } else {
        // Moving the instant to now keeps the marker just used, and others that came before now,
        // from closing the next slot.
        initiated_ = wallClockSeconds();
      }
    } else {
      trace("No marker yet: the slot in progress is updated");
      data_[step_] = rate;
    }
    return NumericArray::floats(data_).toValue();
  }
  Value getDataBlocking() { return getData(); }
  Value getIndex() { return mock::scaledIndex(1, data_.size()); }
  Value getBinWidths() const { return markers_; }
  // Ready once every slot that markers fill is filled.
  bool ready() const { return !data_.empty() && step_ + 1 >= data_.size(); }
  Value status() { return nullptr; }
  // Holds the calling thread for half a second per round, so 10 rounds take about 5 s. verbatim_
  // stays on afterwards, and rounds after the measurement has stopped only trace and leave the
  // data unchanged.
  void simulate(long long times) {
    verbatim_ = true;
    start();
    for (long long i = 0; i < times; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      getData();
    }
  }

 private:
  int begin_channel_;
  int end_channel_;
  std::vector<double> data_;
  std::size_t step_ = 0;
  MockCountrate rate_;
  std::vector<double> markers_;
};

// The shared part of the four classes' tables.
template <class T>
OperationTable<T> withBase(std::initializer_list<Operation<T>> ops) {
  return OperationTable<T>(MockMeasurement::baseOperations(), ops);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid; the same holds for the other three classes.
const OperationTable<MockCountrate>& MockCountrate::operations() {
  static const auto table = withBase<MockCountrate>({measurementOp<MockCountrate>("getData", &MockCountrate::getData)});
  return table;
}

const OperationTable<MockCounter>& MockCounter::operations() {
  using M = MockCounter;
  static const auto table =
      withBase<M>({measurementOp<M>("getData", &M::getData), measurementOp<M>("getIndex", &M::getIndex),
                   measurementOp<M>("getDuration", &M::getDuration), measurementOp<M>("status", &M::status)});
  return table;
}

const OperationTable<MockScope>& MockScope::operations() {
  using M = MockScope;
  static const auto table =
      withBase<M>({measurementOp<M>("getData", &M::getData), measurementOp<M>("getDuration", &M::getDuration),
                   measurementOp<M>("getWindowSize", &M::getWindowSize), measurementOp<M>("ready", &M::ready)});
  return table;
}

const OperationTable<MockCountBetweenMarkers>& MockCountBetweenMarkers::operations() {
  using M = MockCountBetweenMarkers;
  static const auto table = withBase<M>({
      measurementOp<M>("getData", &M::getData),
      measurementOp<M>("getIndex", &M::getIndex),
      measurementOp<M>("getBinWidths", &M::getBinWidths),
      measurementOp<M>("getDuration", &M::getDuration),
      measurementOp<M>("simulate", &M::simulate),
      measurementOp<M>("getDataBlocking", &M::getDataBlocking),
      measurementOp<M>("ready", &M::ready),
      measurementOp<M>("status", &M::status),
  });
  return table;
}

// Each maker reads b by position, in the parameter order of measurement_signatures.h; a parameter
// added or moved there needs the same change here. Storing by name replaces a maker already
// registered under it.
void addCountingClasses(MockClassTable& table) {
  table["Countrate"] = {[](std::shared_ptr<MockDevice> d, const Bound& b) {
    return std::make_shared<MockCountrate>(d, channelList(b[0], "Countrate", "channels"));
  }};
  table["Counter"] = {[](std::shared_ptr<MockDevice> d, const Bound& b) {
    return std::make_shared<MockCounter>(d, channelList(b[0], "Counter", "channels"),
                                         ArgFrom<long long>::get(b[1], "Counter", "binwidth"),
                                         count(b[2], "Counter", "n_values", 1));
  }};
  table["Scope"] = {[](std::shared_ptr<MockDevice> d, const Bound& b) {
    return std::make_shared<MockScope>(
        d, channelList(b[0], "Scope", "channels"), b[1], ArgFrom<long long>::get(b[2], "Scope", "window_size"),
        ArgFrom<long long>::get(b[3], "Scope", "n_traces"), ArgFrom<long long>::get(b[4], "Scope", "n_max_events"));
  }};
  table["CountBetweenMarkers"] = {[](std::shared_ptr<MockDevice> d, const Bound& b) {
    const char* cls = "CountBetweenMarkers";
    return std::make_shared<MockCountBetweenMarkers>(
        d, ArgFrom<int>::get(b[0], cls, "click_channel"), ArgFrom<int>::get(b[1], cls, "begin_channel"),
        ArgFrom<int>::get(b[2], cls, "end_channel"), count(b[3], cls, "n_values", 0));
  }};
}

}  // namespace chronode
