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

namespace {

std::string littleEndian64(long long v) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &v, 8);
  return bytes;
}

}  // namespace

// With "Accept: application/octet-stream" a numeric result comes as its
// block ("CNDA", element type, dimensions, zero, the shape, then the numbers
// row after row), holding the numbers the JSON reply lists. 300,000 bins are
// more than the socket takes at once, so the reply goes out in several sends.
TEST_F(MeasurementRpc, BinaryRepliesHoldTheNumbersTheJsonRepliesList) {
  post("/rpc/", call("createChronode", Value::array({"1000c1"})));
  auto binary = [&](const std::string& scope, const std::string& body) {
    return s.client().Post(scope, {{"Accept", "application/octet-stream"}}, body, "application/json");
  };
  const long long bins = 300000;
  std::string histogram =
      "/rpc/1000c1/" + create("1000c1", "Histogram", Value::array({1, 2, 100, bins}))[0].get<std::string>();

  auto index = binary(histogram, call("getIndex"));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Content-Type"), "application/octet-stream");
  std::string expected = std::string("CNDA\x01\x01\0\0", 8) + littleEndian64(bins);
  Value listed = post(histogram, call("getIndex"));
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(bins));
  for (const auto& v : listed) expected += littleEndian64(v.get<long long>());
  EXPECT_TRUE(index->body == expected) << "the binary index differs from the JSON one";

  auto data = binary(histogram, call("getData"));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->body.size(), 16 + 8 * static_cast<std::size_t>(bins));
  EXPECT_EQ(data->body.substr(0, 16), std::string("CNDA\x02\x01\0\0", 8) + littleEndian64(bins));

  // A pair of equal-length arrays: two rows.
  std::string grid =
      "/rpc/1000c1/" + create("1000c1", "Histogram2D", Value::parse("[1, 2, 3, 100, 200, 3, 3]"))[0].get<std::string>();
  auto axes = binary(grid, call("getIndex"));
  ASSERT_TRUE(axes);
  EXPECT_EQ(post(grid, call("getIndex")), Value::parse("[[0, 100, 200], [0, 200, 400]]"));
  expected = std::string("CNDA\x01\x02\0\0", 8) + littleEndian64(2) + littleEndian64(3);
  for (long long v : {0, 100, 200, 0, 200, 400}) expected += littleEndian64(v);
  EXPECT_EQ(axes->body, expected);

  // Whatever is not numbers, and every failure, is answered as without the header.
  for (const std::string& body : {call("isRunning"), call("getSettings"), call("noSuchOperation")}) {
    auto asked = binary(histogram, body);
    auto plain = s.rpc(histogram, body);
    ASSERT_TRUE(asked && plain);
    EXPECT_EQ(asked->status, plain->status) << body;
    EXPECT_EQ(asked->get_header_value("Content-Type"), plain->get_header_value("Content-Type")) << body;
    EXPECT_EQ(asked->body, plain->body) << body;
  }
}
