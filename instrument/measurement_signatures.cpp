// The declarations of the eleven measurement classes.
#include "measurement_signatures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "chronode.h"

namespace chronode {
namespace {

using T = ValueType;
// Ceiling for bin counts: results that would overflow stop here instead of wrapping to a negative
// number.
constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
constexpr unsigned kBoth = kBothLibraries;

// A count as the constructor reads it: a whole number (1000.0 included),
// not negative; nothing for anything else.
std::optional<std::int64_t> countOf(const Value& v) {
  // Tested before the signed case because is_number_integer() also holds for unsigned values. The
  // clamp comes before the cast, so 2^63 or more gives kMost, not a negative count.
  if (v.is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), kMost));
  if (v.is_number_integer()) {
    if (v.get<std::int64_t>() < 0) return std::nullopt;
    return v.get<std::int64_t>();
  }
  if (!v.is_number_float()) return std::nullopt;
  double d = v.get<double>();
  // Refuses NaN, infinity, negatives and fractions: 1000.0 passes, 1000.5 gives nothing.
  if (!std::isfinite(d) || d < 0 || d != std::floor(d)) return std::nullopt;
  // Casting a double beyond the int64 range is undefined. 9.2e18 lies just under 2^63 (about
  // 9.223e18), so anything from there up becomes kMost before the cast is reached.
  return d >= 9.2e18 ? kMost : static_cast<std::int64_t>(d);
}

// Product that saturates at kMost. It divides to test for overflow before multiplying, and checks
// b first to avoid dividing by zero. The test holds for non-negative values, which countOf() and
// channelCount() supply.
std::int64_t times(std::int64_t a, std::int64_t b) { return b != 0 && a > kMost / b ? kMost : a * b; }
// An unreadable value counts as 0, so a product that includes it is 0 too. The index i must lie
// within the class's parameter list.
std::int64_t at(const Bound& b, std::size_t i) { return countOf(b[i]).value_or(0); }
// A channel list counts its channels; a single channel counts one.
std::int64_t channelCount(const Value& v) { return v.is_array() ? static_cast<std::int64_t>(v.size()) : 1; }

// The empty fourth field means the parameter has no default; optionalChannel() fills that field
// with CHANNEL_UNUSED instead.
ParamDecl channel(std::string name) { return {std::move(name), T::Channel, "", {}, {}}; }
ParamDecl optionalChannel(std::string name) { return {std::move(name), T::Channel, "", CHANNEL_UNUSED, {}}; }
ParamDecl channels(std::string name) { return {std::move(name), T::Channels, "", {}, {}}; }
ParamDecl picoseconds(std::string name, std::optional<Value> defaultValue = {}) {
  return {std::move(name), T::Int, "ps", std::move(defaultValue), {}};
}
ParamDecl count(std::string name, std::optional<Value> defaultValue = {}) {
  return {std::move(name), T::Count, "", std::move(defaultValue), {}};
}

// Bins of HistogramLogBins: the decades between exp_start (b[2]) and exp_stop (b[3]) times the
// bins per decade (b[4]). From -12 to -6 with 10 per decade gives 6 * 10 = 60. A stop at or below
// the start gives 0.
std::int64_t logBins(const Bound& b) {
  const Value &from = b[2], &to = b[3];
  if (!from.is_number() || !to.is_number()) return 0;
  // Rounded because exponents such as 0.1 are inexact in binary, and a cast alone would cut 59.999
  // down to 59.
  double bins = std::round((to.get<double>() - from.get<double>()) * double(at(b, 4)));
  if (!std::isfinite(bins) || bins <= 0) return 0;
  return bins >= 9.2e18 ? kMost : static_cast<std::int64_t>(bins);
}

// Each row gives name, constructor parameters, facts, options, operations and the bins function,
// in the field order of MeasurementClassDecl. The bins functions read parameters by position, so
// inserting or moving a parameter means changing their indices. For Counter with channels [1, 2]
// and n_values 10, b[0] counts 2 and b[2] is 10, giving 20. The row order becomes the catalogue
// order.
std::vector<MeasurementClassDecl> declarations() {
  const ClassFacts plain;
  const ClassFacts logY{Normalization::None, true, false, DataForm::Plain};
  return {
      {"Countrate",
       {channels("channels")},
       plain,
       {"running", "name", "comments"},
       {{"getCountsTotal", kNative}},
       [](const Bound& b) { return channelCount(b[0]); }},
      {"Counter",
       {channels("channels"), picoseconds("binwidth", 1000), count("n_values", 1)},
       {Normalization::Flag, true, false, DataForm::Plain},
       {"index", "ifDataNormalized", "hasLogYAxis", "name", "comments", "running"},
       {{"getIndex", kBoth}, {"getDataNormalized", kNative}, {"getDuration", kSimulated}, {"status", kSimulated}},
       [](const Bound& b) { return times(channelCount(b[0]), at(b, 2)); }},
      {"CountBetweenMarkers",
       {channel("click_channel"), channel("begin_channel"), optionalChannel("end_channel"), count("n_values", 1000)},
       logY,
       {"ready", "hasLogYAxis", "name", "comments", "index", "ready", "running"},
       {{"getIndex", kBoth},
        {"getBinWidths", kBoth},
        {"ready", kBoth},
        {"getDuration", kSimulated},
        {"simulate", kSimulated},
        {"getDataBlocking", kSimulated},
        {"status", kSimulated}},
       [](const Bound& b) { return at(b, 3); }},
      {"TimeDifferences",
       {channel("click_channel"), optionalChannel("start_channel"), optionalChannel("next_channel"),
        optionalChannel("sync_channel"), picoseconds("binwidth", 1000), count("n_bins", 1000),
        count("n_histograms", 1)},
       plain,
       {"index", "name", "comments", "counts", "ready", "running"},
       {{"getIndex", kBoth},
        {"getCounts", kBoth},
        {"setMaxCounts", kBoth},
        {"ready", kBoth},
        {"getHistogramIndex", kNative},
        {"getDuration", kSimulated},
        {"status", kSimulated}},
       [](const Bound& b) { return times(at(b, 5), at(b, 6)); }},
      {"Histogram",
       {channel("click_channel"), optionalChannel("start_channel"), picoseconds("binwidth", 1000),
        count("n_bins", 1000)},
       logY,
       {"index", "hasLogYAxis", "name", "comments", "running"},
       {{"getIndex", kBoth}},
       [](const Bound& b) { return at(b, 3); }},
      {"Correlation",
       {channel("channel_1"), optionalChannel("channel_2"), picoseconds("binwidth", 1000), count("n_bins", 1000)},
       {Normalization::Flag, true, false, DataForm::ErrorBarsWhenNormalized},
       {"index", "ifDataNormalized", "hasLogYAxis", "name", "comments", "running"},
       {{"getIndex", kBoth}, {"getDataNormalized", kBoth}},
       [](const Bound& b) { return at(b, 3); }},
      {"Flim",
       {channel("click_channel"), channel("start_channel"), channel("next_channel"), picoseconds("binwidth", 1000),
        count("n_bins", 1000), count("n_histograms", 1)},
       plain,
       {"index", "name", "comments", "running"},
       {{"getIndex", kBoth}, {"getFramesAcquired", kNative}, {"getPixelIndex", kNative}},
       [](const Bound& b) { return times(at(b, 4), at(b, 5)); }},
      {"StartStop",
       {channel("click_channel"), optionalChannel("start_channel"), picoseconds("binwidth", 1000)},
       plain,
       {"counts", "name", "comments", "running"},
       {{"getCounts", kBoth}, {"getDuration", kSimulated}, {"status", kSimulated}},
       [](const Bound&) { return std::int64_t{0}; }},
      {"Scope",
       {channels("channels"), channel("trigger"), picoseconds("window_size", 1000000000), count("n_traces", 1),
        count("n_max_events", 1000)},
       {Normalization::None, false, true, DataForm::ScopeTraces},
       {"toggleStacking", "name", "comments", "ready", "running"},
       {{"getWindowSize", kBoth}, {"ready", kBoth}, {"getDuration", kSimulated}},
       [](const Bound& b) { return times(channelCount(b[0]), at(b, 4)); }},
      {"HistogramLogBins",
       {channel("click_channel"),
        channel("start_channel"),
        {"exp_start", T::Float, "log10 s", {}, {}},
        {"exp_stop", T::Float, "log10 s", {}, {}},
        count("n_bins_per_decade")},
       {Normalization::Mode, true, false, DataForm::Plain},
       {"binEdges", "ifDataNormalizedCountsPerPs", "ifDataNormalizedG2", "hasLogYAxis", "name", "comments", "running"},
       {{"getBinEdges", kBoth}, {"getDataNormalizedCountsPerPs", kBoth}, {"getDataNormalizedG2", kBoth}},
       logBins},
      {"Histogram2D",
       {channel("start_channel"), channel("stop_channel_1"), channel("stop_channel_2"), picoseconds("binwidth_1"),
        picoseconds("binwidth_2"), count("n_bins_1"), count("n_bins_2")},
       plain,
       {"index", "index_1", "index_2", "name", "comments", "running"},
       {{"getIndex", kBoth}, {"getIndex_1", kBoth}, {"getIndex_2", kBoth}},
       [](const Bound& b) { return times(at(b, 5), at(b, 6)); }},
  };
}

}  // namespace

// Borrows OperationDecl's conversion by wrapping the class's name and parameters in a temporary
// declaration, so constructors and operations describe their parameters the same way.
std::vector<Param> MeasurementClassDecl::bindingParams() const {
  return OperationDecl{name, params, ValueType::None, 0}.bindingParams();
}

// Starts from a copy of the common names, then adds the class's own in declared order. One is kept
// when its mask shares a bit with implementer, so a single entry can serve several libraries.
std::vector<std::string> MeasurementClassDecl::operationsOf(unsigned implementer) const {
  std::vector<std::string> out = commonOperations();
  for (const auto& o : operations)
    if (o.implementers & implementer) out.push_back(o.name);
  return out;
}

const std::vector<std::string>& commonOperations() {
  static const std::vector<std::string> names = {
      "start", "stop", "clear", "isRunning", "getData", "startFor", "getCaptureDuration"};
  return names;
}

// Built on first use and unchanged afterwards, so pointers into it from measurementClass() stay
// valid until static destruction.
const std::vector<MeasurementClassDecl>& measurementClasses() {
  static const std::vector<MeasurementClassDecl> classes = declarations();
  return classes;
}

const MeasurementClassDecl* measurementClass(const std::string& className) {
  for (const auto& c : measurementClasses())
    if (c.name == className) return &c;
  return nullptr;
}

// An unknown name gets the defaults: no normalisation, no log axis, no stacking, plain data.
ClassFacts classFacts(const std::string& className) {
  const MeasurementClassDecl* c = measurementClass(className);
  return c ? c->facts : ClassFacts{};
}

// Converts every class's parameters once. params[i] belongs to classes[i], as both follow
// measurementClasses(). The returned pointer refers to the static list, so the caller must not
// free it.
const std::vector<Param>* measurementParameters(const std::string& className) {
  static const std::vector<std::vector<Param>> params = [] {
    std::vector<std::vector<Param>> out;
    for (const auto& c : measurementClasses()) out.push_back(c.bindingParams());
    return out;
  }();
  const auto& classes = measurementClasses();
  for (std::size_t i = 0; i < classes.size(); ++i)
    if (classes[i].name == className) return &params[i];
  return nullptr;
}

std::int64_t requestedBins(const std::string& className, const Args& args, const Value& kwargs) {
  const MeasurementClassDecl* c = measurementClass(className);
  if (!c) return 0;
  Bound b;
  try {
    // The parameter pointer cannot be null here, because the class was just found in the same
    // list. Only an Error from binding becomes 0; any other exception reaches the caller.
    b = bindArguments(className, *measurementParameters(className), false, args, kwargs);
  } catch (const Error&) {
    return 0;
  }
  return c->bins(b);
}

}  // namespace chronode
