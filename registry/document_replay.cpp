// The replay record of a virtual device in a configuration document.
#include "document_replay.h"

#include <cmath>

#include "device_calls.h"
#include "errors.h"
#include "log.h"

namespace chronode {
namespace {

// Checks the form of a device record's replay and starts it on the device. checkReplayRecord
// touches no device and stops at the first member that does not fit. startDocumentReplay does not
// repeat those checks: it takes "file" whenever "sample" is absent, so a record has to pass the
// check first.
const cnlog::Logger& replayLogger() {
  static const cnlog::Logger logger("CNDB");
  return logger;
}

// A float such as 5.0 does not pass, though its value is whole.
bool isWholeNumber(const Value& v) { return v.is_number_integer(); }

}  // namespace

void checkReplayRecord(const Value& replay) {
  auto refuse = [](const std::string& why) { throw RuntimeError("its \"replay\" " + why); };
  if (!replay.is_object()) refuse("is not a map");
  for (const auto& [key, value] : replay.items()) {
    if (key == "sample" || key == "file") {
      if (!value.is_string() || value.get<std::string>().empty()) refuse("\"" + key + "\" is not a name");
    } else if (key == "begin") {
      // An integer beyond the range of long long turns negative in the conversion, so it is
      // refused here too.
      if (!isWholeNumber(value) || value.get<long long>() < 0) refuse("\"begin\" is not a number of ps from 0 on");
    } else if (key == "duration") {
      if (!isWholeNumber(value)) refuse("\"duration\" is not a whole number of ps");
    } else if (key == "loop") {
      if (!value.is_boolean()) refuse("\"loop\" is not true or false");
    } else if (key == "speed") {
      if (!value.is_number() || !std::isfinite(value.get<double>())) refuse("\"speed\" is not a number");
    } else {
      refuse("has an unknown member \"" + key + "\"");
    }
  }
  // Equal answers mean both names or neither, so exactly one of the two passes.
  if (replay.contains("sample") == replay.contains("file"))
    refuse("names neither a \"sample\" nor a \"file\", or both");
}

void startDocumentReplay(Device& device, const Value& replay) {
  const Value begin = replay.value("begin", Value(0));
  const Value duration = replay.value("duration", Value(-1));
  const Value loop = replay.value("loop", Value(false));
  // Comes before either start call, so a speed that throws ends the call with no replay started.
  if (replay.contains("speed")) device::setReplaySpeed(device, replay["speed"]);
  if (replay.contains("sample")) {
    device::replaySample(device, replay["sample"], begin, duration, loop);
    return;
  }
  try {
    device::replay(device, replay["file"], begin, duration, loop);
  } catch (const std::exception& e) {
    replayLogger().warning("The document's replay of " + valueText(replay["file"]) + " did not start: " + e.what());
    throw RuntimeError("its \"replay\" file could not be used (the server's log has why)");
  }
}

}  // namespace chronode
