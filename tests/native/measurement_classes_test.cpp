// The eleven measurement classes on a virtual device with nothing replayed:
// construction by position and by name, data of the right shape that stay
// zero, the common run operations, and refused constructor values.
#include <gmock/gmock.h>

#include "errors.h"
#include "library_fixture.h"

namespace nativetest {
namespace {

using ::testing::HasSubstr;
// Stands in a channel argument that is left out: TimeDifferences takes it as its fourth argument
// below, while Flim refuses it as start_channel.
constexpr int UNUSED = chronode::CHANNEL_UNUSED;

// Every number in v (at any depth) is zero; events and maps are walked too.
bool allZero(const Value& v) {
  if (v.is_number()) return v.get<double>() == 0;
  if (v.is_array() || v.is_object()) {
    for (const auto& item : v)
      if (!allZero(item)) return false;
  }
  // Text, booleans and null hold no number and so pass, as does an empty array, which is what the
  // scope gives per channel here.
  return true;
}

// Follows the first element of each level down to something that is no array, so two lists of
// seven numbers give {2, 7}. Sibling lists are not compared: a ragged array has the shape of its
// first branch.
std::vector<size_t> shapeOf(const Value& v) {
  std::vector<size_t> shape;
  const Value* level = &v;
  while (level->is_array()) {
    shape.push_back(level->size());
    // An empty level is recorded as 0 and ends the walk, as it has no first element to step into:
    // StartStop gives {0}, a two-channel Scope {2, 0}.
    if (level->empty()) break;
    level = &(*level)[0];
  }
  return shape;
}

// One accepted construction: args go by position and kwargs by name in the same call, dataShape is
// what shapeOf must return for getData, and the getters need only not throw.
struct ClassCase {
  const char* name;
  Args args;
  Value kwargs;
  std::vector<size_t> dataShape;
  std::vector<const char*> getters;  // the catalogue's library getters
};

const std::vector<ClassCase>& classCases() {
  // The shapes follow from the arguments: two channels of 7 values make {2, 7}, and exponents -9
  // to -6 are three decades of 10 bins each, so {30}.
  static const std::vector<ClassCase> cases = {
      {"Countrate", {Value::array({1, 2, -3})}, Value::object(), {3}, {}},
      {"Counter", {Value::array({1, 2})}, {{"binwidth", 500}, {"n_values", 7}}, {2, 7}, {"getIndex"}},
      {"CountBetweenMarkers", {1, 2}, {{"n_values", 5}}, {5}, {"ready", "getIndex"}},
      {"TimeDifferences", {1, 2, 3, UNUSED, 100, 50, 4}, Value::object(), {4, 50}, {"getIndex", "getCounts", "ready"}},
      {"Histogram", {1}, {{"start_channel", 2}, {"binwidth", 10}, {"n_bins", 20}}, {20}, {"getIndex"}},
      {"Correlation", {1, 2, 100, 11}, Value::object(), {11}, {"getIndex"}},
      {"Flim", {1, 2, 3}, {{"n_bins", 30}, {"n_histograms", 6}}, {6, 30}, {"getIndex"}},
      {"StartStop", {1, 2}, Value::object(), {0}, {"getCounts"}},
      {"Scope", {Value::array({1, 2}), 1}, {{"window_size", 100000}}, {2, 0}, {"ready"}},
      {"HistogramLogBins", {1, 2, -9.0, -6.0, 10}, Value::object(), {30}, {"getBinEdges"}},
      {"Histogram2D", {1, 2, 3, 10, 20, 4, 5}, Value::object(), {4, 5}, {"getIndex", "getIndex_1", "getIndex_2"}},
  };
  return cases;
}

TEST_F(VirtualDeviceTest, EveryClassHasZeroDataOfItsShapeBeforeAnyReplay) {
  // A class added to the library without a row here fails at this count; names are checked one by
  // one in the loop.
  ASSERT_EQ(classCases().size(), chronode::measurementClassNames().size());
  for (const auto& c : classCases()) {
    SCOPED_TRACE(c.name);
    auto m = create(c.name, c.args, c.kwargs);
    EXPECT_EQ(m->className(), c.name);
    EXPECT_EQ(m->call("isRunning"), true);
    // Kept unconverted, since plain() turns the numeric block into lists and the check on its form
    // would be lost.
    const Value raw = m->call("getData");
    // Counted numbers come as one block, not a JSON node per number; the
    // scope's events are records.
    EXPECT_EQ(chronode::isNumericArray(raw), c.name != std::string("Scope"));
    Value data = plain(raw);
    EXPECT_EQ(shapeOf(data), c.dataShape);
    EXPECT_TRUE(allZero(data)) << data.dump();
    for (const char* getter : c.getters) EXPECT_NO_THROW(m->call(getter)) << getter;
    EXPECT_EQ(m->call("getCaptureDuration"), 0);
    m->call("stop");
    EXPECT_EQ(m->call("isRunning"), false);
    // With no tags arriving no capture time passes, so the measurement still runs after this call.
    m->call("startFor", {1000000});
    EXPECT_EQ(m->call("isRunning"), true);
    m->call("startFor", {1000000, false});
    m->call("clear");
    m->call("start");
  }
}

TEST_F(VirtualDeviceTest, IndexesAndNormalisedFormsHaveTheirMeaning) {
  auto counter = create("Counter", {Value::array({1}), 1000, 5});
  EXPECT_EQ(plain(counter->call("getIndex")), Value::array({0, 1000, 2000, 3000, 4000}));
  auto correlation = create("Correlation", {1, 2, 10, 4});
  // The bins lie evenly around zero delay and the index gives their centres: four bins of 10 ps
  // leave zero on an edge, hence -15, -5, 5, 15.
  EXPECT_EQ(plain(correlation->call("getIndex")), Value::array({-15, -5, 5, 15}));
  // Without counts the normalised form must be 0.0, not the NaN of a division of zero by zero.
  EXPECT_EQ(plain(correlation->call("getDataNormalized")), Value::array({0.0, 0.0, 0.0, 0.0}));
  auto logBins = create("HistogramLogBins", {1, 2, -12, -10, 1});
  // Exponents are of seconds but edges are in ps: 10^-12 s is 1 and 10^-10 s is 100. Two decades
  // of one bin give two bins, so three edges.
  Value edges = plain(logBins->call("getBinEdges"));
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_DOUBLE_EQ(edges[0].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(edges[2].get<double>(), 100.0);
  EXPECT_EQ(plain(logBins->call("getDataNormalizedCountsPerPs")).size(), 2u);
  EXPECT_EQ(plain(logBins->call("getDataNormalizedG2")).size(), 2u);
  auto scope = create("Scope", {Value::array({1}), 1, 5000});
  EXPECT_EQ(scope->call("getWindowSize"), 5000);
  auto twoD = create("Histogram2D", {1, 2, 3, 10, 20, 2, 3});
  // The second axis takes the second width and count: 3 bins of 20 start at 0, 20 and 40.
  EXPECT_EQ(plain(twoD->call("getIndex_2")), Value::array({0, 20, 40}));
}

TEST_F(VirtualDeviceTest, RefusesConstructorValuesThatDoNotFit) {
  // The message is a part of the expected error text, so each row shows that its own rule refused
  // it and not another.
  struct Case {
    const char* cls;
    Args args;
    Value kwargs;
    const char* message;
  } cases[] = {
      {"Histogram", {}, Value::object(), "missing required argument: 'click_channel'"},
      {"Histogram", {1, 2, 10, 10, 5}, Value::object(), "takes 4 positional arguments but 5 were given"},
      {"Histogram", {1}, {{"bins", 3}}, "unexpected keyword argument 'bins'"},
      {"Histogram", {9}, Value::object(), "click_channel: a virtual Chronode has the channels 1 to 8"},
      {"Histogram", {1, 2, 0}, Value::object(), "binwidth must be from 1"},
      {"Histogram", {1, 2, 10.5}, Value::object(), "binwidth must be a whole number"},
      {"Histogram", {1, 2, "10"}, Value::object(), "binwidth must be a whole number"},
      {"Histogram2D", {1, 2, 3, 1, 1, 100000, 100000}, Value::object(), "bins fit in one measurement"},
      {"Countrate", {Value::array()}, Value::object(), "at least one channel"},
      {"Flim", {1, UNUSED, 3}, Value::object(), "start_channel must name a channel"},
      {"HistogramLogBins", {1, 2, -6, -9, 10}, Value::object(), "exp_start must be smaller than exp_stop"},
      {"HistogramLogBins", {1, 2, -15, -9, 10}, Value::object(), "bin edges must lie from 10^-12"},
  };
  for (const auto& c : cases) {
    try {
      create(c.cls, c.args, c.kwargs);
      ADD_FAILURE() << c.cls << " accepted " << Value(c.args).dump();
    } catch (const chronode::ArgumentError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.cls;
    }
  }
  // The duration is checked when startFor is called, after a valid construction.
  EXPECT_THROW(create("Histogram", {1}, Value::object())->call("startFor", {-1}), chronode::ArgumentError);
  // An unknown class name is expected as a RuntimeError, unlike the bad arguments above.
  EXPECT_THROW(create("Nonsense", {1}), chronode::RuntimeError);
}

TEST_F(VirtualDeviceTest, MeasurementsOutliveTheirFreedDevice) {
  auto m = create("Countrate", {Value::array({1})});
  library().freeChronode(device);
  // TearDown frees whatever device holds, so a new one takes the place of the one already freed.
  device = library().createChronodeVirtual();  // for TearDown
  EXPECT_NO_THROW(m->call("stop"));
  EXPECT_EQ(m->call("isRunning"), false);
}

}  // namespace
}  // namespace nativetest
