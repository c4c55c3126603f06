// Saving the arrangement with its tag files as one bundle, and opening one.
#include <algorithm>
#include <filesystem>

#include "bundle_file.h"
#include "chronode_all.h"
#include "cndb.h"
#include "device_calls.h"
#include "errors.h"
#include "json_writer.h"

namespace chronode {
namespace {

// A recording holds what the inputs passed: replayed through the same
// settings again, a delay would be added twice. Its device opens with its
// inputs open.
void openInputs(Value& record) {
  if (record.contains("settings") && record["settings"].is_object())
    record["settings"]["conditionalFilter"] = Value{{"trigger", Value::array()}, {"filtered", Value::array()}};
  if (!record.contains("channels") || !record["channels"].is_array()) return;
  for (auto& channel : record["channels"]) {
    if (!channel.is_object()) continue;
    if (channel.contains("deadtime")) channel["deadtime"] = 0;
    if (channel.contains("inputDelay")) channel["inputDelay"] = 0;
  }
}

// The tag file a device's data came from: its last finished recording, else
// the file it replays; empty when it has none.
std::string tagFileOf(Device& device, bool& recorded) {
  recorded = false;
  if (!device.hasOperation("getRecordingProgress")) return {};
  const Value recording = device::getRecordingProgress(device);
  if (recording["state"] == "finished" && recording["file"].is_string()) {
    recorded = true;
    return recording["file"].get<std::string>();
  }
  const Value replay = device::getReplayProgress(device);
  return replay["file"].is_string() ? replay["file"].get<std::string>() : std::string();
}

}  // namespace

Value CNDB::saveBundle(const std::string& path) {
  logger().info("Saving a bundle in " + path);
  Value document = save();
  std::vector<std::pair<std::string, std::string>> files;
  Value devices = Value::array();
  Value& records = document["chronodes"];
  const auto entries = getChronodes();
  for (std::size_t i = 0; i < entries.size() && i < records.size(); ++i) {
    if (!entries[i]->isVirtual()) continue;
    bool recorded = false;
    const std::string file = tagFileOf(*entries[i]->getChronode(), recorded);
    if (file.empty()) continue;
    const std::string name = "device-" + std::to_string(files.size() + 1) + ".cntags";
    files.emplace_back(name, file);
    records[i]["replay"] = Value{{"file", name}};
    if (recorded) openInputs(records[i]);
    devices.push_back(entries[i]->id());
  }
  writeBundle(path, toJson(document), files);
  return Value{{"file", path}, {"devices", devices}};
}

Value CNDB::openBundle(const std::string& path) {
  logger().info("Opening the bundle " + path);
  OpenedBundle bundle = openBundleFile(path);
  try {
    Value document = readLoadedDocument(bundle.document);
    // A replay of the bundle's document names one of its own files, never a
    // path: the bundle cannot reach outside its folder.
    if (document.is_object() && document.contains("chronodes") && document["chronodes"].is_array()) {
      for (auto& record : document["chronodes"]) {
        if (!record.is_object() || !record.contains("replay") || !record["replay"].is_object()) continue;
        Value& replay = record["replay"];
        if (!replay.contains("file")) continue;
        const Value name = replay["file"];
        if (!name.is_string() ||
            std::find(bundle.names.begin(), bundle.names.end(), name.get<std::string>()) == bundle.names.end())
          throw RuntimeError("The bundle " + path + " replays " + valueRepr(name) +
                             ", which is none of its own tag files");
        replay["file"] = (std::filesystem::path(bundle.folder) / name.get<std::string>()).string();
      }
    }
    Value answer = loadDocument(document);
    if (answer.contains("error")) throw RuntimeError(answer["error"]["message"].get<std::string>());
    answer["folder"] = bundle.folder;
    return answer;
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove_all(bundle.folder, ec);
    throw;
  }
}

}  // namespace chronode
