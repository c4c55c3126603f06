// The simulated measurement classes: construction by position and by name,
// running state, data shapes and the algorithms' guarantees.
#include <gtest/gtest.h>

#include "errors.h"
#include "failure_text.h"
#include "json_writer.h"
#include "numeric_array.h"
#include "simulated_library_fixture.h"

using chronode::Args;
using chronode::Resolution;
using chronode::Value;

namespace {

// Exercises the simulated measurement classes through the library's by-name interface. SetUp opens
// one simulated device, make creates a measurement of a named class on it from positional and
// named arguments, and the tests then invoke operations by name and compare the returned values.
// Numeric results can arrive as array blocks, so a test either reads them through NumericArrayView
// or turns them into ordinary lists with plain before comparing.
class MockMeasurements : public SimulatedLibraryTest {
 protected:
  void SetUp() override {
    SimulatedLibraryTest::SetUp();
    device = lib.createChronode("1000c1", Resolution::Standard);  // Alpha, channels -8 ... 8
  }

  std::shared_ptr<chronode::Measurement> make(const std::string& cls, const Args& args,
                                              const Value& kwargs = Value::object()) {
    return lib.createMeasurement(cls, device, args, kwargs);
  }

  std::shared_ptr<chronode::Device> device;
};

Value plain(const Value& v) { return chronode::plainValue(v); }

}  // namespace

TEST_F(MockMeasurements, EveryClassRunsFromCreationAndStopsOnRequest) {
  const std::pair<const char*, Args> classes[] = {
      {"Countrate", {Value::array({1, 2})}},
      {"Counter", {Value::array({1})}},
      {"Scope", {Value::array({1}), 1}},
      {"CountBetweenMarkers", {1, 2}},
      {"TimeDifferences", {1}},
      {"Histogram", {1}},
      {"Correlation", {1}},
      {"Flim", {1, 2, 3}},
      {"StartStop", {1}},
      {"HistogramLogBins", {1, 2, -12, -9, 10}},
      {"Histogram2D", {1, 2, 3, 100, 100, 4, 5}},
  };
  for (const auto& [cls, args] : classes) {
    // The assertion ends the test with the class name before creation is tried on a class the
    // library does not offer.
    ASSERT_TRUE(lib.hasMeasurementClass(cls)) << cls;
    auto m = make(cls, args);
    EXPECT_EQ(m->className(), cls);
    EXPECT_EQ(m->call("isRunning"), true) << cls;
    m->call("startFor", {1000000});
    // startFor is used without and with its second argument, and the measurement must still report
    // running after both.
    m->call("startFor", {1000000, false});
    EXPECT_EQ(m->call("isRunning"), true) << cls;
    m->call("stop");
    EXPECT_EQ(m->call("isRunning"), false) << cls;
    m->call("start");
    EXPECT_EQ(m->call("isRunning"), true) << cls;
  }
  auto td = make("TimeDifferences", {1});
  // Only the channel was given, so the 1000 elements come from the default number of bins.
  EXPECT_EQ(chronode::NumericArrayView::of(td->call("getData"))->size(), 1000u);
  td->call("stop");
  EXPECT_EQ(td->call("getData"), Value::array());  // the base data are empty while stopped
}

TEST_F(MockMeasurements, ArgumentsBindByPositionAndByNameAndAreChecked) {
  auto counter = make("Counter", {}, Value{{"channels", Value::array({1, 2})}, {"n_values", 5}, {"binwidth", 1000}});
  // Each index is the bin number times the bin width: five values at width 1000 give 0, 1000,
  // 2000, 3000, 4000.
  EXPECT_EQ(plain(counter->call("getIndex")), Value::array({0, 1000, 2000, 3000, 4000}));
  Value data = plain(counter->call("getData"));
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].size(), 5u);

  // With n_values left out there is one value per channel, so three channels give three rows of
  // one.
  auto single = make("Counter", {Value::array({1, 2, 3})});
  EXPECT_EQ(plain(single->call("getIndex")), Value::array({0}));
  EXPECT_EQ(plain(single->call("getData")), Value::parse("[[0], [0], [0]]"));  // a fresh tag sits in the open bin

  // Here the expected index just counts the bins: the width of 77 does not scale it, unlike the
  // Counter index above.
  EXPECT_EQ(plain(make("TimeDifferences", {1}, Value{{"binwidth", 77}, {"n_bins", 3}})->call("getIndex")),
            Value::array({0, 1, 2}));

  // Each refusal is recognised by a fragment of its message: the missing parameter, the unknown
  // name n_bin, the parameter given text, and the violated limit.
  EXPECT_NE(messageOf([&] { make("Counter", {}); }).find("channels"), std::string::npos);
  EXPECT_NE(messageOf([&] { make("Histogram", {1}, Value{{"n_bin", 10}}); }).find("n_bin"), std::string::npos);
  EXPECT_NE(messageOf([&] { make("Histogram", {"one"}); }).find("click_channel"), std::string::npos);
  EXPECT_NE(messageOf([&] { make("Histogram", {1, 2, 1000, -1}); }).find("n_bins must be between"), std::string::npos);
  // 100000 by 100000 bins would be 10^10 cells, so the product matters here and not only each
  // count.
  EXPECT_NE(messageOf([&] { make("Histogram2D", {1, 2, 3, 1, 1, 100000, 100000}); }).find("above"), std::string::npos);

  // Channels are checked when read, not when constructed.
  auto missing = make("Countrate", {Value::array({99})});
  EXPECT_EQ(messageOf([&] { missing->call("getData"); }), "Channel 99 was not found!!");
}

TEST_F(MockMeasurements, HistogramsGrowAndKeepTheirShapes) {
  auto h = make("Histogram", {1}, Value{{"n_bins", 50}});
  // The declarators are evaluated from left to right, so first is the earlier read, and the
  // comparison below has a defined direction.
  Value first = h->call("getData"), second = h->call("getData");
  auto before = chronode::NumericArrayView::of(first), after = chronode::NumericArrayView::of(second);
  ASSERT_EQ(after->size(), 50u);
  for (std::size_t i = 0; i < 50; ++i) EXPECT_GE(after->floatAt(i), before->floatAt(i));  // never decrease
  // The default bin width is 1000, so the third bin starts at 2 * 1000.
  EXPECT_EQ(plain(h->call("getIndex"))[2], 2000);

  auto logBins = make(
      "HistogramLogBins", {},
      Value{
          {"click_channel", 1}, {"start_channel", 2}, {"exp_start", -12}, {"exp_stop", -9}, {"n_bins_per_decade", 10}});
  Value edges = plain(logBins->call("getBinEdges"));
  // From -12 to -9 are three decades of 10 bins: 30 bins, which need 31 edges.
  ASSERT_EQ(edges.size(), 31u);
  EXPECT_NEAR(edges[0].get<double>(), 1.0, 1e-9);      // 10^-12 s is 1 ps
  EXPECT_NEAR(edges[30].get<double>(), 1000.0, 1e-6);  // 10^-9 s
  EXPECT_EQ(plain(logBins->call("getData")).size(), 30u);
  EXPECT_EQ(plain(logBins->call("getDataNormalizedCountsPerPs")).size(), 30u);
  EXPECT_EQ(plain(logBins->call("getDataNormalizedG2")).size(), 30u);

  // The last four arguments are the two bin widths, 10 and 20, and then the two bin counts, 4 and
  // 5.
  auto h2 = make("Histogram2D", {1, 2, 3, 10, 20, 4, 5});
  Value gridData = h2->call("getData");
  auto grid = chronode::NumericArrayView::of(gridData);
  EXPECT_EQ(grid->rows(), 4u);
  EXPECT_EQ(grid->columns(), 5u);
  // The second axis has five bins of width 20, starting at 0.
  EXPECT_EQ(plain(h2->call("getIndex_2")), Value::array({0, 20, 40, 60, 80}));

  auto corr = make("Correlation", {1, 2, 10, 8});
  EXPECT_EQ(plain(corr->call("getData")).size(), 8u);
  for (const auto& v : plain(corr->call("getDataNormalized"))) EXPECT_TRUE(v >= 1 && v <= 9);
}

TEST_F(MockMeasurements, ScopeTracesAlternateWithinTheWindow) {
  auto scope = make("Scope", {Value::array({1, 2, 3}), 1}, Value{{"window_size", 5000}, {"n_max_events", 4}});
  EXPECT_EQ(scope->call("getWindowSize"), 5000);
  // A single read could meet the limits by chance, so they are checked over twenty.
  for (int read = 0; read < 20; ++read) {
    Value traces = scope->call("getData");
    ASSERT_EQ(traces.size(), 3u);
    for (const auto& trace : traces) {
      EXPECT_LE(trace.size(), 4u);
      for (std::size_t i = 0; i < trace.size(); ++i) {
        EXPECT_LT(trace[i]["time"].get<long long>(), 5000);
        // The first event has no predecessor. From the second on, the state must flip and the time
        // must strictly rise, so two events never share a time.
        if (i) {
          EXPECT_NE(trace[i]["state"], trace[i - 1]["state"]);
          EXPECT_GT(trace[i]["time"], trace[i - 1]["time"]);
        }
      }
    }
  }
}

TEST_F(MockMeasurements, CountBetweenMarkersStopsWhenItsSlotsAreFilled) {
  auto cbm = make("CountBetweenMarkers", {1, 2}, Value{{"n_values", 2}});
  Value data;
  // The running state is checked before each read, so data ends up holding the read that filled
  // the slots. The cap of 200 reads turns a measurement that never stops into a failed expectation
  // instead of an endless loop.
  for (int read = 0; read < 200 && cbm->call("isRunning") == true; ++read) data = plain(cbm->call("getData"));
  EXPECT_EQ(cbm->call("isRunning"), false);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[1], 0.0);
  EXPECT_EQ(plain(cbm->call("getBinWidths")).size(), 1u);  // one marker
  EXPECT_EQ(plain(cbm->call("getData")), data);            // stopped: the buffer as it was

  // Zero slots are accepted at construction and refused at the first read.
  auto empty = make("CountBetweenMarkers", {1, 2, chronode::CHANNEL_UNUSED, 0});
  EXPECT_NE(messageOf([&] { empty->call("getData"); }).find("n_values must be at least 1"), std::string::npos);
}

TEST_F(MockMeasurements, VirtualDevicesTakeTheSameClasses) {
  auto virtualDevice = lib.createChronodeVirtual();
  auto m = lib.createMeasurement("Counter", virtualDevice, {Value::array({1, -1})}, Value::object());
  EXPECT_EQ(plain(m->call("getData")).size(), 2u);
}
