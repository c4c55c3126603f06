// Constructor parameters and requested bins of the measurement classes.
#include "measurement_signatures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "chronode.h"

namespace chronode {
namespace {

constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();

const std::map<std::string, std::vector<Param>>& signatures() {
  const Value unused = CHANNEL_UNUSED;
  static const std::map<std::string, std::vector<Param>> table = {
      {"Countrate", {"channels"}},
      {"Counter", {"channels", {"binwidth", 1000}, {"n_values", 1}}},
      {"CountBetweenMarkers", {"click_channel", "begin_channel", {"end_channel", unused}, {"n_values", 1000}}},
      {"TimeDifferences",
       {"click_channel",
        {"start_channel", unused},
        {"next_channel", unused},
        {"sync_channel", unused},
        {"binwidth", 1000},
        {"n_bins", 1000},
        {"n_histograms", 1}}},
      {"Histogram", {"click_channel", {"start_channel", unused}, {"binwidth", 1000}, {"n_bins", 1000}}},
      {"Correlation", {"channel_1", {"channel_2", unused}, {"binwidth", 1000}, {"n_bins", 1000}}},
      {"Flim",
       {"click_channel", "start_channel", "next_channel", {"binwidth", 1000}, {"n_bins", 1000}, {"n_histograms", 1}}},
      {"StartStop", {"click_channel", {"start_channel", unused}, {"binwidth", 1000}}},
      {"Scope", {"channels", "trigger", {"window_size", 1000000000}, {"n_traces", 1}, {"n_max_events", 1000}}},
      {"HistogramLogBins", {"click_channel", "start_channel", "exp_start", "exp_stop", "n_bins_per_decade"}},
      {"Histogram2D",
       {"start_channel", "stop_channel_1", "stop_channel_2", "binwidth_1", "binwidth_2", "n_bins_1", "n_bins_2"}},
  };
  return table;
}

// A count as the constructor reads it: a whole number (1000.0 included),
// not negative; nothing for anything else.
std::optional<std::int64_t> countOf(const Value& v) {
  if (v.is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), kMost));
  if (v.is_number_integer()) {
    if (v.get<std::int64_t>() < 0) return std::nullopt;
    return v.get<std::int64_t>();
  }
  if (!v.is_number_float()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d) || d < 0 || d != std::floor(d)) return std::nullopt;
  return d >= 9.2e18 ? kMost : static_cast<std::int64_t>(d);
}

std::int64_t times(std::int64_t a, std::int64_t b) { return b != 0 && a > kMost / b ? kMost : a * b; }

// A channel list counts its channels; a single channel counts one.
std::int64_t channelCount(const Value& v) { return v.is_array() ? static_cast<std::int64_t>(v.size()) : 1; }

}  // namespace

const std::vector<Param>* measurementParameters(const std::string& className) {
  auto it = signatures().find(className);
  return it == signatures().end() ? nullptr : &it->second;
}

std::int64_t requestedBins(const std::string& className, const Args& args, const Value& kwargs) {
  const std::vector<Param>* params = measurementParameters(className);
  if (!params) return 0;
  Bound b;
  try {
    b = bindArguments(className, *params, false, args, kwargs);
  } catch (const Error&) {
    return 0;
  }
  auto at = [&](std::size_t i) { return countOf(b[i]).value_or(0); };
  if (className == "Countrate") return channelCount(b[0]);
  if (className == "Counter") return times(channelCount(b[0]), at(2));
  if (className == "CountBetweenMarkers") return at(3);
  if (className == "TimeDifferences") return times(at(5), at(6));
  if (className == "Histogram" || className == "Correlation") return at(3);
  if (className == "Flim") return times(at(4), at(5));
  if (className == "Scope") return times(channelCount(b[0]), at(4));
  if (className == "Histogram2D") return times(at(5), at(6));
  if (className == "HistogramLogBins") {
    const Value &from = b[2], &to = b[3];
    if (!from.is_number() || !to.is_number()) return 0;
    double bins = std::round((to.get<double>() - from.get<double>()) * double(at(4)));
    if (!std::isfinite(bins) || bins <= 0) return 0;
    return bins >= 9.2e18 ? kMost : static_cast<std::int64_t>(bins);
  }
  return 0;  // StartStop
}

}  // namespace chronode
