// The registry's configuration document over the recording fake library:
// saving with the key filter, the refusals of a document, and applying one:
// open devices changed in place, others opened, a device that is not
// attached refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "failure_text.h"
#include "key_filter.h"
#include "registry_fixture.h"

using chronode::CNDB;
using chronode::Value;

namespace {

// Gives the tests a registry over the recording fake library, and helpers that make a device
// record by opening a device, taking its settings and closing it again. Tests wrap such records
// into a document, hand it to reset() or loadFromString(), then check open ids, names and logged
// library calls. The helpers go through the registry too, so a test that counts calls after using
// them clears the log first.
class Document : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    openOnlyAttached();
  }
  // A device record as the registry writes it, with a name of our choosing.
  Value deviceRecord(const std::string& id, const std::string& name) {
    // The id is attached just while the device is opened and read. pop_back() takes off the last
    // entry, so the list ends as it began, and a test that wants the device attached must list it
    // again.
    lib.attached.push_back(id);
    db->createChronode(id);
    Value record = db->getChronodeById(id)->getSettings();
    record["settings"]["name"] = name;
    db->deleteChronode(id);
    lib.attached.pop_back();
    return record;
  }
  // A virtual device needs no place in lib.attached, so this record can be applied whatever is
  // attached.
  Value virtualRecord(const std::string& id, const std::string& name) {
    db->createChronodeVirtual(id);
    Value record = db->getChronodeById(id)->getSettings();
    record["settings"]["name"] = name;
    db->deleteChronode(id);
    return record;
  }

  // Records keep the order given, which matters because refusals count them from 1: the second in
  // the list is named device record 2.
  static Value document(const std::vector<Value>& records) {
    Value doc = Value{{"ChronodeVersion", {"2", "6", "0"}}, {"chronodes", Value::array()}};
    for (const auto& r : records) doc["chronodes"].push_back(r);
    return doc;
  }

  // Ids come in the order of the registry's list, unsorted, so expected lists also check where a
  // newly opened device was put.
  std::vector<std::string> openIds() {
    std::vector<std::string> ids;
    for (const auto& e : CNDB::getChronodes()) ids.push_back(e->id());
    return ids;
  }
  std::string nameOf(const std::string& id) { return db->getChronodeById(id)->getName().get<std::string>(); }
};

// Both devices have a measurement, so the filter has to reach into every list element and not just
// the first.
TEST_F(Document, SaveLeavesOutTheFilterPaths) {
  lib.attached = {"A", "B"};
  db->createChronode("A");
  db->createChronode("B");
  addMeasurement("A", "Counter");
  addMeasurement("B", "Histogram");

  Value saved = db->save();
  EXPECT_EQ(saved["ChronodeVersion"], (Value{"2", "6", "0"}));
  ASSERT_EQ(saved["chronodes"].size(), 2u);
  for (const auto& device : saved["chronodes"]) {
    EXPECT_FALSE(device["settings"].contains("model"));
    EXPECT_TRUE(device["settings"].contains("name"));
    for (const auto& channel : device["channels"]) EXPECT_FALSE(channel.contains("virtual"));
    ASSERT_EQ(device["measurements"].size(), 1u);
    for (const char* key : {"id", "cnId", "isRunning", "settings"})
      EXPECT_FALSE(device["measurements"][0].contains(key)) << key;
  }
  // Unfiltered: toDict, and save with an explicit empty key filter.
  Value whole = db->toDict();
  // An empty key filter differs from one left out: left out, the save filter applies; given empty,
  // nothing is removed.
  EXPECT_EQ(db->save("ignored.conf", {}, std::vector<std::string>{}), whole);
  EXPECT_TRUE(whole["chronodes"][0]["settings"].contains("model"));
  EXPECT_TRUE(whole["chronodes"][1]["measurements"][0].contains("id"));
  // A device filter keeps only the devices named.
  Value onlyB = db->save("", {"B"});
  ASSERT_EQ(onlyB["chronodes"].size(), 1u);
  EXPECT_EQ(onlyB["chronodes"][0]["id"], "B");
}

// The first device decides whether the measurement paths apply. A has no measurements here, so B's
// measurement keeps its id, while model is still removed from B's settings.
TEST_F(Document, MeasurementPathsRemoveNothingWhenTheFirstDeviceHasNoMeasurements) {
  lib.attached = {"A", "B"};
  db->createChronode("A");
  db->createChronode("B");
  addMeasurement("B", "Counter");
  Value saved = db->save();
  EXPECT_TRUE(saved["chronodes"][1]["measurements"][0].contains("id"));
  EXPECT_FALSE(saved["chronodes"][1]["settings"].contains("model"));
}

// A measurement's settings map holds its read-only values (a whole index)
// and the save filter drops it: saving reads none of them, and the document
// is the same, byte for byte, as the whole one filtered.
TEST_F(Document, SaveReadsNoValueItDropsAndWritesTheSameDocument) {
  lib.attached = {"A", "B"};
  db->createChronode("A");
  db->createChronode("B");
  // Makes the expected text the long way: build the whole document, then remove the paths. save()
  // must match it, however few values it reads.
  auto filtered = [&](std::vector<std::string> paths) {
    Value whole = db->toDict();
    chronode::filterOutKeys(whole, paths);
    return whole.dump();
  };
  // indexReads is the number of getIndex calls save() may make: one for a Histogram whose settings
  // map is built, none where the filter drops the maps.
  struct Case {
    const char* what;
    std::vector<const char*> measurementsOf;  // device of each measurement, in order
    std::vector<std::string> filter;
    size_t indexReads;
  };
  const std::vector<std::string> saveFilter = chronode::documentSaveFilter();
  const Case cases[] = {
      {"the save filter", {"A", "B"}, saveFilter, 0},
      // The first device has no measurements: the filter keeps every settings map.
      {"kept maps", {"B"}, saveFilter, 1},
      // A path inside the maps: they are read before filtering.
      {"a path inside", {"A"}, {"chronodes.measurements.settings.running"}, 1},
  };
  for (const Case& c : cases) {
    // Clears away the previous case's measurements. The loop runs over a local list, which does
    // not shrink as the registry's own does.
    const chronode::MeasurementList before = CNDB::getMeasurements();
    for (const auto& m : before) db->removeMeasurementById(m->id());
    for (const char* device : c.measurementsOf) addMeasurement(device, "Histogram");
    // Worked out before the log is cleared, since building the whole document reads the index
    // itself and would be counted against save().
    std::string expected = filtered(c.filter);
    lib.log->clear();
    // The save filter is tried as the default, with no arguments; the other filter has to be
    // passed.
    Value saved = c.filter == saveFilter ? db->save() : db->save("", {}, c.filter);
    EXPECT_EQ(lib.log->count("getIndex"), c.indexReads) << c.what;
    EXPECT_EQ(saved.dump(), expected) << c.what;
  }
}

TEST_F(Document, SaveAndToDictByNameTakeTheirArguments) {
  lib.attached = {"A", "B"};
  db->createChronode("A");
  db->createChronode("B");
  // Value{"A"} is a list of one id, in the second place, where save() takes its device filter.
  Value onlyA = db->call("save", {"", Value{"A"}});
  EXPECT_EQ(onlyA["chronodes"].size(), 1u);
  EXPECT_FALSE(onlyA["chronodes"][0]["settings"].contains("model"));
  EXPECT_TRUE(
      db->call("save", {}, Value{{"key_filter", Value::array()}})["chronodes"][0]["settings"].contains("model"));
  EXPECT_EQ(db->call("toDict"), db->toDict());
  // Here "A" is a bare string, not a list of one, and it is refused rather than taken as a filter.
  EXPECT_EQ(messageOf([&] { db->call("toDict", {"A"}); }), "toDict() argument 'cn_filter' must be list, not str");
}

TEST_F(Document, ATextThatIsNoDocumentIsRefusedAndChangesNothing) {
  lib.attached = {"A"};
  db->createChronode("A");
  lib.log->clear();
  // The texts fail at different stages, from parsing to the shape of a record, yet all must give
  // the same opening words.
  const char* texts[] = {
      "chronodes: [",                                                     // does not parse
      "{\"ChronodeVersion\": [\"2\"]}",                                   // no chronodes
      "[1, 2]",                                                           // not a map
      "chronodes: {a: 1}",                                                // not a list
      "chronodes: [1]",                                                   // a device record that is not a map
      "chronodes: [{isVirtual: true, x: !!python/object:os.system {}}]",  // not plain data
  };
  // The page's text first, then what was wrong.
  for (const char* text : texts)
    EXPECT_EQ(messageOf([&] { db->loadFromString(text); }).rfind("Error in the configuration file formatting: ", 0), 0u)
        << text;
  EXPECT_EQ(openIds(), std::vector<std::string>{"A"});
  // No free was logged, so A was not closed and opened again in between either.
  EXPECT_EQ(lib.log->count("freeChronode"), 0u);
}

TEST_F(Document, ADocumentThatCannotBeAppliedWholeIsRefusedBeforeAnythingChanges) {
  lib.attached = {"A"};
  db->createChronode("A");
  Value device = virtualRecord("V", "virtual");
  // Puts one measurement into the valid virtual record, so that a refusal can come from the
  // measurement alone.
  auto withMeasurement = [&](Value measurement) {
    Value d = device;
    d["measurements"] = Value::array({std::move(measurement)});
    return document({d});
  };
  Value noMeasurements = device;
  noMeasurements.erase("measurements");
  Value counter = {{"init_settings", Value::array()},
                   {"extra_settings", Value::array()},
                   {"read_settings", {{"name", "Counter"}}},
                   {"json_settings", {{"version", 0}}}};
  Value badChannel = device, noChannels = device;
  // The id must differ from the valid record beside it, as a document that names a device twice is
  // refused for that reason instead.
  badChannel["id"] = "W";
  // Index 3 is reported as channels[-2]: the message gives the channel's number, not its place in
  // the list.
  badChannel["channels"][3]["deadtime"] = "long";
  noChannels["channels"] = Value::array();
  Value noInit = counter, unknownClass = counter, newerVersion = counter;
  noInit.erase("init_settings");
  unknownClass["read_settings"]["name"] = "Teleporter";
  newerVersion["json_settings"]["version"] = 1;

  struct Case {
    Value document;
    std::string message;
  };
  const std::string cannot = "The configuration document cannot be applied: ";
  // In the third case a valid record comes before the bad one. V must still not open, which shows
  // that the whole document is checked before the first record is applied. The unknown class is
  // the one refusal here without the common prefix.
  const Case cases[] = {
      {Value{{"chronodes", 5}}, cannot + "it has no \"chronodes\" list"},
      {document({noMeasurements}), cannot + "device record 1 has no \"measurements\" list"},
      {document({device, badChannel}),
       cannot + "device record 2: channels[-2].deadtime: invalid literal for int() with base 10: 'long'"},
      {document({noChannels}),
       cannot + "device record 1: The settings for the Chronode must have a key                     named 'channels'"},
      {withMeasurement(noInit), cannot + "measurement 1 of device record 1 has no \"init_settings\" list"},
      {withMeasurement(unknownClass), "The class 'Teleporter' does not exist"},
      {withMeasurement(newerVersion),
       cannot + "measurement 1 of device record 1 has \"json_settings\" of an unknown version 1"},
  };
  // Drops the calls made while setting up, so the counts of 0 below cover the refusals alone.
  lib.log->clear();
  for (const auto& c : cases) EXPECT_EQ(messageOf([&] { db->reset(c.document); }), c.message) << c.document;
  EXPECT_EQ(openIds(), std::vector<std::string>{"A"});
  EXPECT_EQ(lib.log->count("freeChronode"), 0u);
  EXPECT_EQ(lib.log->count("createChronode"), 0u);
}

TEST_F(Document, WithoutAVirtualDeviceAndWithNoDeviceTheUploadIsRefused) {
  // The helper detaches A again, so at the load nothing is attached or open.
  Value physical = deviceRecord("A", "a");
  // This refusal comes back as a value with status 404; the one further down is thrown.
  Value refusal = db->loadFromString(document({physical}).dump());
  EXPECT_EQ(refusal.dump(),
            R"({"error":{"message":"The file has no Virtual Chronode defined and there is no device is connected.",)"
            R"("status":404}})");
  EXPECT_TRUE(openIds().empty());

  // With one virtual device the same document is applied; a physical
  // record whose device is not attached is refused, before anything changes.
  Value virt = virtualRecord("V1", "replay");
  EXPECT_EQ(db->loadFromString(document({virt}).dump()).dump(), R"({"status":"File loaded correctly","code":200})");
  EXPECT_EQ(openIds(), std::vector<std::string>{"V1"});
  EXPECT_EQ(nameOf("V1"), "replay");
  // V1's record could be applied but A's cannot, so neither is, and V1 stays open under its name.
  EXPECT_EQ(messageOf([&] {
              db->loadFromString(document({virt, physical}).dump());
            }),
            "Error in the configuration file formatting: The configuration document cannot be applied: device "
            "record 2: the device 'A' is not attached");
  EXPECT_EQ(openIds(), std::vector<std::string>{"V1"});
  EXPECT_EQ(nameOf("V1"), "replay");
}

TEST_F(Document, ResetWithoutADocumentReleasesEveryDevice) {
  lib.attached = {"A", "B"};
  db->createChronode("A");
  db->createChronode("B");
  addMeasurement("A", "Counter");
  EXPECT_EQ(db->reset(), 0);
  EXPECT_TRUE(openIds().empty());
  EXPECT_TRUE(CNDB::getMeasurements().empty());
  EXPECT_EQ(lib.log->count("freeChronode"), 2u);
  // Called by name on a registry that is already empty, it still returns 0.
  EXPECT_EQ(db->call("reset"), 0);
}

TEST_F(Document, ADeviceThatIsNotAttachedIsRefusedAndChangesNothing) {
  // The helper leaves X detached, so the record names an instrument the library does not list.
  Value x = deviceRecord("X", "from X");
  lib.attached = {"A"};
  db->createChronode("A");
  addMeasurement("A", "Counter");
  lib.log->clear();
  EXPECT_EQ(messageOf([&] { db->reset(document({x})); }),
            "The configuration document cannot be applied: device record 1: the device 'X' is not attached");
  EXPECT_EQ(openIds(), std::vector<std::string>{"A"});
  EXPECT_EQ(CNDB::getMeasurements().size(), 1u);
  // The missing device is found without trying to open it.
  EXPECT_EQ(lib.log->count("createChronode"), 0u);
  EXPECT_EQ(lib.log->count("freeChronode"), 0u);
}

TEST_F(Document, ARecordThatOpensAnotherDeviceReleasesTheFirstOpenOne) {
  Value b = deviceRecord("B", "from B");
  lib.attached = {"A", "B", "C"};
  db->createChronode("A");
  db->createChronode("C");
  addMeasurement("A", "Counter");
  lib.log->clear();
  db->reset(document({b}));
  // B needs a device of its own, so A, the first, is freed and B goes on the end: [A, C] becomes
  // [C, B]. C stays open although the document does not name it.
  EXPECT_EQ(openIds(), (std::vector<std::string>{"C", "B"}));
  EXPECT_EQ(nameOf("B"), "from B");
  EXPECT_EQ(lib.log->count("freeChronode"), 1u);
  // The one measurement belonged to A and goes with it.
  EXPECT_TRUE(CNDB::getMeasurements().empty());
}

// An instrument cannot be opened twice: an open device the document names is
// changed where it is, its measurements replaced; only a document that asks
// for another resolution opens it again.
TEST_F(Document, AnOpenDeviceIsChangedInPlaceUnlessItsResolutionChanges) {
  lib.attached = {"A"};
  db->createChronode("A");
  // Starting from the device's own settings keeps its resolution in the record, so the first reset
  // has no cause to open it again.
  Value a = db->getChronodeById("A")->getSettings();
  a["settings"]["name"] = "renamed";
  a["measurements"] = Value::array({Value{{"init_settings", Value::array()},
                                          {"extra_settings", Value::array()},
                                          {"read_settings", {{"name", "Histogram"}}},
                                          {"json_settings", {{"version", 0}}}}});
  // Holding the entry keeps it alive through both resets, so a new entry cannot land on the same
  // address and pass for the old one.
  auto entry = db->getChronodeById("A");
  auto old = addMeasurement("A", "Counter");
  lib.log->clear();
  db->reset(document({a}));
  EXPECT_EQ(db->getChronodeById("A"), entry);
  EXPECT_EQ(nameOf("A"), "renamed");
  // The document's Histogram replaces the Counter rather than joining it: one measurement, not
  // two.
  ASSERT_EQ(CNDB::getMeasurements().size(), 1u);
  EXPECT_EQ(CNDB::getMeasurements()[0]->pyClassName(), "Histogram");
  EXPECT_EQ(lib.log->count("freeChronode"), 0u);
  EXPECT_EQ(lib.log->count("createChronode"), 0u);

  a["resolution"] = "HighResB";
  db->reset(document({a}));
  EXPECT_NE(db->getChronodeById("A"), entry);
  // The log was last cleared before the first reset, so this 1 covers both: none then, one for the
  // change of resolution.
  EXPECT_EQ(lib.log->count("freeChronode"), 1u);
  EXPECT_EQ(lib.log->matching("createChronode("), std::vector<std::string>{"createChronode(\"A\", HighResB)"});
  EXPECT_EQ(CNDB::getMeasurements().size(), 1u);
}

TEST_F(Document, ARecordWithoutResolutionOpensAtStandard) {
  Value a = deviceRecord("A", "a");
  // Without the key the load falls back on Standard, and the logged call shows the resolution that
  // reached the library.
  a.erase("resolution");
  lib.attached = {"A"};
  lib.log->clear();
  db->reset(document({a}));
  EXPECT_EQ(lib.log->matching("createChronode("), std::vector<std::string>{"createChronode(\"A\", Standard)"});
}

TEST_F(Document, EachRecordGoesToTheDeviceOfExactlyItsId) {
  // A1 is also the middle of XA1Y, so matching by part of an id could give the inner record to the
  // outer device.
  Value outer = deviceRecord("XA1Y", "outer"), inner = deviceRecord("A1", "inner");
  lib.attached = {"XA1Y", "A1"};
  db->reset(document({outer, inner}));
  EXPECT_EQ(openIds(), (std::vector<std::string>{"XA1Y", "A1"}));
  EXPECT_EQ(nameOf("XA1Y"), "outer");
  EXPECT_EQ(db->getChronodes()[1]->getName(), "inner");
}

TEST_F(Document, LoadReadsTheFileAndGetDictPassesTheReadersFailureOn) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time off each other's file.
  fs::path file = fs::temp_directory_path() / ("chronode-load-" + std::to_string(::getpid()) + ".yaml");
  Value virt = virtualRecord("V7", "from file");
  // The stream is a temporary, closed at the end of this statement, so the text is written out
  // before load() opens the file.
  std::ofstream(file) << document({virt}).dump();
  db->load(file.string());
  EXPECT_EQ(nameOf("V7"), "from file");
  EXPECT_EQ(db->getDict(file.string()), document({virt}));
  fs::remove(file);
  EXPECT_EQ(messageOf([&] { db->load(file.string()); }),
            "The configuration file " + file.string() + " could not be read: No such file or directory");
  // Loading from another path does not make that path the database path.
  EXPECT_EQ(db->databasePath, "chronode-webapp.conf");
}

TEST_F(Document, JsonSettingsVersions) {
  // The extra key x tells a map passed on whole from an empty one.
  auto json = [](Value version) { return Value{{"json_settings", {{"version", version}, {"x", 1}}}}; };
  // Versions -1 and 0 both come back as 0. Version 1, or "0" as text, gives null; no version, or
  // no json_settings, gives an empty map.
  EXPECT_EQ(db->load_json_settings(json(-1)), (Value{{"version", 0}, {"x", 1}}));
  EXPECT_EQ(db->load_json_settings(json(0)), (Value{{"version", 0}, {"x", 1}}));
  EXPECT_TRUE(db->load_json_settings(json(1)).is_null());
  EXPECT_TRUE(db->load_json_settings(json("0")).is_null());
  EXPECT_EQ(db->load_json_settings(Value{{"json_settings", {{"x", 1}}}}), Value::object());
  EXPECT_EQ(db->load_json_settings(Value::object()), Value::object());
}

TEST_F(Document, MeasurementsComeBackWithTheirClassArgumentsNameAndVersion) {
  Value device = virtualRecord("V", "virtual");
  // The saved form names its class in "read_settings"; only init settings
  // marked as arguments with a value become constructor arguments.
  Value saved = {{"init_settings",
                  {{{"pyVarName", "binwidth"}, {"args", true}, {"value", 5}},
                   {{"pyVarName", "n_values"}, {"args", false}, {"value", 1}},
                   {{"pyVarName", "channels"}, {"args", true}, {"value", nullptr}}}},
                 {"extra_settings", {{{"pyVarName", "name"}, {"value", "rates"}}}},
                 {"read_settings", {{"name", "Counter"}}},
                 {"json_settings", {{"version", -1}}}};
  // The earlier form names it in "extra_settings" and has no read settings.
  Value earlier = {{"init_settings", Value::array()},
                   {"extra_settings", {{"pyClassName", "Histogram"}, {"name", "delays"}}}};
  // The saved form lists its extra settings as pyVarName records, the earlier one as a plain map.
  // Loading both in one document shows that the form is told apart for each measurement.
  device["measurements"] = Value::array({saved, earlier});
  lib.log->clear();
  db->reset(document({device}));

  // Of three init settings only binwidth is passed: n_values is not marked as an argument and
  // channels has no value, which leaves Counter(5).
  EXPECT_EQ(lib.log->matching("Counter("), std::vector<std::string>{"Counter(5)"});
  EXPECT_EQ(lib.log->matching("Histogram("), std::vector<std::string>{"Histogram()"});
  auto measurements = CNDB::getMeasurements();
  ASSERT_EQ(measurements.size(), 2u);
  EXPECT_EQ(measurements[0]->getChronodesId(), "V");
  // The stored names come back in the extra settings, which the page shows.
  auto storedName = [](const auto& m) {
    // Both forms end up as pyVarName records in the entry, so one lookup serves both.
    return chronode::getObjectByPyVarName(m->getExtraSettings(), "name")["value"];
  };
  EXPECT_EQ(storedName(measurements[0]), "rates");
  EXPECT_EQ(measurements[0]->getJsonSettings()["version"], 0);
  EXPECT_EQ(storedName(measurements[1]), "delays");
  EXPECT_EQ(measurements[1]->getReadSettings(), Value::array());
}

}  // namespace
