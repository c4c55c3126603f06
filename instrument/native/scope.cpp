// Scope: the inputs of the listed channels as logic levels, captured for
// window_size ps after a tag on the trigger channel. Each listed channel is
// one trace of its input: a rising-edge tag makes the level HIGH, a
// falling-edge tag LOW. A capture starts every trace with the level known at
// the trigger (UNKNOWN before any edge) at time 0, then one event per edge,
// at most n_max_events per trace, with times relative to the trigger. The
// data are the last complete capture; the scope re-arms after each one, and
// is ready once n_traces captures are complete.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "block_scan.h"
#include "native_measurement.h"

namespace chronode::native {
namespace {

using M = NativeMeasurement;

struct Event {
  std::int64_t time;
  int state;
};

class ScopeSink : public TagSink {
 public:
  ScopeSink(std::vector<int> channels, int trigger, std::int64_t window, std::int64_t nTraces, std::int64_t maxEvents)
      : channels_(std::move(channels)),
        trigger_(trigger),
        window_(window),
        nTraces_(nTraces),
        maxEvents_(static_cast<std::size_t>(maxEvents)),
        capture_(channels_.size()),
        shown_(channels_.size()) {
    level_.fill(STATE_UNKNOWN);
    traceOfInput_.fill(-1);
    for (std::size_t k = 0; k < channels_.size(); ++k) {
      const int input = std::abs(channels_[k]);
      traceOfInput_[input] = static_cast<int>(k);
      watched_.add(input);
      watched_.add(-input);
    }
    watched_.add(trigger_);
  }

  Value data() const {
    Value traces = Value::array();
    for (const auto& trace : shown_) {
      Value events = Value::array();
      for (const auto& e : trace) events.push_back(Value{{"time", e.time}, {"state", e.state}});
      traces.push_back(std::move(events));
    }
    return traces;
  }
  std::int64_t windowSize() const { return window_; }
  bool ready() const { return captures_ >= nTraces_; }

 protected:
  void process(const TagBlock& b) override {
    // The shown inputs (both edges) and the trigger: other tags change
    // nothing but the time, and the block's end closes a capture as well.
    for (std::uint32_t i : selection_.select(b, watched_)) {
      const int c = b.channel(i);
      const std::int64_t t = b.time(i);
      if (capturing_ && t >= triggerTime_ + window_) finishCapture();
      const int input = std::abs(c);
      level_[input] = c > 0 ? STATE_HIGH : STATE_LOW;
      const int k = traceOfInput_[input];
      if (capturing_ && k >= 0 && capture_[k].size() < maxEvents_)
        capture_[k].push_back({t - triggerTime_, level_[input]});
      if (!capturing_ && c == trigger_) startCapture(t);
    }
    if (capturing_ && b.end >= triggerTime_ + window_) finishCapture();
  }
  void clearData() override {
    for (auto& trace : shown_) trace.clear();
    captures_ = 0;
  }
  void resetTiming() override {
    capturing_ = false;
    level_.fill(STATE_UNKNOWN);
  }

 private:
  void startCapture(std::int64_t t) {
    capturing_ = true;
    triggerTime_ = t;
    for (std::size_t k = 0; k < channels_.size(); ++k) {
      capture_[k].clear();
      if (maxEvents_ > 0) capture_[k].push_back({0, level_[std::abs(channels_[k])]});
    }
  }
  void finishCapture() {
    capturing_ = false;
    shown_.swap(capture_);
    ++captures_;
  }

  std::vector<int> channels_;
  int trigger_;
  std::int64_t window_, nTraces_;
  std::size_t maxEvents_;
  std::array<int, kInputs + 1> level_{};         // by input number
  std::array<int, kInputs + 1> traceOfInput_{};  // trace of each input, -1 for none
  std::vector<std::vector<Event>> capture_, shown_;
  bool capturing_ = false;
  std::int64_t triggerTime_ = 0;
  ChannelSet watched_;
  TagSelection selection_;
  std::int64_t captures_ = 0;
};

MeasurementClass scopeClass() {
  return {"Scope",
          [](const Bound& b, const ArgumentReader& in) {
            return std::make_shared<ScopeSink>(in.channels(b[0], "channels"), in.channel(b[1], "trigger"),
                                               in.integer(b[2], "window_size", 1, INT64_MAX / 2),
                                               in.integer(b[3], "n_traces", 1, INT32_MAX),
                                               in.integer(b[4], "n_max_events", 0, 1000000));
          },
          []() -> const M::Table& {
            static const M::Table table(M::baseOperations(), {
                                                                 sinkGetter("getData", &ScopeSink::data),
                                                                 sinkGetter("getWindowSize", &ScopeSink::windowSize),
                                                                 sinkGetter("ready", &ScopeSink::ready),
                                                             });
            return table;
          }};
}

// The library's class list takes this file's classes as the library loads.
const ClassRegistration scopeRegistered{scopeClass()};

}  // namespace

}  // namespace chronode::native
