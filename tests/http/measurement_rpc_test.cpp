// Measurements end to end under mocking mode: each of the eleven classes
// created on a simulated and on a virtual device over the RPC routes, its
// record and data read, a constructor setting changed, stopped, removed;
// freeing a device takes its measurements with it.
#include <gtest/gtest.h>

#include <cstring>

#include "mock/chronode_mock.h"
#include "server_fixture.h"

using namespace testsupport;
using chronode::Value;

namespace {

// Init settings as the browser sends them: positional values with a label.
Value initOf(const Value& values) {
  Value init = Value::array();
  for (const auto& v : values) init.push_back(Value{{"value", v}, {"args", true}, {"displayName", "x"}});
  return init;
}

class MeasurementRpc : public SimulatedServerTest {
 protected:
  // [id, settings] of a new measurement of cls on device.
  Value create(const std::string& device, const std::string& cls, const Value& values) {
    Value extra = Value::parse(R"([{"pyVarName": "name", "value": ""}, {"pyVarName": "comments", "value": ""}])");
    return post("/rpc/", call("createMeasurement", Value::array({device, cls, values, Value::object(), initOf(values),
                                                                 extra, Value::object(), Value::object()})));
  }
};

// Each class with constructor values for a device with inputs 1 ... 8, and
// the index of the value to change for a re-creation.
struct ClassCase {
  const char* cls;
  Value values;
  std::size_t changed;
};

const std::vector<ClassCase>& classCases() {
  static const std::vector<ClassCase> cases = {
      {"Countrate", Value::parse("[[1, 2]]"), 0},
      {"Counter", Value::parse("[[1, 2], 1000, 5]"), 2},
      {"CountBetweenMarkers", Value::parse("[1, 2, -134217728, 10]"), 3},
      {"TimeDifferences", Value::parse("[1, 2, -134217728, -134217728, 100, 20, 1]"), 5},
      {"Histogram", Value::parse("[1, 2, 100, 50]"), 3},
      {"Correlation", Value::parse("[1, 2, 100, 40]"), 3},
      {"Flim", Value::parse("[1, 2, 3, 100, 30, 1]"), 4},
      {"StartStop", Value::parse("[1, 2, 100]"), 2},
      {"Scope", Value::parse("[[1, 2], 1, 1000000, 1, 100]"), 4},
      {"HistogramLogBins", Value::parse("[1, 2, -12, -9, 10]"), 4},
      {"Histogram2D", Value::parse("[1, 2, 3, 100, 100, 4, 5]"), 6},
  };
  return cases;
}

}  // namespace

TEST_F(MeasurementRpc, EveryClassLivesItsWholeLifeOnSimulatedAndVirtualDevices) {
  post("/rpc/", call("createChronode", Value::array({"1000c1"})));
  post("/rpc/", call("createChronodeVirtual", Value::array({"virt1"})));
  for (const char* device : {"1000c1", "virt1"}) {
    for (const auto& c : classCases()) {
      SCOPED_TRACE(std::string(device) + " " + c.cls);
      Value created = create(device, c.cls, c.values);
      ASSERT_EQ(created.size(), 2u);
      std::string id = created[0].get<std::string>();
      EXPECT_TRUE(created[1].contains("running"));
      std::string scope = "/rpc/" + std::string(device) + "/" + id;

      Value record = post(scope, call("getSettings"));
      EXPECT_EQ(record["id"], id);
      EXPECT_EQ(record["isRunning"], true);
      EXPECT_EQ(record["cnId"], device);
      EXPECT_EQ(record["init_settings"], initOf(c.values));
      Value data = post(scope, call("getData"));
      EXPECT_TRUE(data.is_array());

      // A changed constructor value re-creates the library object under the same id.
      Value changed = c.values;
      changed[c.changed] =
          changed[c.changed].is_array() ? Value::array({3}) : Value(changed[c.changed].get<long long>() + 1);
      Value newRecord = Value{{"init_settings", initOf(changed)},
                              {"extra_settings", record["extra_settings"]},
                              {"json_settings", {{"view", "plot"}}}};
      post(scope, call("setSettings", Value::array({newRecord})));
      Value after = post(scope, call("getSettings"));
      EXPECT_EQ(after["id"], id);
      EXPECT_EQ(after["init_settings"], initOf(changed));
      EXPECT_EQ(after["json_settings"], (Value{{"view", "plot"}}));
      post(scope, call("getData"));

      post(scope, call("stop"));
      EXPECT_EQ(post(scope, call("isRunning")), false);
      post(scope, call("start"));
      post(scope, call("clear"));
      EXPECT_EQ(post("/rpc/", call("measurementExists", Value::array({id}))), true);
      post("/rpc/", call("removeMeasurementById", Value::array({id})));
      EXPECT_EQ(post("/rpc/", call("measurementExists", Value::array({id}))), false);
      EXPECT_TRUE(post(scope, call("getData")).is_null());  // an unknown id answers null
    }
  }

  // Freeing a device takes its measurements with it.
  std::string kept = create("1000c1", "Histogram", Value::parse("[1]"))[0].get<std::string>();
  Value scan = post("/rpc/", call("scanChronode", Value::array({true})));
  EXPECT_EQ(scan[0]["measurements"], Value::parse(R"([{"id": ")" + kept + R"(", "pyClassName": "Histogram"}])"));
  post("/rpc/1000c1", call("freeChronode"));
  EXPECT_EQ(post("/rpc/", call("measurementExists", Value::array({kept}))), false);
}

TEST_F(MeasurementRpc, BadRequestsSayWhatWasWrongAndChangeNothing) {
  post("/rpc/", call("createChronode", Value::array({"0000c0"})));
  Value extra = Value::array();
  auto createBody = [&](const std::string& cls, Value args, Value kwargs) {
    return call("createMeasurement",
                Value::array({"0000c0", cls, args, kwargs, Value::array(), extra, Value::object(), Value::object()}));
  };
  EXPECT_NE(failing("/rpc/", createBody("Kounter", Value::array({1}), Value::object()))
                .find("The class 'Kounter' does not exist"),
            std::string::npos);
  EXPECT_NE(failing("/rpc/", createBody("Histogram", Value::array({1, 2, 3, 4, 5}), Value::object())).find("Histogram"),
            std::string::npos);
  EXPECT_NE(failing("/rpc/", createBody("Histogram", Value::array(), Value{{"clickchannel", 1}})).find("clickchannel"),
            std::string::npos);
  EXPECT_NE(
      failing("/rpc/", call("createMeasurement",
                            Value::array({"0000c0", "Histogram", Value::array({1}), Value::object(), Value::array(),
                                          Value::parse(R"([{"value": 1}])"), Value::object(), Value::object()})))
          .find("pyVarName"),
      std::string::npos);
  EXPECT_EQ(post("/rpc/", call("scanChronode", Value::array({true})))[0]["measurements"], Value::array());

  std::string id = create("0000c0", "Counter", Value::parse("[[1], 1000, 2]"))[0].get<std::string>();
  std::string scope = "/rpc/0000c0/" + id;
  Value record = post(scope, call("getSettings"));
  Value refused = Value{{"init_settings", initOf(Value::parse("[[1], 1000, -4]"))},
                        {"extra_settings", record["extra_settings"]},
                        {"json_settings", Value::object()}};
  EXPECT_NE(failing(scope, call("setSettings", Value::array({refused}))).find("n_values"), std::string::npos);
  Value after = post(scope, call("getSettings"));
  EXPECT_EQ(after["init_settings"], record["init_settings"]);
  EXPECT_EQ(after["isRunning"], true);
  EXPECT_EQ(post(scope, call("getData")).size(), 1u);
}
