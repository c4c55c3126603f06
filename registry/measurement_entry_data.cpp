// MeasurementEntry: data for the browser. Scope events become step-plot
// series, a normalised correlation gets Poisson error bars, a log-bin
// histogram answers in its normalisation mode; every other case is the
// library's own data, passed on as it came (numeric arrays stay arrays).
// The same data can be read reduced to what a plot shows.
#include <cmath>

#include "measurement_entry.h"
#include "measurement_signatures.h"
#include "numeric_array.h"
#include "view_reduction.h"

namespace chronode {
namespace {

// An event's time and state: a map {"time", "state"} or a pair [time, state].
std::pair<Value, Value> eventParts(const Value& event) {
  if (event.is_object() && event.contains("time") && event.contains("state")) return {event["time"], event["state"]};
  if (event.is_array() && event.size() == 2) return {event[0], event[1]};
  throw RuntimeError("A scope event must have a time and a state, got " + valueRepr(plainValue(event)));
}

// A state's plot level: high (1) at 1, low (2) at 0, anything else at 0.5.
Value plotLevel(const Value& state) {
  if (state.is_number() && state.get<double>() > 0) {
    if (state.is_number_integer()) return 2 - state.get<long long>();
    return 2 - state.get<double>();
  }
  return 0.5;
}

}  // namespace

Value MeasurementEntry::getData() {
  const ClassFacts facts = classFacts(pyClassName_);
  if (facts.data == DataForm::ScopeTraces) return scopeSeries();
  if (facts.data == DataForm::ErrorBarsWhenNormalized && truthy(ifDataNormalized_)) return correlationWithErrorBars();
  if (facts.normalization == Normalization::Mode) {
    std::string mode = getIfDataNormalizedType();
    if (mode == "ps") return libraryCall("getDataNormalizedCountsPerPs");
    if (mode == "g2") return libraryCall("getDataNormalizedG2");
  }
  // Straight to the library object: through the entry this would find
  // this very operation again.
  return libraryCall("getData");
}

Value MeasurementEntry::getDataForView(int width, std::optional<double> x_min, std::optional<double> x_max) {
  const std::string op = "getDataForView";
  if (width < 1) throw ArgumentError(op + "() argument 'width' must be at least 1, not " + std::to_string(width));
  for (auto [name, end] : {std::pair{"x_min", x_min}, std::pair{"x_max", x_max}})
    if (end && std::isnan(*end)) throw ArgumentError(op + "() argument '" + name + "' must be a number, not nan");
  if (x_min && x_max && *x_min > *x_max)
    throw ArgumentError(op + "() argument 'x_min' must not be greater than 'x_max'");

  Value data = getData();
  auto rows = numberRows(data);
  if (!rows)
    throw RuntimeError(pyClassName_ + " data cannot be reduced to a plot's view: they are not numbers or rows of " +
                       "numbers of one length; read them with getData");
  std::size_t n = rows->empty() ? 0 : rows->front().size();
  // The x values as the plot draws them: the library's index when it has one
  // value per bin, else the bin numbers.
  Value index;
  NumberRow x = NumberRow::binNumbers(n);
  if (n > 0 && measurement_->hasOperation("getIndex")) {
    index = libraryCall("getIndex");
    auto indexRows = numberRows(index);
    if (indexRows && indexRows->size() == 1 && indexRows->front().size() == n) x = indexRows->front();
  }
  std::optional<XRange> range;
  if (x_min || x_max) range = XRange{x_min, x_max};
  // Extremes are taken from the first row; the others follow it.
  std::vector<std::size_t> points =
      rows->empty() ? std::vector<std::size_t>{} : pointsForView(x, rows->front(), std::size_t(width), range);
  return rowsAtPoints(x, *rows, points);
}

Value MeasurementEntry::scopeSeries() {
  Value traces = plainValue(libraryCall("getData"));
  Value window = runFunctionByName("getWindowSize");
  if (!traces.is_array()) throw RuntimeError("Scope data must be a list of traces, got " + kindName(traces));
  Value series = Value::array();
  for (const auto& trace : traces) {
    Value xs = Value::array(), ys = Value::array();
    if (!trace.is_array()) throw RuntimeError("A scope trace must be a list of events, got " + kindName(trace));
    for (std::size_t i = 0; i < trace.size(); ++i) {
      auto [time, state] = eventParts(trace[i]);
      xs.push_back(time);
      xs.push_back(i + 1 < trace.size() ? eventParts(trace[i + 1]).first : window);
      Value level = plotLevel(state);
      ys.push_back(level);
      ys.push_back(level);
    }
    series.push_back(Value::array({std::move(xs), std::move(ys)}));
  }
  return series;
}

Value MeasurementEntry::correlationWithErrorBars() {
  Value normalised = runFunctionByName("getDataNormalized");
  Value raw = libraryCall("getData");
  std::vector<double> g = numbersOf(normalised, "Normalised correlation data");
  std::vector<double> c = numbersOf(raw, "Correlation data");
  if (g.size() != c.size())
    throw RuntimeError("Normalised and raw correlation data differ in length: " + std::to_string(g.size()) + " and " +
                       std::to_string(c.size()));
  std::size_t m = 0;
  for (std::size_t i = 1; i < g.size(); ++i)
    if (g[i] > g[m]) m = i;
  if (c.empty() || c[m] == 0) {
    Value zeros = NumericArray(ElementType::Float64, c.size()).toValue();
    return Value::array({zeros, zeros});
  }
  double factor = c[m] / g[m];
  NumericArray errors(ElementType::Float64, c.size());
  // A negative count (the simulation draws them) has no Poisson error: its
  // bar is NaN, and the other bins still get theirs.
  for (std::size_t i = 0; i < c.size(); ++i) errors.setFloat(i, c[i] < 0 ? std::nan("") : std::sqrt(c[i]) / factor);
  return Value::array({std::move(normalised), std::move(errors).toValue()});
}

}  // namespace chronode
