/*
 * Works out what an RPC call touches and later describes the call as an event for the pages.
 * callFacts looks through the dispatcher functions to the operation inside, finds its device and
 * measurement, and asks onlyReads whether it may change anything. changeEvent joins these facts
 * with the call's result, which supplies ids that did not exist before the call. The facts have to
 * come first: once a measurement is removed, its device can no longer be looked up.
 */
#include "change_events.h"

#include "chronode_all.h"
#include "cndb.h"
#include "http_util.h"
#include "json_writer.h"
#include "measurement_entry.h"
#include "route_table.h"

namespace chronode {
namespace {

// Arguments larger than this (a whole device record, a document) are left
// out of the event: the page reads the state it needs.
constexpr std::size_t kEventArgumentBytes = 2048;

// A missing or mistyped entry gives "" instead of an exception, so a malformed call still gets its
// facts.
std::string textAt(const Value& list, std::size_t i) {
  return list.is_array() && list.size() > i && list[i].is_string() ? list[i].get<std::string>() : std::string();
}

// Gives an empty array when the list is no array or ends before from.
Value restOf(const Value& list, std::size_t from) {
  Value rest = Value::array();
  if (list.is_array())
    for (std::size_t i = from; i < list.size(); ++i) rest.push_back(list[i]);
  return rest;
}

// Gives "" for an unknown measurement and for one without a device, so callers need no check of
// their own.
std::string deviceOfMeasurement(CNDB& db, const std::string& mId) {
  if (mId.empty() || !db.measurementExists(mId)) return "";
  auto device = db.getMeasurementById(mId)->getChronode();
  return device ? device->id() : "";
}

bool documentOperation(const std::string& name) {
  return name == "load" || name == "loadFromString" || name == "reset" || name == "undoLoad" || name == "openBundle";
}

}  // namespace

// The prefixes are compared as plain letters, without a word boundary: "isolate" would count as a
// read because of "is". An operation that changes something must therefore not start with one of
// them. A name that matches nothing counts as a change.
bool onlyReads(const std::string& operation) {
  static const char* const prefixes[] = {"get", "is", "has", "list", "scan", "filter"};
  for (const char* prefix : prefixes)
    if (startsWith(operation, prefix)) return true;
  // These are compared whole: "loadDiff" is a read, while "load" and "loadFromString" remain
  // changes.
  static const char* const reads[] = {"ready",
                                      "jsonify",
                                      "lastError",
                                      "status",
                                      "initSettingsChanged",
                                      "chronodeExists",
                                      "measurementExists",
                                      "save",
                                      "toDict",
                                      "textToResolution",
                                      "load_json_settings",
                                      "loadDiff",
                                      "saveBundle"};
  for (const char* read : reads)
    if (operation == read) return true;
  return false;
}

CallFacts callFacts(CNDB& db, RouteKind kind, const std::vector<std::string>& matches, const std::string& method,
                    const Value& params) {
  CallFacts facts;
  facts.operation = method;
  // Static, so that args and kwargs below can refer to either the call's own values or these empty
  // ones without a copy.
  static const Value noArgs = Value::array(), noKwargs = Value::object();
  const Value& args = params.contains("args") && params["args"].is_array() ? params["args"] : noArgs;
  const Value& kwargs = params.contains("kwargs") && params["kwargs"].is_object() ? params["kwargs"] : noKwargs;
  // The operation's own arguments: where they start in args (the
  // dispatchers take the operation's name and ids first).
  std::size_t from = 0;
  const Value* nested = nullptr;  // runChronodeFunction's list of arguments
  if (kind == RouteKind::RpcDevice) {
    // The route's captures start at matches[1], the device, followed by matches[2], the
    // measurement. A shorter list leaves the ids empty.
    facts.scope = "device";
    facts.device = matches.size() > 1 ? matches[1] : "";
    facts.deviceRecord = true;
  } else if (kind == RouteKind::RpcMeasurement) {
    facts.scope = "measurement";
    facts.device = matches.size() > 1 ? matches[1] : "";
    facts.measurement = matches.size() > 2 ? matches[2] : "";
  } else {
    facts.scope = "module";
    // The dispatchers of the module scope reach the other scopes.
    if (method == "runChronodeFunction") {
      facts.scope = "device";
      facts.device = textAt(args, 0);
      facts.operation = textAt(args, 1);
      // The arguments come here as one list in third place: in ["cn1", "setX", [5]] the
      // operation's own arguments are [5].
      if (args.size() > 2) nested = &args[2];
      facts.deviceRecord = true;
    } else if (method == "runMeasurementFunction") {
      facts.scope = "measurement";
      facts.measurement = textAt(args, 0);
      facts.operation = textAt(args, 1);
      // Here the arguments follow directly: in ["m1", "setX", 5] the first two entries are the id
      // and the name, and the rest starts at index 2.
      from = 2;
      facts.device = deviceOfMeasurement(db, facts.measurement);
    } else if (method == "runModuleFunction") {
      facts.operation = textAt(args, 0);
      from = 1;
    } else if (method == "runMeasurementFunctions") {
      // A batch changes when any of its calls does.
      const Value& calls = !args.empty() ? args[0] : kwargs.contains("calls") ? kwargs["calls"] : noArgs;
      if (calls.is_array())
        for (const auto& c : calls)
          if (!onlyReads(textAt(c, 1))) facts.changes = true;
      if (facts.changes) facts.args = args;
      // A batch may touch several devices, so device and measurement stay empty, and the operation
      // keeps the dispatcher's name. [["m1", "getState"], ["m2", "start"]] is a change because of
      // its second call.
      return facts;
    } else if (method == "createMeasurement" || method == "deleteChronode" || method == "removeChronodeEntry") {
      facts.device = textAt(args, 0);
      // The id may also come by keyword, and the name of that keyword depends on the method. The
      // position wins when both are given.
      const char* key = method == "createMeasurement" ? "cnId" : "serial";
      if (facts.device.empty() && kwargs.contains(key) && kwargs[key].is_string())
        facts.device = kwargs[key].get<std::string>();
    } else if (method == "removeMeasurementById") {
      facts.measurement = textAt(args, 0);
      // Looked up now, because after the call the measurement is gone.
      facts.device = deviceOfMeasurement(db, facts.measurement);
    }
  }
  // The scope matters: a "reset" of a single device applies no document.
  facts.document = facts.scope == "module" && documentOperation(facts.operation);
  // handleSoftwareClock() and the like read; with a value they set.
  const Value& own = nested ? *nested : args;
  // Through runModuleFunction, ["handleSoftwareClock"] has size 1 and from is 1, so there is no
  // value and the call reads. ["handleSoftwareClock", true] has size 2 and is a change. A keyword
  // argument counts as a value too.
  bool noValues = (nested ? own.empty() : args.size() <= from) && kwargs.empty();
  bool handlerRead = startsWith(facts.operation, "handle") && noValues;
  facts.changes = !onlyReads(facts.operation) && !handlerRead;
  // Copied only for a change: a read's arguments may be megabytes.
  if (facts.changes) {
    facts.args = nested ? own : restOf(args, from);
    facts.kwargs = kwargs;
  }
  return facts;
}

Value deviceSettings(CNDB& db, const std::string& device) {
  // Null also covers a device that does not exist yet or no longer exists, so the record can be
  // asked for on both sides of a creation or a deletion.
  if (device.empty() || !db.chronodeExists(device)) return nullptr;
  return db.getChronodeById(device)->deviceRecord(false);
}

Value changeEvent(const CallFacts& facts, const Value& by, const Value& changes, const Value& result, bool failed) {
  Value event = Value::object();
  event["type"] = "change";
  event["scope"] = facts.scope;
  event["operation"] = facts.operation;
  if (!facts.device.empty()) event["device"] = facts.device;
  std::string measurement = facts.measurement;
  // A measurement created answers [id, settings].
  if (facts.operation == "createMeasurement" && result.is_array() && !result.empty() && result[0].is_string())
    measurement = result[0].get<std::string>();
  if (!measurement.empty()) event["measurement"] = measurement;
  // callFacts leaves the device of these two empty in the module scope. The id in the result comes
  // first; without one, for instance after a failure, the first argument stands in.
  if (facts.operation == "createChronode" || facts.operation == "createChronodeVirtual") {
    if (result.is_object() && result.contains("id"))
      event["device"] = result["id"];
    else if (facts.args.is_array() && !facts.args.empty())
      event["device"] = facts.args[0];
  }
  // The limit applies to both texts together, and both are left out together, so a page does not
  // see args with their kwargs missing.
  if (toJson(facts.args).size() + toJson(facts.kwargs).size() <= kEventArgumentBytes) {
    event["args"] = facts.args;
    event["kwargs"] = facts.kwargs;
  }
  event["by"] = by;
  // Any other value, null included, becomes an empty list, so readers of the event can rely on an
  // array.
  event["changes"] = changes.is_array() ? changes : Value::array();
  if (failed) event["failed"] = true;
  return event;
}

}  // namespace chronode
