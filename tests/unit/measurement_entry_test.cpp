// Measurement entries over the recording fake: creation through the
// registry, names, records, applying changed records, re-creation and data.
#include "measurement_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "failure_text.h"
#include "json_writer.h"
#include "measurement_signatures.h"
#include "numeric_array.h"
#include "record_keys.h"
#include "registry_fixture.h"

using chronode::Args;
using chronode::CNDB;
using chronode::MeasurementEntry;
using chronode::Value;

namespace {

// The handler keeps its own copy of the value and gives the same answer to every call, whatever
// the arguments.
fake::FakeObject::Handler returns(Value v) {
  return [v](const Args&, const Value&) { return v; };
}

// Init settings as the browser composes them: positional values with their form description.
const Value kCounterInit = Value::parse(R"([
  {"value": [1, 2], "args": true, "displayName": "Channels", "inputType": "channelsInput"},
  {"value": 1000, "args": true, "displayName": "Bin width", "unit": "ps", "min": 1},
  {"value": 10, "args": true, "displayName": "Values"}])");

// Each test starts with DEV1 open and an empty call log, so the counts and matches in the log
// cover only what the test itself caused.
class Measurements : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    db->createChronode("DEV1");
    lib.log->clear();
  }

  // Created as the browser does: list-form extra settings with name and comments.
  std::shared_ptr<MeasurementEntry> create(const std::string& cls, const Value& init = Value::array(),
                                           Value extra = Value::parse(R"([{"pyVarName": "name", "value": ""},
                                                                         {"pyVarName": "comments", "value": ""}])")) {
    // The constructor arguments are the values of the records marked "args", in their order; the
    // full records go along separately as init settings.
    Args args;
    for (const auto& r : init)
      if (r.value("args", false)) args.push_back(r["value"]);
    // The reply is a pair of id and settings; the entry is then looked up by that id, as a client
    // would.
    Value result =
        db->createMeasurement("DEV1", cls, args, Value::object(), init, extra, Value::object(), Value{{"version", 1}});
    return db->getMeasurementById(result[0].get<std::string>());
  }
  // The reference belongs to the library object the entry holds now. After a re-creation the entry
  // holds another one, so fetch it again. A different object type throws std::bad_cast.
  fake::FakeMeasurement& libraryObject(const std::shared_ptr<MeasurementEntry>& m) {
    return dynamic_cast<fake::FakeMeasurement&>(*m->getMeasurementObject());
  }
  // Builds the three groups setSettings needs. The json_settings differ from those given at
  // creation, so a test can see that they were applied.
  static Value record(Value init, Value extra) {
    return Value{
        {"init_settings", std::move(init)}, {"extra_settings", std::move(extra)}, {"json_settings", {{"k", 2}}}};
  }
};

}  // namespace

// The count is read from the entry rather than assumed. Number 1 gets no digit and keeps the
// trailing space, " Counter "; the next is " Counter 2".
TEST_F(Measurements, CreationAnswersIdAndSettingsAndNamesPerClass) {
  Args args{Value::array({1, 2}), 1000, 10};
  Value result = db->createMeasurement("DEV1", "Counter", args, Value::object(), kCounterInit,
                                       Value{{"name", ""}, {"comments", ""}}, Value::array(), Value::object());
  EXPECT_EQ(lib.log->matching("Counter("), (std::vector<std::string>{"Counter([1, 2], 1000, 10)"}));
  ASSERT_EQ(result.size(), 2u);
  auto first = db->getMeasurementById(result[0].get<std::string>());
  ASSERT_TRUE(first);
  // The settings in the creation reply must equal a later read of the same entry.
  EXPECT_EQ(result[1], first->getMeasurementSettings());
  int count = first->getMeasurementCount();
  EXPECT_EQ(first->getName(), count == 1 ? " Counter " : " Counter " + std::to_string(count));

  auto second = create("Counter");
  EXPECT_EQ(second->getMeasurementCount(), count + 1);
  EXPECT_EQ(second->getName(), " Counter " + std::to_string(count + 1));
  EXPECT_NE(first->id(), second->id());
  // A space goes before each capital letter and none before a digit, so "Histogram2D" splits into
  // "Histogram2" and "D".
  EXPECT_EQ(chronode::defaultMeasurementName("HistogramLogBins", 1), " Histogram Log Bins ");
  EXPECT_EQ(chronode::defaultMeasurementName("Histogram2D", 3), " Histogram2 D 3");

  // The device's record and scan list it.
  EXPECT_EQ(db->scanChronode(true)[0]["measurements"][1], (Value{{"id", second->id()}, {"pyClassName", "Counter"}}));
  EXPECT_EQ(db->getChronodeById("DEV1")->call("getCountPyClassName"), (Value{{"Counter", 2}}));
}

TEST_F(Measurements, RecordHoldsLiveSettingsAndCatalogueOrderedEntrySettings) {
  auto m = create("Counter", kCounterInit);
  Value rec = m->getSettings();
  // keysOf is compared as a list, so the order of the keys is checked too, not just their
  // presence.
  EXPECT_EQ(keysOf(rec), (std::vector<std::string>{"id", "isRunning", "init_settings", "settings", "extra_settings",
                                                   "json_settings", "cnId"}));
  EXPECT_EQ(rec["isRunning"], true);
  EXPECT_EQ(rec["init_settings"], kCounterInit);
  EXPECT_EQ(rec["cnId"], "DEV1");
  EXPECT_EQ(keysOf(rec["settings"]),
            (std::vector<std::string>{"index", "ifDataNormalized", "hasLogYAxis", "name", "comments", "running"}));
  EXPECT_EQ(rec["settings"]["index"], Value::array({0, 1000}));
  Value items = rec["extra_settings"];
  // Creation passed only name and comments; the record also lists the two display flags, which
  // come first. Later tests rely on name at position 2 and comments at 3.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], (Value{{"pyVarName", "ifDataNormalized"}, {"value", false}}));
  EXPECT_EQ(items[2], (Value{{"pyVarName", "name"}, {"value", m->getName()}}));  // empty name shows the default
  EXPECT_EQ(items[3]["pyVarName"], "comments");

  auto scope = create("Scope");
  EXPECT_EQ(scope->getEntrySettings()[0]["pyVarName"], "name");  // list form without stacking: none added

  // Map form: the stacking flag is added; the entry settings follow the catalogue.

  Value mapScope = db->createMeasurement("DEV1", "Scope", {}, Value::object(), Value::array(),
                                         Value{{"name", "S"}, {"comments", ""}}, Value::array(), Value::object());
  // The map gave only name and comments, so the first of these three entries was added by the
  // creation.
  Value listed = db->getMeasurementById(mapScope[0].get<std::string>())->getEntrySettings();
  EXPECT_EQ(listed[0]["pyVarName"], "toggleStacking");
  EXPECT_EQ(listed[1]["pyVarName"], "name");
  EXPECT_EQ(listed[2]["pyVarName"], "comments");

  // "ready" stands twice in the catalogue: read twice, stored once.
  auto cbm = create("CountBetweenMarkers");
  // Cleared so that only the reads of the next call are counted, not those made while the entry
  // was created.
  lib.log->clear();
  Value settings = cbm->getMeasurementSettings();
  EXPECT_EQ(lib.log->count("ready("), 2u);
  EXPECT_EQ(keysOf(settings).size(), 6u);
}

// A changed init setting needs a new library object, which loses its data, while the other groups
// can be applied to the existing one. The entry keeps its id and number either way.
TEST_F(Measurements, SetSettingsRecreatesOnlyWhenInitSettingsChange) {
  auto m = create("Counter", kCounterInit);
  std::string id = m->id();
  int count = m->getMeasurementCount();
  auto original = m->getMeasurementObject();
  Value extra = m->getEntrySettings();
  extra[2]["value"] = "Renamed";
  extra[3]["value"] = "note";

  // The same three records in another order count as unchanged: the object stays, and the log
  // still shows the single construction from create().
  Value reordered = Value::array({kCounterInit[2], kCounterInit[0], kCounterInit[1]});
  m->setSettings(record(reordered, extra));
  EXPECT_EQ(m->getMeasurementObject(), original);
  EXPECT_EQ(lib.log->count("Counter("), 1u);
  EXPECT_EQ(m->getName(), "Renamed");
  EXPECT_EQ(m->getComments(), "note");
  EXPECT_EQ(m->getJsonSettings(), (Value{{"k", 2}}));

  // Stopping the old object first makes the running check below meaningful: a running state can
  // then only come from the new object.
  original->call("stop");
  Value relabelled = kCounterInit;
  relabelled[1]["displayName"] = "Binwidth";  // a form-description change counts
  relabelled[2]["value"] = 20;
  m->setSettings(record(relabelled, extra));
  EXPECT_NE(m->getMeasurementObject(), original);
  // The constructor arguments are taken again from the new init records, so the changed value 20
  // arrives as the third argument.
  EXPECT_EQ(lib.log->matching("Counter(").back(), "Counter([1, 2], 1000, 20)");
  EXPECT_EQ(m->id(), id);
  EXPECT_EQ(m->getMeasurementCount(), count);
  EXPECT_EQ(m->getInitSettings(), relabelled);
  EXPECT_EQ(m->getIsRunning(), true);  // the new object runs, although the old one was stopped
  EXPECT_EQ(db->getMeasurementById(id), m);

  // A later entry never takes the id, even if the first object's address comes back.
  auto other = create("Counter");
  EXPECT_NE(other->id(), id);
}

TEST_F(Measurements, RefusedRecreationKeepsTheOldObjectWorking) {
  auto m = create("Counter", kCounterInit);
  auto original = m->getMeasurementObject();
  // The refusal comes from the library while the replacement is being built. The old object must
  // therefore be kept until the new one exists.
  lib.prepareMeasurement = [](fake::FakeMeasurement&) { throw chronode::RuntimeError("binwidth must be positive"); };
  Value changed = kCounterInit;
  changed[1]["value"] = -5;
  // Init settings are applied first, so a refusal there leaves all three groups unapplied, and the
  // message has to say so.
  EXPECT_EQ(messageOf([&] { m->setSettings(record(changed, m->getEntrySettings())); }),
            "The measurement record was not applied: init_settings was refused (binwidth must be positive). "
            "Applied: none. Not applied: init_settings, extra_settings, json_settings.");
  EXPECT_EQ(m->getMeasurementObject(), original);
  EXPECT_EQ(m->getInitSettings(), kCounterInit);
  EXPECT_EQ(m->getIsRunning(), true);
}

TEST_F(Measurements, SetSettingsNeedsItsGroupsAndRecords) {
  auto m = create("Counter", kCounterInit);
  // The other two groups are present, so the message can only concern the missing one.
  EXPECT_EQ(messageOf([&] {
              m->setSettings(Value{{"extra_settings", Value::array()}, {"json_settings", {}}});
            }),
            "The measurement record has no 'init_settings'");
  // The init settings are unchanged here, so the failure comes from the extra settings alone: a
  // record without an entry for the name is refused.
  Value noName = Value::parse(R"([{"pyVarName": "comments", "value": "x"}])");
  EXPECT_EQ(messageOf([&] { m->setSettings(record(kCounterInit, noName)); }),
            "The extra setting 'name' has no 'value'");
  Value noPyVarName = Value::parse(R"([{"value": "x"}])");
  EXPECT_EQ(messageOf([&] { m->setSettings(record(kCounterInit, noPyVarName)); }),
            "An extra setting has no 'pyVarName'");
}

// The whole record has to be checked before any of it is applied, since a re-creation cannot be
// taken back without losing data.
TEST_F(Measurements, MalformedRecordChangesNothing) {
  auto m = create("Counter", kCounterInit);
  auto original = m->getMeasurementObject();
  const Value name = m->getName();
  // Each record also changes the init settings (a re-creation) and the
  // name: neither may happen when a later field does not fit.
  Value changedInit = kCounterInit;
  changedInit[2]["value"] = 20;
  // Puts the given entry after a valid name and comments, so a check that applied entries as it
  // went would already have renamed the measurement.
  auto extraWith = [](Value last) {
    Value extra =
        Value::parse(R"([{"pyVarName": "name", "value": "renamed"}, {"pyVarName": "comments", "value": ""}])");
    extra.push_back(std::move(last));
    return extra;
  };
  struct Case {
    Value record;
    std::string message;
  };
  // The last two records also end in an extra setting without a pyVarName. Their messages speak of
  // init_settings, so that group is checked first. Values in the messages are written in Python
  // style, as {'value': 1}.
  const std::vector<Case> cases = {
      {record(changedInit, extraWith(Value{{"pyVarName", "hasLogYAxis"}, {"value", "yes"}})),
       "extra_settings.hasLogYAxis must be true or false, not 'yes'"},
      {record(changedInit, extraWith(Value{{"pyVarName", 5}, {"value", 1}})),
       "An extra setting's pyVarName must be a text, not 5"},
      {record(changedInit, extraWith(Value{{"pyVarName", "comments"}, {"value", 3}})),
       "extra_settings.comments must be a text, not 3"},
      {record(Value{{"value", 1}}, extraWith(Value::object())),
       "init_settings must be a list of records, got {'value': 1}"},
      {record(Value::array({1}), extraWith(Value::object())), "init_settings must be a list of records, got [1]"},
  };
  // All cases run on one entry, so a change left behind by one of them would also fail those after
  // it.
  for (const auto& c : cases) {
    EXPECT_EQ(messageOf([&] { m->setSettings(c.record); }), c.message);
    EXPECT_EQ(m->getMeasurementObject(), original);
    EXPECT_EQ(m->getInitSettings(), kCounterInit);
    EXPECT_EQ(m->getName(), name);
  }
}

// For this class ifDataNormalized holds a text, "g2", "ps" or "off", instead of true or false, and
// the two getters must follow the text.
TEST_F(Measurements, LogBinModesAreSetByTheirRecord) {
  auto m = create("HistogramLogBins", Value::array(),
                  Value::parse(R"([{"pyVarName": "ifDataNormalized", "value": "g2"}, {"pyVarName": "name", "value": ""},
                                   {"pyVarName": "comments", "value": ""}])"));
  EXPECT_EQ(m->getIfDataNormalizedType(), "g2");
  // Applies a full record with empty init settings, equal to those at creation, so only the mode
  // and the texts change.
  auto applyMode = [&](const char* mode) {
    Value extra =
        Value::array({Value{{"pyVarName", "ifDataNormalized"}, {"value", mode}},
                      Value{{"pyVarName", "hasLogYAxis"}, {"value", false}},
                      Value{{"pyVarName", "name"}, {"value", "h"}}, Value{{"pyVarName", "comments"}, {"value", ""}}});
    m->setSettings(record(Value::array(), extra));
  };
  applyMode("ps");
  EXPECT_EQ(m->getIfDataNormalizedCountsPerPs(), true);
  EXPECT_EQ(m->getIfDataNormalizedG2(), false);
  // The stored setting keeps the choice twice, as value and as defaultSelected, and both must move
  // together. The entry settings list only the value.
  Value stored = chronode::getObjectByPyVarName(m->getExtraSettings(), "ifDataNormalized");
  EXPECT_EQ(stored["value"], "ps");
  EXPECT_EQ(stored["defaultSelected"], "ps");
  EXPECT_EQ(m->getEntrySettings()[0], (Value{{"pyVarName", "ifDataNormalized"}, {"value", "ps"}}));

  // With the mode "ps", getData must answer from this library function instead of the raw data.
  libraryObject(m).on("getDataNormalizedCountsPerPs", returns(Value::array({0.5})));
  EXPECT_EQ(m->runFunctionByName("getData"), Value::array({0.5}));

  applyMode("off");
  EXPECT_EQ(m->getIfDataNormalizedCountsPerPs(), false);
  EXPECT_EQ(m->getIfDataNormalizedG2(), false);
  EXPECT_EQ(m->getEntrySettings()[0]["value"], "off");
  EXPECT_EQ(m->runFunctionByName("getData"), Value::array({1, 2, 3}));  // raw
}

// Each event list becomes an x row and a y row for drawing steps. State 1 is drawn at 1, state 2
// at 0 and state 0 at 0.5.
TEST_F(Measurements, ScopeEventsBecomeStepSeries) {
  auto m = create("Scope");
  auto& object = libraryObject(m);
  object.on("getWindowSize", returns(1000));
  object.on("getData", returns(Value::parse(R"([
      [{"time": 100, "state": 1}, {"time": 250, "state": 2}, {"time": 400, "state": 1}],
      [{"time": 30, "state": 0}],
      []])")));
  // In the first channel x repeats at 250 and 400, where the level changes, to give vertical
  // edges. The last level runs on to the window's end at 1000. A channel without events gives two
  // empty rows.
  EXPECT_EQ(m->runFunctionByName("getData"), Value::parse(R"([
      [[100, 250, 250, 400, 400, 1000], [1, 1, 0, 0, 1, 1]],
      [[30, 1000], [0.5, 0.5]],
      [[], []]])"));
}

// The error is the normalised value divided by the square root of the raw count: 0.5 / 1 = 0.5 and
// 2 / 2 = 1.0. Comparing JSON text also tells 1 from 1.0 and can show NaN, which never equals
// itself.
TEST_F(Measurements, NormalisedCorrelationCarriesPoissonErrors) {
  auto m = create("Correlation");
  auto& object = libraryObject(m);
  object.on("getDataNormalized", returns(Value::array({0.5, 2, 2})));
  object.on("getData", returns(Value::array({1, 4, 4})));
  EXPECT_EQ(m->runFunctionByName("getData"), Value::array({1, 4, 4}));  // flag off: raw data
  m->setIfDataNormalized(true);
  EXPECT_EQ(chronode::toJson(m->runFunctionByName("getData")), "[[0.5, 2, 2], [0.5, 1.0, 1.0]]");

  // With no counts at all both rows are zero, even though the library's normalised data still says
  // 0.5, 2, 2; nothing is divided by zero.
  object.on("getData", returns(Value::array({0, 0, 0})));
  EXPECT_EQ(chronode::toJson(m->runFunctionByName("getData")), "[[0.0, 0.0, 0.0], [0.0, 0.0, 0.0]]");

  // A negative count (the simulation draws them) has no error bar: NaN, not a failed read.
  object.on("getData", returns(Value::array({-1, 4, 4})));
  EXPECT_EQ(chronode::toJson(m->runFunctionByName("getData")), "[[0.5, 2, 2], [NaN, 1.0, 1.0]]");

  // Without the library's normalised data the read fails; it does not quietly fall back to raw
  // counts.
  object.remove("getDataNormalized");
  EXPECT_THROW(m->runFunctionByName("getData"), chronode::FunctionNotFound);
}

// Goes through the stages at which a creation can fail: unknown class, library constructor, extra
// settings, argument types. None may leave an entry behind.
TEST_F(Measurements, BadCreationsRegisterNothingAndSayWhy) {
  EXPECT_EQ(messageOf([&] { create("Kounter"); }), "The class 'Kounter' does not exist");
  lib.prepareMeasurement = [](fake::FakeMeasurement&) {
    throw chronode::ArgumentError("Counter() missing 'channels'");
  };
  EXPECT_EQ(messageOf([&] { create("Counter"); }),
            "Failed initialisation of measurement 'Counter': Counter() missing 'channels'");
  // The hook would otherwise refuse the next creation as well, before it reached the check of the
  // extra settings.
  lib.prepareMeasurement = nullptr;
  EXPECT_EQ(
      messageOf([&] { create("Countrate", Value::array(), Value::parse(R"([{"pyVarName": "index", "value": 1}])")); }),
      "Error initialising measurement entry in the database: 'index' is not an extra setting of a measurement");
  EXPECT_FALSE(lib.measurements.back()->running);  // the refused entry's library object does not run on
  // Calls by name with a text where the list of arguments belongs, which the typed C++ call would
  // not allow.
  EXPECT_EQ(messageOf([&] {
              db->call("createMeasurement", {"DEV1", "Countrate", "notalist", Value::object(), 1, 2, 3, 4});
            }),
            "createMeasurement() argument 'args' must be list");
  EXPECT_TRUE(CNDB::getMeasurements().empty());
  // An unknown measurement id answers null instead of throwing.
  EXPECT_TRUE(db->runMeasurementFunction("12345", "getData", {}, Value::object()).is_null());
}

// The process's registry state is destroyed at exit with whatever it still
// holds; each measurement entry erases its id from the live-id set as it goes,
// so that set has to outlive the lists (a use after free the address
// sanitizer reports in the child).
TEST_F(Measurements, AProcessEndingWithMeasurementsRegisteredExitsCleanly) {
  create("Counter");
  // In this style the child process runs the test again from its start instead of going on from a
  // fork, which is unreliable once other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit runs the destructors of static objects, which is the step under test; a crash there
  // would change the exit code.
  EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
}

// A run with a set duration cannot simply go on after a restore. It comes back stopped and
// cleared, while the same settings in an ordinary creation start running.
TEST_F(Measurements, DocumentRestoreOfATimedRunComesBackStoppedAndCleared) {
  Value timed = Value::parse(R"({"runStartForInfo": {"startForType": "startForClear"}})");
  EXPECT_TRUE(CNDB::is_start_for(timed));
  EXPECT_FALSE(CNDB::is_start_for(Value::parse(R"({"runStartForInfo": {"startForType": "start"}})")));
  EXPECT_FALSE(CNDB::is_start_for(Value::array()));

  // The final true marks a creation from a document; the second creation below leaves it out.
  Value restored = db->createMeasurement("DEV1", "Countrate", {}, Value::object(), Value::array(), Value::array(),
                                         Value::object(), timed, true);
  EXPECT_FALSE(lib.measurements.back()->running);
  EXPECT_EQ(lib.log->count("clear("), 1u);
  db->createMeasurement("DEV1", "Countrate", {}, Value::object(), Value::array(), Value::array(), Value::object(),
                        timed);
  EXPECT_TRUE(lib.measurements.back()->running);

  // Freeing the device takes its measurements with it, stopped.
  auto kept = lib.measurements.back();
  EXPECT_TRUE(db->deleteChronode("DEV1"));
  EXPECT_FALSE(kept->running);
  EXPECT_TRUE(CNDB::getMeasurements().empty());
}

// [1, 1, 2] and [1, 2, 2] have the same length and the same distinct values, so only counting
// repeats tells them apart. Numbers compare by value: 5 equals 5.0.
TEST(OrderBlindComparison, ListsMatchAsMultisetsAtEveryLevel) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {R"([{"a": [1, 2]}, {"b": 1}])", R"([{"b": 1}, {"a": [2, 1]}])", true},
      {R"([1, 1, 2])", R"([1, 2, 2])", false},
      {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
      {R"([5])", R"([5.0])", true},
      {R"([{"value": 1, "displayName": "x"}])", R"([{"value": 1, "displayName": "y"}])", false},
  };
  for (const auto& [a, b, same] : cases)
    EXPECT_EQ(chronode::sameIgnoringOrder(Value::parse(a), Value::parse(b)), same) << a << " vs " << b;
}

// getDataForView answers rows [x, data…] at the points a plot of that width shows.
TEST_F(Measurements, DataForViewKeepsPeaksAndEveryBinOfAZoom) {
  auto m = create("Histogram");
  auto& object = libraryObject(m);
  // 40 bins 10 ps apart, flat at 1 but for one peak and one dip in three of four
  // quarters: four columns of ten bins each.
  std::vector<std::int64_t> bins(40, 1), index(40);
  // Bin i lies at x = 10 * i, so the peak in bin 23 appears at 230 in the expected rows.
  for (std::size_t i = 0; i < 40; ++i) index[i] = 10 * std::int64_t(i);
  bins[3] = 9, bins[7] = 0, bins[23] = 100, bins[27] = -5, bins[31] = -1, bins[38] = 50;
  // The handlers refer to the vectors above and build the arrays anew on each call, so both
  // vectors must outlive every read.
  object.on("getData", [&](const Args&, const Value&) { return chronode::NumericArray::ints(bins).toValue(); });
  object.on("getIndex", [&](const Args&, const Value&) { return chronode::NumericArray::ints(index).toValue(); });
  // The arguments are width, x_min and x_max; the last two may be left out. The reply is turned
  // into plain lists so it can be compared with parsed JSON.
  auto view = [&](Args args) { return chronode::plainValue(m->runFunctionByName("getDataForView", args)); };
  struct Case {
    const char* what;
    Args args;
    const char* rows;
  };
  // Up to four points per column pass unreduced: for width 4 that is 16, so the 40 bins are
  // reduced but the 8 of the zoom to 100..150 are not. With width 1 only the highest and lowest
  // bin remain, 100 at 230 and -5 at 270.
  const Case cases[] = {
      {"whole range: each column's extremes in x order, a flat column once",
       {4},
       "[[30, 70, 100, 230, 270, 310, 380], [9, 0, 1, 100, -5, -1, 50]]"},
      {"zoom: every bin of the range and one beyond each end",
       {4, 100, 150},
       "[[90, 100, 110, 120, 130, 140, 150, 160],"
       " [1, 1, 1, 1, 1, 1, 1, 1]]"},
      {"zoom from one end only", {4, 355}, "[[350, 360, 370, 380, 390], [1, 1, 1, 50, 1]]"},
      {"zoom still wider than four points per column: reduced", {1, 0, 390}, "[[230, 270], [100, -5]]"},
      {"zoom beyond the data: the last bin", {4, 1000, 2000}, "[[390], [1]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(view(c.args), Value::parse(c.rows)) << c.what;
  EXPECT_EQ(view({200}).at(0).size(), 40u) << "fewer bins than columns: all of them";

  // Several rows follow the first one's extremes; without an index x is the bin number.
  object.remove("getIndex");
  object.on("getData",
            returns(Value::parse("[[1, 5, 2, 2, 2, 2, 2, 2, 2, 0], [10, 11, 12, 13, 14, 15, 16, 17, 18, 19]]")));
  // Width 2 gives columns of five bins. The first has its extremes in bins 0 and 1, the second in
  // bins 5 and 9; among equal values the first bin is taken. The second row is read at those same
  // bins.
  EXPECT_EQ(view({2}), Value::parse("[[0, 1, 5, 9], [1, 5, 2, 0], [10, 11, 15, 19]]"));
  // Only bin 3 lies within 2.5..3; bins 2 and 4 are the neighbours beyond each end.
  EXPECT_EQ(view({2, 2.5, 3}), Value::parse("[[2, 3, 4], [2, 2, 2], [12, 13, 14]]"));

  object.on("getData", returns(Value::array()));
  EXPECT_EQ(view({100}), Value::parse("[[], []]")) << "no data yet: empty rows";
}

TEST_F(Measurements, DataForViewRefusesBadArgumentsAndDataItCannotReduce) {
  auto m = create("Histogram");
  libraryObject(m).on("getData", returns(Value::array({1, 2, 3})));
  // Returns the message of the failed read, so each line below pairs an argument list with its
  // text.
  auto failure = [&](Args args) { return messageOf([&] { m->runFunctionByName("getDataForView", args); }); };
  EXPECT_EQ(failure({0}), "getDataForView() argument 'width' must be at least 1, not 0");
  EXPECT_EQ(failure({}), "getDataForView() missing required argument: 'width'");
  EXPECT_EQ(failure({"wide"}), "getDataForView() argument 'width' must be int, not str");
  EXPECT_EQ(failure({10, "a"}), "getDataForView() argument 'x_min' must be float, not str");
  EXPECT_EQ(failure({10, 5, 1}), "getDataForView() argument 'x_min' must not be greater than 'x_max'");
  EXPECT_EQ(failure({10, Value(std::nan("")), 1}), "getDataForView() argument 'x_min' must be a number, not nan");

  // Scope's data is a pair of step rows for each channel, one level deeper than the rows this
  // function reduces.
  auto scope = create("Scope");
  libraryObject(scope).on("getWindowSize", returns(1000));
  libraryObject(scope).on("getData", returns(Value::parse(R"([[{"time": 100, "state": 1}]])")));
  EXPECT_EQ(messageOf([&] { scope->runFunctionByName("getDataForView", {100}); }),
            "Scope data cannot be reduced to a plot's view: they are not numbers or rows of numbers of one length; "
            "read them with getData");
  // Rows of different lengths have no common x positions. Only the start of the message is
  // compared, since the Scope case has checked the full wording.
  libraryObject(m).on("getData", returns(Value::parse("[[1, 2], [3]]")));
  EXPECT_EQ(failure({10}).substr(0, 40), "Histogram data cannot be reduced to a pl");
}

// The library object already exists when reading the settings for the reply fails, so the creation
// has to take back both the object's run and the registration.
TEST_F(Measurements, ACreateThatFailsBuildingItsReplyRegistersNothing) {
  lib.prepareMeasurement = [](fake::FakeMeasurement& m) {
    m.on("getIndex", [](const Args&, const Value&) -> Value { throw std::bad_alloc(); });
  };
  EXPECT_THROW(create("Histogram"), std::bad_alloc);
  EXPECT_TRUE(CNDB::getMeasurements().empty());
  ASSERT_EQ(lib.measurements.size(), 1u);
  EXPECT_FALSE(lib.measurements[0]->running);  // it does not measure on unseen
  lib.prepareMeasurement = nullptr;
  // Nor does it take a default name: the first histogram seen is the first.
  EXPECT_EQ(create("Histogram")->getName(), " Histogram ");
  EXPECT_EQ(CNDB::getMeasurements().size(), 1u);
}

// requestedBins works out the size from the constructor values alone, before any library object
// exists, so that a budget can be checked first.
TEST_F(Measurements, ConstructorValuesAskForBins) {
  struct Case {
    const char* cls;
    Args args;
    Value kwargs;
    std::int64_t bins;
  };
  const Value none = Value::object();
  const std::int64_t most = std::numeric_limits<std::int64_t>::max();
  // Sizes multiply: TimeDifferences 1000 * 64 = 64000, Counter 3 channels * 100 values = 300,
  // HistogramLogBins 9 decades from -12 to -3 * 100 = 900. Two huge factors stop at the largest
  // integer instead of overflowing.
  const Case cases[] = {
      {"Histogram", {1, 2, 10, 4096}, none, 4096},
      {"Histogram", {1}, none, 1000},  // the default
      {"Histogram", {1}, Value{{"n_bins", 33554432.0}}, 33554432},
      {"Correlation", {1, 2, 10, 7}, none, 7},
      {"TimeDifferences", {1, 2, 3, 4, 10, 1000, 64}, none, 64000},
      {"Flim", {1, 2, 3, 10, 100, 50}, none, 5000},
      {"Histogram2D", {1, 2, 3, 10, 10, 1024, 2048}, none, 2097152},
      {"Histogram2D", {1, 2, 3, 10, 10, most, most}, none, most},  // saturates
      {"Counter", {Value::array({1, 2, 3}), 10, 100}, none, 300},
      {"Countrate", {Value::array({1, 2})}, none, 2},
      {"CountBetweenMarkers", {1, 2, 3, 500}, none, 500},
      {"Scope", {Value::array({1, 2}), 3, 10, 5, 1000}, none, 2000},
      {"HistogramLogBins", {1, 2, -12, -3, 100}, none, 900},
      {"StartStop", {1, 2, 10}, none, 0},  // its bins come with the data
      // Values the library refuses itself weigh nothing here.
      {"Histogram", {1, 2, 10, -5}, none, 0},
      {"Histogram", {1, 2, 10, "many"}, none, 0},
      {"Histogram", {1, 2, 10, 4096, 5}, none, 0},
      {"NoSuchClass", {1}, none, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chronode::requestedBins(c.cls, c.args, c.kwargs), c.bins) << c.cls << " " << Value(c.args).dump();
}

// The budget counts the bins of all open measurements together. The sums below need an even
// budget, so that two halves fill it exactly.
TEST_F(Measurements, MeasurementsShareTheServersBinsBudget) {
  const std::int64_t half = chronode::kBinsBudget / 2;
  auto histogram = [&](std::int64_t bins) {
    return db->createMeasurement("DEV1", "Histogram", {1, 2, 10, bins}, Value::object(), Value::array(), Value::array(),
                                 Value::object(), Value::object());
  };
  histogram(half);
  // Leaves exactly 10 bins free: 11 more would pass the limit by one, while 10 reach it and are
  // still allowed.
  std::string second = histogram(half - 10)[0].get<std::string>();
  lib.log->clear();
  // Refused before the library is asked, with what is held and allowed.
  EXPECT_EQ(messageOf([&] { histogram(11); }),
            "The measurement asks for 11 bins, and the measurements open hold " + std::to_string(2 * half - 10) +
                ": together more than the server's limit of " + std::to_string(chronode::kBinsBudget) +
                " bins. Remove measurements or ask for fewer bins");
  EXPECT_EQ(lib.log->count("Histogram("), 0u);
  EXPECT_EQ(CNDB::getMeasurements().size(), 2u);
  histogram(10);

  // A new constructor setting is weighed without the bins it replaces.
  auto m = db->getMeasurementById(second);
  Value init = Value::parse(R"([{"value": 1, "args": true}, {"value": 2, "args": true}, {"value": 10, "args": true},
                               {"value": 0, "args": true}])");
  // The budget is full at this point, so asking for the same half - 10 bins passes only if the
  // entry's own old bins are taken off first.
  init[3]["value"] = half - 10;
  m->resetMeasurement(init);
  // Ten bins more than it held before, with none free: refused, and the entry keeps its former
  // size.
  init[3]["value"] = half;
  EXPECT_NE(messageOf([&] { m->resetMeasurement(init); }).find("more than the server's limit"), std::string::npos);
  EXPECT_EQ(m->bins(), half - 10);

  // Removing an entry gives its bins back, so a histogram of the same size fits again.
  db->removeMeasurementById(second);
  EXPECT_NO_THROW(histogram(half - 10));
}
