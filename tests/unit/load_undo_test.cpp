// Loading with a diff and undoing a load, over the recording fake library:
// the diff of a known document lists exactly what applying it changes, and
// undo brings back the arrangement saved before the load.
#include <gtest/gtest.h>

#include "arrangement_diff.h"
#include "registry_fixture.h"

using chronode::CNDB;
using chronode::Value;

namespace {

// The helpers here edit saved documents as plain JSON, so a test describes a load by changing a
// copy of what save() returned.
class LoadUndo : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    openOnlyAttached();
  }
  // Returns a reference into the document, so an edit through it changes the document itself.
  // Adding to the "chronodes" list may move its elements and end the reference. An unknown id
  // throws, so a mistyped id cannot pass as an empty device.
  static Value& deviceIn(Value& document, const std::string& id) {
    for (auto& d : document["chronodes"])
      if (d["id"] == id) return d;
    throw std::runtime_error("no device " + id);
  }
  // Changes the value of the "name" entry in place; a measurement without such an entry stays as
  // it is.
  static void rename(Value& measurement, const std::string& name) {
    for (auto& s : measurement["extra_settings"])
      if (s["pyVarName"] == "name") s["value"] = name;
  }
  static std::string nameOf(const Value& measurement) {
    for (const auto& s : measurement["extra_settings"])
      if (s["pyVarName"] == "name") return s["value"];
    return "";
  }
  // A measurement as a document brings it, so that a saved document brings it back.
  void measure(const std::string& device, const std::string& cls, const std::string& name) {
    // Adds the measurement by saving everything, extending the document and loading it back. Each
    // call is therefore a load of its own, made before the load under test.
    Value document = db->save();
    Value extra = Value::array({Value{{"pyVarName", "name"}, {"value", name}}});
    deviceIn(document, device)["measurements"].push_back(Value{{"init_settings", Value::array()},
                                                               {"extra_settings", extra},
                                                               {"read_settings", {{"name", cls}}},
                                                               {"json_settings", {{"version", 0}}}});
    db->loadDocument(document);
  }
  // Lists ids in the order the registry holds the devices, so the comparisons below check order as
  // well as membership.
  std::vector<std::string> openIds() {
    std::vector<std::string> ids;
    for (const auto& e : CNDB::getChronodes()) ids.push_back(e->id());
    return ids;
  }
};

TEST_F(LoadUndo, TheDiffListsExactlyWhatTheDocumentChanges) {
  lib.attached = {"A"};
  db->createChronode("A");
  db->createChronodeVirtual("V");
  measure("A", "Counter", "rates");
  measure("V", "Counter", "counts");
  Value before = db->save();
  // Names are read from the saved record, since the diff reports measurements by name. V's
  // measurement is a Counter too, whatever its variable is called.
  const std::string counter = nameOf(deviceIn(before, "A")["measurements"][0]);
  const std::string histogram = nameOf(deviceIn(before, "V")["measurements"][0]);

  // All edits go to a copy; "before" stays untouched for the expected old values and for the check
  // that loadDiff changes nothing.
  Value document = before;
  Value& a = deviceIn(document, "A");
  a["settings"]["name"] = "bench";
  int oldDeadtime = a["channels"][0]["deadtime"];
  const std::string channel = std::to_string(a["channels"][0]["channelNumber"].get<int>());
  a["channels"][0]["deadtime"] = oldDeadtime + 6000;
  // A separate copy, so renaming it leaves A's first counter as saved.
  Value added = a["measurements"][0];
  rename(added, "second counter");
  a["measurements"].push_back(added);
  deviceIn(document, "V")["measurements"] = Value::array();
  // Copied after V's measurements were emptied, so W brings none and adds no row to the
  // measurement list.
  Value w = deviceIn(document, "V");
  w["id"] = "W";
  document["chronodes"].push_back(w);  // a is gone with the list's old storage

  Value diff = db->loadDiff(document);
  EXPECT_FALSE(diff.contains("refused")) << diff;
  EXPECT_EQ(diff["devices"], Value::parse(R"([{"id": "A", "action": "changed"}, {"id": "V", "action": "recreated"},
                                              {"id": "W", "action": "opened"}])"));
  Value settings = Value::array();
  settings.push_back({{"path", "settings.name"},
                      {"before", before["chronodes"][0]["settings"]["name"]},
                      {"after", "bench"},
                      {"device", "A"}});
  // The path names the channel by its channelNumber, not by its position in the list.
  settings.push_back({{"path", "channels." + channel + ".deadtime"},
                      {"before", oldDeadtime},
                      {"after", oldDeadtime + 6000},
                      {"device", "A"}});
  EXPECT_EQ(diff["settings"], settings);
  Value measurements = Value::array();
  // The document leaves this counter's record unchanged, yet the load builds it anew, so it counts
  // as recreated.
  measurements.push_back({{"device", "A"}, {"name", counter}, {"class", "Counter"}, {"action", "recreated"}});
  measurements.push_back({{"device", "A"}, {"name", "second counter"}, {"class", "Counter"}, {"action", "added"}});
  measurements.push_back({{"device", "V"}, {"name", histogram}, {"class", "Counter"}, {"action", "removed"}});
  EXPECT_EQ(diff["measurements"], measurements);
  // Two measurements existed before: one is recreated, one removed. The added one has no data to
  // lose.
  EXPECT_EQ(diff["dataLost"].size(), 2u);

  // Asking changed nothing; applying keeps the same account of it.
  EXPECT_EQ(db->save(), before);
  db->loadDocument(document);
  EXPECT_EQ(db->lastLoadDiff(), diff);
  EXPECT_EQ(openIds(), (std::vector<std::string>{"A", "V", "W"}));
}

TEST_F(LoadUndo, UndoRestoresTheArrangementBeforeTheLoad) {
  db->createChronodeVirtual("V1");
  db->createChronodeVirtual("V2");
  measure("V1", "Correlation", "pairs");
  // Set directly on the device, not through a document, so undo must also bring back a live
  // setting.
  db->getChronodeById("V2")->getChronode()->call("setDeadtime", {1, 7000});
  Value before = db->save();

  // The document opens another device: the first one open goes to make room.
  Value document = before;
  // Dropping V1 and renaming V2's record leaves a document with W alone. V2 stays open although
  // the document no longer names it.
  document["chronodes"].erase(0);
  document["chronodes"][0]["id"] = "W";
  Value diff = db->loadDiff(document);
  EXPECT_EQ(diff["devices"], Value::parse(R"([{"id": "W", "action": "opened"}, {"id": "V1", "action": "freed"}])"));
  EXPECT_EQ(diff["dataLost"].size(), 1u);
  db->loadDocument(document);
  EXPECT_EQ(openIds(), (std::vector<std::string>{"V2", "W"}));

  Value undone = db->undoLoad();
  // Undo restores the arrangement but not the measured data, so it reports as gone what the load
  // had listed as lost.
  EXPECT_EQ(undone["dataGone"], diff["dataLost"]);
  EXPECT_EQ(db->save(), before);
  EXPECT_EQ(openIds(), (std::vector<std::string>{"V1", "V2"}));
  // One step only: measure() loaded a document earlier, yet after this undo nothing is left to
  // undo.
  EXPECT_FALSE(db->canUndoLoad());
  EXPECT_THROW(db->undoLoad(), chronode::RuntimeError);
}

// The channels stand in opposite order in the two records. Matched by number, only channel 2
// differs, 6000 against 12000. The missing settings.name, the other id and the measurements give
// no row.
TEST(ArrangementDiff, SettingsAreComparedByChannelNumberAndOnlyWhereTheNewRecordSpeaks) {
  Value before = Value::parse(R"({"id": "A", "settings": {"name": "x"},
      "channels": [{"channelNumber": 1, "deadtime": 0}, {"channelNumber": 2, "deadtime": 6000}]})");
  Value after = Value::parse(R"({"id": "B", "measurements": [1],
      "channels": [{"channelNumber": 2, "deadtime": 12000}, {"channelNumber": 1, "deadtime": 0}]})");
  EXPECT_EQ(chronode::settingChanges(before, after),
            Value::parse(R"([{"path": "channels.2.deadtime", "before": 6000, "after": 12000}])"));
}

}  // namespace
