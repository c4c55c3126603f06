// The options catalogue and the two bindings of extra settings.
#include <gtest/gtest.h>

#include "errors.h"
#include "extra_settings.h"
#include "failure_text.h"
#include "property_parameter.h"

using chronode::PropertyParameter;
using chronode::Value;

namespace {

// Keeps catalogue order, so comparing two results checks the sequence as well as the membership.
std::vector<std::string> names(const std::vector<PropertyParameter>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) out.push_back(o.getName());
  return out;
}

// Duplicates stay in the list on purpose: CountBetweenMarkers reads "ready" for two of its
// options, which a set would hide.
std::vector<std::string> getters(const std::string& cls) {
  std::vector<std::string> out;
  for (const auto& o : PropertyParameter::getMeasurementOptions(cls)) out.push_back(o.getGetter());
  return out;
}

std::vector<std::string> pyVarNames(const Value& bound) {
  std::vector<std::string> out;
  for (const auto& r : bound) out.push_back(r["pyVarName"].get<std::string>());
  return out;
}

}  // namespace

TEST(MeasurementOptions, EveryClassListsItsOptionsAndTheirReadOperations) {
  // The lists are complete and ordered, so adding, dropping or moving an option of one of these
  // classes fails here. A read operation need not start with "get": "ready" and "isRunning" stand
  // beside the "get" names.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"Countrate", {"isRunning", "getName", "getComments"}},
      {"CountBetweenMarkers", {"ready", "getHasLogYAxis", "getName", "getComments", "getIndex", "ready", "isRunning"}},
      {"StartStop", {"getCounts", "getName", "getComments", "isRunning"}},
      {"Scope", {"getToggleStacking", "getName", "getComments", "ready", "isRunning"}},
      {"HistogramLogBins",
       {"getBinEdges", "getIfDataNormalizedCountsPerPs", "getIfDataNormalizedG2", "getHasLogYAxis", "getName",
        "getComments", "isRunning"}},
      {"Histogram2D", {"getIndex", "getIndex_1", "getIndex_2", "getName", "getComments", "isRunning"}},
  };
  for (const auto& [cls, expected] : cases) EXPECT_EQ(getters(cls), expected) << cls;

  // For these five classes only the two ends are pinned, index first and running last. Correlation
  // is then spelled out in full.
  for (const char* cls : {"Counter", "TimeDifferences", "Histogram", "Correlation", "Flim"}) {
    auto options = names(PropertyParameter::getMeasurementOptions(cls));
    EXPECT_EQ(options.front(), "index") << cls;
    EXPECT_EQ(options.back(), "running") << cls;
  }
  EXPECT_EQ(names(PropertyParameter::getMeasurementOptions("Correlation")),
            (std::vector<std::string>{"index", "ifDataNormalized", "hasLogYAxis", "name", "comments", "running"}));
}

TEST(MeasurementOptions, OnlyTheEntrysOwnPropertiesAreWritable) {
  for (const auto& o : PropertyParameter::getMeasurementOptions("HistogramLogBins")) {
    // Bin edges and the running state can be read but not written, while the remaining options of
    // this class have both a getter and a setter.
    bool own = o.getName() != "binEdges" && o.getName() != "running";
    EXPECT_EQ(o.hasSetter(), own) << o.getName();
    EXPECT_TRUE(o.hasGetter());
  }
  // Index 0 is the running option, since the Countrate list begins with isRunning. getSetter still
  // returns a name for it, so a caller has to ask hasXetter("set") before using that name. An
  // unknown mode makes hasXetter answer false, whereas getXetter throws on one.
  auto running = PropertyParameter::getMeasurementOptions("Countrate")[0];
  EXPECT_EQ(running.getGetter(), "isRunning");
  EXPECT_FALSE(running.hasXetter("set"));
  EXPECT_EQ(running.getSetter(), "setRunning");  // derived, never used
  EXPECT_FALSE(running.hasXetter("other"));
}

TEST(MeasurementOptions, ClassNamesAndModesOutsideTheCatalogueAreRefused) {
  // The lookup is exact: a lower-case first letter, an empty name or an extra character at the end
  // is refused rather than matched to the nearest class.
  for (const char* cls : {"histogram", "", "Countrate2"})
    EXPECT_EQ(messageOf([&] { PropertyParameter::getMeasurementOptions(cls); }),
              "pyClassName must be a valid Chronode measurement class name")
        << cls;
  // Built with these flags, the parameter gets "get" put before its name unchanged, giving
  // "gettrigger". The map constructor used below capitalises the first letter, giving
  // "getHasLogYAxis".
  PropertyParameter p("trigger", false, true, true, false);
  EXPECT_EQ(p.getGetter(), "gettrigger");
  EXPECT_EQ(messageOf([&] { p.getXetter("put"); }), "Mode argument must be either 'get' or 'set'");
  // A name given in the map replaces the derived one for that direction only, so the getter is
  // still derived from the property name.
  PropertyParameter setterOnly("hasLogYAxis", Value{{"setter", "applyLog"}});
  EXPECT_EQ(setterOnly.getGetter(), "getHasLogYAxis");
  EXPECT_EQ(setterOnly.getSetter(), "applyLog");
}

TEST(ExtraSettingsBinding, TypicalInputsBindInTheirOrder) {
  const Value nameAndComments = Value{{"name", "My one"}, {"comments", "c"}};
  const Value nameAndCommentsList = Value::parse(R"([{"pyVarName": "name", "value": "My one"},
                                                     {"pyVarName": "comments", "value": "c"}])");
  const Value fullList = Value::parse(R"([{"pyVarName": "ifDataNormalized", "value": true},
      {"pyVarName": "hasLogYAxis", "value": false}, {"pyVarName": "name", "value": "n"},
      {"pyVarName": "comments", "value": ""}])");
  struct Case {
    const char* cls;
    bool mapForm;
    Value input;
    std::vector<std::string> order;
  };
  // The two forms fill gaps differently. For Counter with only name and comments, the map form
  // puts ifDataNormalized before hasLogYAxis and the list form the reverse. For Scope the map form
  // appends toggleStacking, while the list form adds nothing. An empty Histogram list still yields
  // its log axis.
  const Case cases[] = {
      {"Counter", true, nameAndComments, {"ifDataNormalized", "hasLogYAxis", "name", "comments"}},
      {"Counter", false, nameAndCommentsList, {"hasLogYAxis", "ifDataNormalized", "name", "comments"}},
      {"Counter", false, fullList, {"ifDataNormalized", "hasLogYAxis", "name", "comments"}},
      {"Scope", true, nameAndComments, {"name", "comments", "toggleStacking"}},
      {"Scope", false, nameAndCommentsList, {"name", "comments"}},
      {"HistogramLogBins", true, nameAndComments, {"hasLogYAxis", "name", "comments"}},
      {"Countrate", true, nameAndComments, {"name", "comments"}},
      {"Countrate", false, nameAndCommentsList, {"name", "comments"}},
      {"Histogram", false, Value::array(), {"hasLogYAxis"}},
      // Keys that are no display property (older documents keep the class name there) are dropped.
      {"Countrate", true, Value{{"Countrate", 1}, {"name", "x"}}, {"name"}},
  };
  for (const auto& c : cases) {
    // The map form writes into its argument, so each case binds a copy and the const table stays
    // as written.
    Value input = c.input;
    Value bound = c.mapForm ? chronode::bindFromOldExtraSettings(c.cls, input)
                            : chronode::bindFromLoadedExtraSettings(c.cls, input);
    EXPECT_EQ(pyVarNames(bound), c.order) << c.cls << (c.mapForm ? " map" : " list");
  }
}

TEST(ExtraSettingsBinding, RecordsCarryLabelsChoicesAndMarks) {
  Value bound = chronode::bindFromLoadedExtraSettings(
      "Correlation", Value::parse(R"([{"pyVarName": "ifDataNormalized", "value": true}])"));
  // The "init" mark sits on the choice equal to the value: with true given, "On" has it and "Off"
  // does not.
  EXPECT_EQ(bound[0], Value::parse(R"({"pyVarName": "ifDataNormalized", "displayName": "Normalized data",
      "required": false, "value": true, "inputType": "radioInput",
      "options": [{"value": false, "disabled": false, "name": "Off", "init": false},
                  {"value": true, "disabled": false, "name": "On", "init": true}], "args": true})"));
  // The log axis it lacked comes after the normalisation it has.
  EXPECT_EQ(bound[1]["pyVarName"], "hasLogYAxis");
  // The added log axis starts at false, so its first choice carries the mark. Unlike the supplied
  // record, it has no "args".
  EXPECT_EQ(bound[1]["options"][0],
            Value::parse(R"({"value": false, "disabled": false, "name": "Normal", "init": true})"));
  EXPECT_FALSE(bound[1].contains("args"));

  Value modes = chronode::bindFromLoadedExtraSettings(
      "HistogramLogBins", Value::parse(R"([{"pyVarName": "ifDataNormalized", "value": "g2"}])"));
  ASSERT_EQ(pyVarNames(modes), (std::vector<std::string>{"ifDataNormalized", "hasLogYAxis"}));
  // A class with several normalisation modes names its choice in "defaultSelected" instead of
  // marking one option with "init".
  EXPECT_EQ(modes[0]["defaultSelected"], "g2");
  EXPECT_EQ(modes[0]["options"], Value::parse(R"js([{"value": "off", "disabled": false, "name": "Off"},
      {"value": "g2", "disabled": false, "name": "g(2)"}, {"value": "ps", "disabled": false, "name": "1 ps"}])js"));

  // The map form starts the flags of the classes that carry them at false.
  Value map = Value{{"ifDataNormalized", true}, {"name", "n"}};
  // The true passed in is overwritten with false, and hasLogYAxis is added to the caller's own
  // map. The next call, for Scope, therefore starts from the changed map.
  Value counter = chronode::bindFromOldExtraSettings("Counter", map);
  EXPECT_EQ(counter[0]["value"], false);
  EXPECT_EQ(counter[1]["options"][0]["name"], "Linear");
  EXPECT_EQ(map, (Value{{"ifDataNormalized", false}, {"name", "n"}, {"hasLogYAxis", false}}));
  EXPECT_EQ(chronode::bindFromOldExtraSettings("Scope", map).back()["value"], false);

  // A class that does not carry the flag keeps the mode it was given.
  Value logBins = Value{{"name", "n"}, {"comments", ""}, {"ifDataNormalized", "ps"}};
  Value lb = chronode::bindFromOldExtraSettings("HistogramLogBins", logBins);
  // The order comes from the binding, not from the input: ifDataNormalized was written last and is
  // bound second.
  EXPECT_EQ(pyVarNames(lb), (std::vector<std::string>{"hasLogYAxis", "ifDataNormalized", "name", "comments"}));
  EXPECT_EQ(lb[1]["value"], "ps");
  EXPECT_EQ(lb[1]["options"][1]["name"], "On");
}

TEST(ExtraSettingsBinding, MalformedInputFailsWithItsReason) {
  Value notAMap = Value::array();
  EXPECT_NE(messageOf([&] { chronode::bindFromOldExtraSettings("Counter", notAMap); }).find("map"), std::string::npos);
  // The list form is strict where the map form drops unknown keys: "index" is a Counter option,
  // yet naming it here is an error. Each text parses as JSON, so the failure comes from the
  // binding. Only a fragment is compared, which leaves the rest of the wording free.
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"value": 1}])", "has no pyVarName"},
      {R"([{"pyVarName": "index", "value": 1}])", "'index' is not an extra setting"},
      {R"([{"pyVarName": "name"}])", "'name' has no value"},
      {R"("text")", "must be a list"},
  };
  for (const auto& [input, fragment] : cases)
    EXPECT_NE(messageOf([&] { chronode::bindFromLoadedExtraSettings("Counter", Value::parse(input)); }).find(fragment),
              std::string::npos)
        << input;
}
