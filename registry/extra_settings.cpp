// The two bindings of extra settings into form-field records.
#include "extra_settings.h"

#include <algorithm>

#include "errors.h"
#include "measurement_signatures.h"

namespace chronode {
namespace {

// Turns the extra settings of a measurement class into records a form can show, each with its
// label, input type and choices. Settings arrive either as a map of names to values or as a list
// of records, and each form has its own binding function. Both look names up in one table of
// display properties and ask the class facts which on/off flags the class carries, so that a flag
// the input lacks still gets a record. The map binding writes into the caller's map; the list
// binding leaves its input alone.
struct DisplayProperty {
  const char* pyVarName;
  const char* displayName;
  const char* inputType;
};

constexpr DisplayProperty kDisplayProperties[] = {
    {"ifDataNormalized", "Normalized data", "radioInput"}, {"hasLogYAxis", "Y Axis Scale", "radioInput"},
    {"name", "Measurement's name", "textInput"},           {"comments", "Comments", "textAreaInput"},
    {"toggleStacking", "Toggle Stacking", "radioInput"},
};

// Gives null for a name outside the table. The map binding skips such a name, while the list
// binding refuses the whole list.
const DisplayProperty* displayProperty(const std::string& name) {
  for (const auto& p : kDisplayProperties)
    if (name == p.pyVarName) return &p;
  return nullptr;
}

// A class whose normalization is Mode does not count here, so it gets no default on/off record.
bool carriesNormalization(const std::string& cls) { return classFacts(cls).normalization == Normalization::Flag; }
bool carriesLogYAxis(const std::string& cls) { return classFacts(cls).logYAxis; }
// The names of the classes whose facts pass, in alphabetical order.
Value classesWhere(bool (*fact)(const ClassFacts&)) {
  std::vector<std::string> names;
  for (const auto& c : measurementClasses())
    if (fact(c.facts)) names.push_back(c.name);
  // Sorting keeps the result independent of the order in which the classes are registered.
  std::sort(names.begin(), names.end());
  return Value(names);
}

Value choice(const Value& value, const char* name) {
  return Value{{"value", value}, {"disabled", false}, {"name", name}};
}

// A false/true choice list; init marks the choice equal to current.
Value onOffChoices(const char* falseName, const char* trueName, const Value& current) {
  // The comparison is with real booleans: a current value of 1 or "on" equals neither, and then no
  // choice is marked.
  Value off = choice(false, falseName), on = choice(true, trueName);
  off["init"] = current == Value(false);
  on["init"] = current == Value(true);
  return Value::array({off, on});
}

const char* falseChoiceName(const std::string& pyVarName, bool mapForm) {
  if (pyVarName == "hasLogYAxis") return mapForm ? "Linear" : "Normal";
  return "Off";
}
const char* trueChoiceName(const std::string& pyVarName) { return pyVarName == "hasLogYAxis" ? "Logarithmic" : "On"; }

// A position past the end is cut to the end, since an iterator beyond it would be invalid:
// position 1 in an empty list inserts at 0.
void insertAt(Value& list, std::size_t position, Value record) {
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(position, list.size())), std::move(record));
}

// A flag record the list lacked: value false, the false choice marked.
Value defaultFlagRecord(const std::string& pyVarName) {
  // The name has to be in the table, because p is used without a null check.
  const DisplayProperty* p = displayProperty(pyVarName);
  Value r = Value::object();
  r["pyVarName"] = pyVarName;
  r["displayName"] = p->displayName;
  r["required"] = false;
  r["value"] = false;
  r["inputType"] = p->inputType;
  r["options"] = onOffChoices(falseChoiceName(pyVarName, false), trueChoiceName(pyVarName), false);
  return r;
}

}  // namespace

// Only an on/off normalisation is an ifDataNormalized flag.
Value getMeasurementsWithIfDataNormalized() {
  return classesWhere([](const ClassFacts& f) { return f.normalization == Normalization::Flag; });
}

Value getMeasurementsWithLogYAxis() {
  return classesWhere([](const ClassFacts& f) { return f.logYAxis; });
}

Value getExtraPyVarNames() { return Value::array({"ifDataNormalized", "hasLogYAxis"}); }

Value bindFromOldExtraSettings(const std::string& pyClassName, Value& extra) {
  if (!extra.is_object())
    throw RuntimeError("Extra settings in the map form must be a map of property names to values, got " +
                       kindName(extra));
  // These assignments replace a value the map already held, so a carried flag given as true is
  // bound as false. They come before the loop, which then binds the added keys like the others.
  if (carriesNormalization(pyClassName)) extra["ifDataNormalized"] = false;
  if (carriesLogYAxis(pyClassName)) extra["hasLogYAxis"] = false;
  if (classFacts(pyClassName).stacking) extra["toggleStacking"] = false;

  Value bound = Value::array();
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    const std::string& key = it.key();
    const DisplayProperty* p = displayProperty(key);
    if (!p) continue;
    Value r = Value::object();
    r["pyVarName"] = key;
    r["value"] = it.value();
    r["displayName"] = p->displayName;
    r["required"] = false;
    r["inputType"] = p->inputType;
    if (key == "name" || key == "comments") {
      r["args"] = true;
    } else {
      // The map form marks the false choice whatever the value.
      r["options"] = onOffChoices(falseChoiceName(key, true), trueChoiceName(key), false);
    }
    if (key == "ifDataNormalized") {
      insertAt(bound, 0, std::move(r));
    } else if (key == "hasLogYAxis") {
      // Keeps the log axis right behind a normalization record bound before it. For a class that
      // carries both, with "name" first in the map, the list grows from [name] to
      // [ifDataNormalized, name] and then to [ifDataNormalized, hasLogYAxis, name].
      insertAt(bound, carriesNormalization(pyClassName) ? 1 : 0, std::move(r));
    } else {
      bound.push_back(std::move(r));
    }
  }
  return bound;
}

// Keeps the order and the values of the given records. A name listed twice gives two records.
Value bindFromLoadedExtraSettings(const std::string& pyClassName, const Value& extra) {
  // An empty map is the constructor's default: no records.
  if (extra.is_object() && extra.empty()) return bindFromLoadedExtraSettings(pyClassName, Value::array());
  if (!extra.is_array())
    throw RuntimeError("Extra settings in the list form must be a list of records with pyVarName and value, got " +
                       kindName(extra));
  Value bound = Value::array();
  bool sawNormalization = false, sawLogYAxis = false;
  for (const auto& record : extra) {
    if (!record.is_object() || !record.contains("pyVarName"))
      throw RuntimeError("An extra setting has no pyVarName: " + valueRepr(record));
    std::string name = valueText(record["pyVarName"]);
    const DisplayProperty* p = displayProperty(name);
    if (!p) throw RuntimeError("'" + name + "' is not an extra setting of a measurement");
    if (!record.contains("value")) throw RuntimeError("The extra setting '" + name + "' has no value");
    const Value& value = record["value"];

    Value r = Value::object();
    r["pyVarName"] = name;
    r["displayName"] = p->displayName;
    r["required"] = false;
    r["value"] = value;
    r["inputType"] = p->inputType;
    // With three modes there is no on/off pair to mark, so the current value goes into
    // defaultSelected instead of an init on a choice. It is not compared with the three choices.
    if (name == "ifDataNormalized" && classFacts(pyClassName).normalization == Normalization::Mode) {
      r["defaultSelected"] = value;
      r["options"] = Value::array({choice("off", "Off"), choice("g2", "g(2)"), choice("ps", "1 ps")});
      sawNormalization = true;
    } else if (name == "ifDataNormalized" || name == "hasLogYAxis" || name == "toggleStacking") {
      r["options"] = onOffChoices(falseChoiceName(name, false), trueChoiceName(name), value);
      sawNormalization = sawNormalization || name == "ifDataNormalized";
      sawLogYAxis = sawLogYAxis || name == "hasLogYAxis";
    }
    if (name != "toggleStacking") r["args"] = true;
    bound.push_back(std::move(r));
  }
  // Only the two flags looked for here are filled in. A missing toggleStacking stays missing,
  // unlike in the map form, which adds it for classes that stack.
  if (!sawNormalization && carriesNormalization(pyClassName)) insertAt(bound, 0, defaultFlagRecord("ifDataNormalized"));
  // With [ifDataNormalized, name] given, the default goes in at 1 and the result is
  // [ifDataNormalized, hasLogYAxis, name].
  if (!sawLogYAxis && carriesLogYAxis(pyClassName))
    insertAt(bound, sawNormalization ? 1 : 0, defaultFlagRecord("hasLogYAxis"));
  return bound;
}

}  // namespace chronode
