/*
 * Compares arrangements by walking the incoming side and looking up each counterpart in the
 * current one. Settings go through a recursive comparison that emits one entry per differing leaf,
 * with a dotted path. For whole documents, each named device is matched by id, its settings
 * compared when it was open before, and its measurements paired by class and name. A last step
 * decides whether the first open device has to give way. The inputs are only read, and the results
 * are newly built values.
 */
#include "arrangement_diff.h"

#include <algorithm>
#include <string>
#include <vector>

#include "device_record.h"

namespace chronode {
namespace {

// Keys of a device record that are no setting: who it is and what it holds.
bool isSetting(const std::string& key) {
  // Applied to the top-level keys of a record only; a nested key called id is still compared.
  return key != "measurements" && key != "id" && key != "isVirtual" && key != "replay";
}

// A list of channel records, matched by channel number rather than place.
bool isChannelList(const Value& list) {
  // The test for empty is needed because all_of holds for an empty list. An empty list, or one
  // with a single element lacking a number, is compared as one whole value instead.
  return list.is_array() && !list.empty() && std::all_of(list.begin(), list.end(), [](const Value& c) {
           return c.is_object() && c.contains("channelNumber");
         });
}

// Gives null when the earlier value is no list or lacks the number, and the channel's settings
// then count as new. The pointer leads into the list, so it lasts only as long as that does.
const Value* channelOf(const Value& list, const Value& number) {
  if (!list.is_array()) return nullptr;
  for (const auto& c : list)
    if (c.is_object() && c.contains("channelNumber") && c["channelNumber"] == number) return &c;
  return nullptr;
}

// A null before means the earlier record had nothing at this place. If channel 2 had deadtime 3
// and now has 5, the recursion passes through channels and 2 and emits channels.2.deadtime with 3
// and 5.
void compare(const Value* before, const Value& after, const std::string& path, Value& out) {
  if (after.is_object()) {
    for (auto it = after.begin(); it != after.end(); ++it) {
      const Value* b = before && before->is_object() && before->contains(it.key()) ? &(*before)[it.key()] : nullptr;
      compare(b, it.value(), path.empty() ? it.key() : path + "." + it.key(), out);
    }
    return;
  }
  if (isChannelList(after)) {
    // Only channels in the new list are visited, so one that has disappeared yields no entry, and
    // a mere reordering yields none either.
    for (const auto& channel : after) {
      const Value& number = channel["channelNumber"];
      compare(before ? channelOf(*before, number) : nullptr, channel, path + "." + valueText(number), out);
    }
    return;
  }
  // Reached by plain values and by ordinary lists, which are compared and reported whole.
  if (before && *before == after) return;
  Value change = Value::object();
  change["path"] = path;
  change["before"] = before ? *before : Value();
  change["after"] = after;
  out.push_back(std::move(change));
}

std::string text(const Value& v) { return v.is_string() ? v.get<std::string>() : valueText(v); }

// The name is no direct field: it is the value of the extra_settings element whose pyVarName is
// name. Without one the result is empty, so unnamed measurements of the same class match each
// other.
std::string measurementName(const Value& record) {
  const Value& extra = member(record, "extra_settings");
  if (extra.is_array())
    for (const auto& s : extra)
      if (s.is_object() && s.value("pyVarName", "") == "name" && s.contains("value")) return text(s["value"]);
  return "";
}

// A null action leaves the key out, which is the form the dataLost list uses.
Value measurementItem(const std::string& device, const Value& record, const char* action) {
  Value item = Value::object();
  item["device"] = device;
  item["name"] = measurementName(record);
  item["class"] = text(measurementClass(record));
  if (action) item["action"] = action;
  return item;
}

// Returns a reference, so the fallback has to be a static empty array that outlives the call.
// Callers can then loop without testing for a missing list.
const Value& devicesOf(const Value& document) {
  static const Value none = Value::array();
  return document.is_object() && document.contains("chronodes") && document["chronodes"].is_array()
             ? document["chronodes"]
             : none;
}

const Value* deviceIn(const Value& devices, const std::string& id) {
  for (const auto& d : devices)
    if (d.is_object() && text(member(d, "id")) == id) return &d;
  return nullptr;
}

// Accepts null, which lets documentDiff run the same loop for a device that was not open before.
const Value& measurementsOf(const Value* record) {
  static const Value none = Value::array();
  return record && record->contains("measurements") && (*record)["measurements"].is_array() ? (*record)["measurements"]
                                                                                            : none;
}

}  // namespace

Value settingChanges(const Value& before, const Value& after) {
  Value out = Value::array();
  if (!after.is_object()) return out;
  for (auto it = after.begin(); it != after.end(); ++it) {
    if (!isSetting(it.key())) continue;
    // A before that is no object counts as holding nothing, so the settings in after are listed as
    // new.
    const Value* b = before.is_object() && before.contains(it.key()) ? &before[it.key()] : nullptr;
    compare(b, it.value(), it.key(), out);
  }
  return out;
}

Value documentDiff(const Value& current, const Value& incoming) {
  const Value& open = devicesOf(current);
  const Value& named = devicesOf(incoming);
  Value devices = Value::array(), settings = Value::array(), measurements = Value::array(), lost = Value::array();
  auto device = [&](const std::string& id, const char* action) {
    Value d = Value::object();
    d["id"] = id;
    d["action"] = action;
    devices.push_back(std::move(d));
  };
  // Open measurements that go or are re-created land in both lists, since their collected data is
  // lost in either case.
  auto letGo = [&](const std::string& id, const Value& record, const char* action) {
    measurements.push_back(measurementItem(id, record, action));
    lost.push_back(measurementItem(id, record, nullptr));
  };

  bool opensAnother = false;
  std::vector<std::string> namedIds;
  for (const auto& record : named) {
    std::string id = text(member(record, "id"));
    namedIds.push_back(id);
    const Value* was = deviceIn(open, id);
    // A device is kept only when it is already open under this id and neither side is virtual.
    // Otherwise it counts as opening another, even if the id is the same.
    bool inPlace = was && !isTrue(member(*was, "isVirtual")) && !isTrue(member(record, "isVirtual"));
    opensAnother = opensAnother || !inPlace;
    if (!was) {
      device(id, "opened");
    } else {
      // A device kept in place is listed as changed even when no setting differs.
      device(id, inPlace ? "changed" : "recreated");
      for (auto& change : settingChanges(*was, record)) {
        change["device"] = id;
        settings.push_back(std::move(change));
      }
    }
    // The device's measurements are let go of and the document's built:
    // one of the same class and name counts as re-created.
    std::vector<bool> matched(measurementsOf(&record).size(), false);
    // Each incoming measurement can answer for one old one only. If two open measurements share
    // class and name and the document has one such, the first is recreated and the second removed,
    // and both appear in dataLost.
    for (const auto& m : measurementsOf(was)) {
      const char* action = "removed";
      std::size_t i = 0;
      for (const auto& fresh : measurementsOf(&record)) {
        if (!matched[i] && measurementClass(fresh) == measurementClass(m) &&
            measurementName(fresh) == measurementName(m)) {
          matched[i] = true;
          action = "recreated";
          break;
        }
        ++i;
      }
      letGo(id, m, action);
    }
    std::size_t i = 0;
    for (const auto& fresh : measurementsOf(&record))
      if (!matched[i++]) measurements.push_back(measurementItem(id, fresh, "added"));
  }
  // A record that opens another device makes room: the first device open
  // before goes, unless the document names it.
  if (opensAnother && !open.empty()) {
    std::string first = text(member(open[0], "id"));
    if (std::find(namedIds.begin(), namedIds.end(), first) == namedIds.end()) {
      device(first, "freed");
      for (const auto& m : measurementsOf(&open[0])) letGo(first, m, "removed");
    }
  }
  Value diff = Value::object();
  diff["devices"] = std::move(devices);
  diff["settings"] = std::move(settings);
  diff["measurements"] = std::move(measurements);
  diff["dataLost"] = std::move(lost);
  return diff;
}

}  // namespace chronode
