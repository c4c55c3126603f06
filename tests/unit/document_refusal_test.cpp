// Refused configuration documents over the simulated library: whatever the
// refusal (a value the library does not take, a device that is not
// attached, a malformed record), loading leaves the open devices as they
// were: the same saved document, the same entries and the same library
// measurements, still counting. A document that is taken saves back as it
// was loaded.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "async_errors.h"
#include "chronode_all.h"
#include "cndb.h"
#include "failure_text.h"
#include "measurement_entry.h"
#include "registry_state.h"
#include "simulated_library_fixture.h"

using chronode::Args;
using chronode::CNDB;
using chronode::Value;

namespace {

const std::string kFormatting = "Error in the configuration file formatting: ";

// What a refused load must leave untouched.
struct Arrangement {
  std::string saved;
  std::vector<std::shared_ptr<chronode::ChronodeAll>> devices;
  std::vector<std::shared_ptr<chronode::MeasurementEntry>> entries;
  std::vector<std::shared_ptr<chronode::Measurement>> measurements;
  std::vector<Value> running;

  bool operator==(const Arrangement&) const = default;
};

class DocumentRefusal : public SimulatedLibraryTest {
 protected:
  void SetUp() override {
    SimulatedLibraryTest::SetUp();
    chronode::RegistryState::startFresh();
    chronode::clearAsyncErrors();
    db =
        std::make_unique<CNDB>(chronode::RegistryLibraries{chronode::libraryLookup(lib), chronode::libraryLookup(lib)});
  }
  void TearDown() override {
    chronode::RegistryState::startFresh();
    SimulatedLibraryTest::TearDown();
  }

  void measure(const std::string& device, const std::string& cls, const Value& values) {
    Value init = Value::array();
    for (const auto& v : values) init.push_back(Value{{"value", v}, {"args", true}, {"displayName", "x"}});
    Value extra = Value::parse(R"([{"pyVarName": "name", "value": ""}, {"pyVarName": "comments", "value": ""}])");
    Args args(values.begin(), values.end());
    db->createMeasurement(device, cls, args, Value::object(), init, extra, Value::object(), Value::object());
  }

  // Two instruments and a virtual device, each with measurements, a name
  // and a changed trigger level: the saved document.
  Value arrange() {
    db->createChronode("1000c1");
    db->createChronode("0000c0");
    db->createChronodeVirtual("V1");
    measure("1000c1", "Histogram", Value::parse("[1, 2, 100, 50]"));
    measure("1000c1", "Countrate", Value::parse("[[1, 2]]"));
    measure("0000c0", "Histogram", Value::parse("[1, 2, 100, 50]"));
    measure("0000c0", "Countrate", Value::parse("[[1, 2]]"));
    measure("V1", "Counter", Value::parse("[[1, 2], 1000, 5]"));
    db->getChronodeById("1000c1")->setName("left bench");
    db->getChronodeById("0000c0")->runFunctionByName("setTriggerLevel", {1, 0.25});
    return db->save();
  }

  Arrangement arrangement() {
    Arrangement a;
    a.saved = db->save().dump();
    a.devices = CNDB::getChronodes();
    a.entries = CNDB::getMeasurements();
    for (const auto& m : a.entries) {
      a.measurements.push_back(m->getMeasurementObject());
      a.running.push_back(m->getMeasurementObject()->call("isRunning"));
    }
    return a;
  }

  std::unique_ptr<CNDB> db;
};

using Change = std::function<void(Value& document)>;

// Device record d of the document.
Value& device(Value& document, std::size_t d) { return document["chronodes"][d]; }

// Changes the library or the checks refuse, each with a part of the answer.
struct Refusal {
  const char* what;
  Change change;
  const char* says;
};

const std::vector<Refusal>& refusals() {
  static const std::vector<Refusal> list = {
      {"a negative bin count on the second device",
       [](Value& doc) { device(doc, 1)["measurements"][0]["init_settings"][3]["value"] = -5; },
       "device record 2: measurement 1: Failed initialisation of measurement 'Histogram'"},
      {"a 99 V trigger level on the second device",
       [](Value& doc) {
         for (auto& channel : device(doc, 1)["channels"]) channel["triggerLevel"] = 99;
       },
       "was refused (Trigger level 99"},
      {"a device that is not attached", [](Value& doc) { device(doc, 1)["id"] = "0002c9"; },
       "device record 2: the device '0002c9' is not attached"},
      {"a counter of no values on the virtual device",
       [](Value& doc) {
         Value counter = device(doc, 2)["measurements"][0];
         counter["init_settings"][2]["value"] = -1;
         device(doc, 2)["measurements"].push_back(std::move(counter));
       },
       "device record 3: measurement 2: Failed initialisation of measurement 'Counter'"},
      {"a network server on port 70000",
       [](Value& doc) {
         device(doc, 1)["cnn_server"] = Value::parse(R"({"enabled": true, "connection_mode": {"value": "2"},
             "exposed_channels": {"value": [1]}, "port_number": {"value": 70000}})");
       },
       "cnn_server was refused"},
      {"a software clock of no frequency",
       [](Value& doc) {
         device(doc, 0)["software_clock"] = Value::parse(R"({"clock_channel": {"value": 2},
             "input_frequency": {"value": 0}, "averaging_periods": {"value": 1000}, "enabled": false})");
       },
       "software_clock was refused"},
      {"the same device twice",
       [](Value& doc) {
         Value again = device(doc, 0);
         doc["chronodes"].push_back(std::move(again));
       },
       "device record 4 names the device '1000c1' a second time"},
      {"an unknown measurement class",
       [](Value& doc) { device(doc, 0)["measurements"][1]["read_settings"]["name"] = "Teleporter"; },
       "The class 'Teleporter' does not exist"},
      {"a dead time that is no number", [](Value& doc) { device(doc, 2)["channels"][0]["deadtime"] = "long"; },
       "device record 3: channels[1].deadtime"},
  };
  return list;
}

// Changes that are taken: mixed with refusals they must not matter.
const std::vector<Change>& acceptedChanges() {
  static const std::vector<Change> list = {
      [](Value& doc) { device(doc, 0)["settings"]["name"] = "renamed"; },
      [](Value& doc) { device(doc, 2)["settings"]["comments"] = "replayed"; },
      [](Value& doc) { device(doc, 1)["channels"][1]["deadtime"] = 8000; },
      [](Value& doc) {
        Value again = device(doc, 0)["measurements"][0];
        device(doc, 0)["measurements"].push_back(std::move(again));
      },
      [](Value& doc) { device(doc, 2)["measurements"] = Value::array(); },
      [](Value& doc) { device(doc, 1)["measurements"][1]["extra_settings"][1]["value"] = "noted"; },
  };
  return list;
}

TEST_F(DocumentRefusal, EachRefusalLeavesTheOpenDevicesAsTheyWere) {
  const Value saved = arrange();
  const Arrangement before = arrangement();
  for (const Refusal& r : refusals()) {
    Value document = saved;
    r.change(document);
    std::string message = messageOf([&] { db->loadFromString(document.dump()); });
    EXPECT_EQ(message.rfind(kFormatting, 0), 0u) << r.what << ": " << message;
    EXPECT_NE(message.find(r.says), std::string::npos) << r.what << ": " << message;
    EXPECT_TRUE(arrangement() == before) << r.what << "\n" << db->save().dump() << "\n" << before.saved;
  }
  // The devices tried out are released again: the three open ones and the
  // four attached ones are listed, no more.
  EXPECT_EQ(db->scanChronode().size(), 7u);
}

// Any number of refusals anywhere, among changes that would be taken.
TEST_F(DocumentRefusal, RandomDocumentsWithARefusalChangeNothing) {
  const Value saved = arrange();
  const Arrangement before = arrangement();
  std::mt19937 random(20261217);
  for (int round = 0; round < 60; ++round) {
    Value document = saved;
    // Taken changes first: one of them (emptying a measurement list) could
    // otherwise undo a refusal made before it.
    std::vector<Change> changes;
    for (int n = std::uniform_int_distribution<int>(0, 3)(random); n > 0; --n)
      changes.push_back(acceptedChanges()[random() % acceptedChanges().size()]);
    for (int n = std::uniform_int_distribution<int>(1, 2)(random); n > 0; --n)
      changes.push_back(refusals()[random() % refusals().size()].change);
    for (const auto& change : changes) change(document);
    std::string message = messageOf([&] { db->loadFromString(document.dump()); });
    ASSERT_EQ(message.rfind(kFormatting, 0), 0u) << "round " << round << ": " << message;
    ASSERT_TRUE(arrangement() == before) << "round " << round << ": " << message;
  }
}

TEST_F(DocumentRefusal, ATakenDocumentSavesBackAsItWasLoaded) {
  const Value saved = arrange();
  // A status read refreshes the software clock: that is no change to save.
  db->getChronodeById("1000c1")->getStatus();
  EXPECT_EQ(db->save(), saved);
  EXPECT_EQ(db->loadFromString(saved.dump())["code"], 200);
  EXPECT_EQ(db->save(), saved);
  EXPECT_EQ(CNDB::getMeasurements().size(), 5u);
  EXPECT_EQ(db->getChronodeById("1000c1")->getName(), "left bench");
}

}  // namespace
