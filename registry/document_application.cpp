// DocumentApplication: trying a document out beside the arrangement, then
// putting it in place or undoing the trial.
#include "document_application.h"

#include <algorithm>
#include <iterator>

#include "chronode_all.h"
#include "cndb.h"
#include "device_record.h"
#include "document_reader.h"
#include "document_replay.h"
#include "measurement_entry.h"
#include "settings_plan.h"

namespace chronode {
namespace {

const cnlog::Logger& documentLogger() {
  // Built on the first call and shared by all later ones.
  static const cnlog::Logger logger("CNDB");
  return logger;
}

// What the library refused, without SettingsPartlyApplied's account of the
// fields applied: the trial is undone, so none stays applied.
std::string refusalText(const std::exception& e) {
  // The pointer form of dynamic_cast gives null for other exception types, which then fall through
  // to what().
  if (const auto* partly = dynamic_cast<const SettingsPartlyApplied*>(&e)) return partly->refusal();
  return e.what();
}

bool sameDevice(const std::shared_ptr<MeasurementEntry>& m, const std::shared_ptr<ChronodeAll>& entry) {
  // Compares the entry itself, not its serial, so an entry reopened under the same serial counts
  // as a different device.
  return m->getChronode() == entry;
}

void stopQuietly(const std::shared_ptr<MeasurementEntry>& m) {
  // A failed stop is logged and swallowed, so the loops that call this go on to the next
  // measurement, and rollBack, being noexcept, can use it.
  try {
    m->getMeasurementObject()->call("stop");
  } catch (const std::exception& e) {
    documentLogger().warning(std::string("Could not stop a measurement of the refused document: ") + e.what());
  }
}

// A measurement record's measurement on the device entry, built but not registered.
std::shared_ptr<MeasurementEntry> buildFromRecord(CNDB& db, const std::shared_ptr<ChronodeAll>& entry,
                                                  const Value& record) {
  const Value& init_settings = record["init_settings"];
  // Records in the earlier form have no read settings, and an empty list stands in for them.
  Value read_settings = record.contains("read_settings") ? record["read_settings"] : Value::array();
  return db.buildMeasurement(entry, valueText(measurementClass(record)), constructorArgs(init_settings),
                             Value::object(), init_settings, record["extra_settings"], read_settings,
                             db.load_json_settings(record), true);
}

}  // namespace

DocumentApplication::DocumentApplication(CNDB& db, const Value& document)
    : db_(db), document_(document), openBefore_(CNDB::getChronodes()) {
  // The counters are saved before stage opens or builds anything, because rollBack writes these
  // values back.
  const RegistryState& state = RegistryState::process();
  deviceCount_ = state.deviceCount;
  virtualDeviceCount_ = state.virtualDeviceCount;
  measurementCounts_ = state.measurementCounts;
}

// Must succeed before commit is called. When a record is refused, those staged before it are
// undone too, and the exception leaves only after that.
void DocumentApplication::stage() {
  std::size_t number = 0;
  for (const auto& record : document_["chronodes"]) {
    Target target;
    target.number = ++number;
    // Points into document_, which must stay unchanged until commit is done, since reopen reads
    // the record again.
    target.record = &record;
    target.serial = valueText(member(record, "id"));
    Value resolution = member(record, "resolution");
    documentLogger().info("Will initialize Chronode with resolution: " + valueText(resolution));
    // A missing or non-text resolution becomes "Standard". That value also takes part in the
    // reopen decision, so a device open at another resolution would be reopened as "Standard".
    if (!resolution.is_string()) {
      documentLogger().warning("Not able to read resolution mode");
      resolution = "Standard";
    }
    target.resolution = resolution.get<std::string>();
    // Stored before stageRecord runs, so that rollBack also finds the entry and measurements of a
    // record that fails halfway.
    targets_.push_back(std::move(target));
    try {
      stageRecord(targets_.back());
    } catch (const std::exception& e) {
      std::string refusal = refusalText(e);
      rollBack();
      // rollBack leaves targets_ filled, so back() is still the refused record. A failure in the
      // first measurement of the second device reads "device record 2: measurement 1: ...".
      throw DocumentError("The configuration document cannot be applied: device record " +
                          std::to_string(targets_.back().number) + ": " + refusal);
    } catch (...) {
      // Exceptions not derived from std::exception get the same undo and travel on unchanged.
      rollBack();
      throw;
    }
  }
}

void DocumentApplication::stageRecord(Target& target) {
  const Value& record = *target.record;
  const bool isVirtual = isTrue(member(record, "isVirtual"));
  // Only a physical device is reused, and only for a physical record with its serial. A virtual
  // record gets a new entry even if one with the same serial is open.
  auto open = std::find_if(openBefore_.begin(), openBefore_.end(),
                           [&](const auto& e) { return e->id() == target.serial && !e->isVirtual() && !isVirtual; });
  if (open != openBefore_.end()) {
    target.entry = *open;
    target.inPlace = true;
    Value opened = target.entry->openedResolution();
    // Only noted here: the trial runs at the present resolution, and commit does the reopening. An
    // opened resolution that is not text means no reopening.
    target.reopen = opened.is_string() && opened.get<std::string>() != target.resolution;
    // Must be read before setSettings below changes the open device, because this is the state
    // rollBack restores.
    target.before = target.entry->deviceRecord(false);
  } else {
    documentLogger().warning("Trying to create cn (" + target.serial + ")");
    target.entry =
        isVirtual ? db_.openVirtualEntry(target.serial) : db_.openChronodeEntry(target.serial, target.resolution);
  }
  target.entry->setSettings(record);

  std::size_t index = 0;
  for (const auto& m : record["measurements"]) {
    ++index;
    try {
      // Kept as soon as it is built, so rollBack can stop the earlier measurements if a later one
      // fails. They are registered only in commit.
      target.measurements.push_back(buildFromRecord(db_, target.entry, m));
    } catch (const std::exception& e) {
      throw RuntimeError("measurement " + std::to_string(index) + ": " + e.what());
    }
  }
  // Replays into the measurements just built; a refused document's trial
  // device is freed, and its replay ends with it.
  if (isVirtual && record.contains("replay")) startDocumentReplay(*target.entry->getChronode(), record["replay"]);
}

void DocumentApplication::rollBack() noexcept {
  // Backwards, because two records may name the same open device. The second one's saved state
  // already contains the first one's settings, so the first one's must be restored last.
  for (auto it = targets_.rbegin(); it != targets_.rend(); ++it) {
    Target& target = *it;
    // Measurements are stopped and let go before their device is changed or freed.
    for (const auto& m : target.measurements) stopQuietly(m);
    target.measurements.clear();
    // Opening the device failed, so there is nothing to undo.
    if (!target.entry) continue;
    try {
      if (target.inPlace) {
        // The record it had: settings, channels, clock and network server.
        if (target.before) target.entry->setSettings(*target.before);
      } else {
        // A trial entry is not in the registry's list before commit, so freeing the device is
        // enough.
        db_.importChronode().freeChronode(target.entry->getChronode());
      }
    } catch (const std::exception& e) {
      documentLogger().error("Could not undo the trial of device record " + std::to_string(target.number) + " (" +
                             target.serial + "): " + e.what());
    }
  }
  // Reached even when undoing a device failed above, since those failures are only logged.
  RegistryState& state = RegistryState::process();
  state.deviceCount = deviceCount_;
  state.virtualDeviceCount = virtualDeviceCount_;
  state.measurementCounts = measurementCounts_;
}

// Only works out the list; commit does the releasing. A device matches by serial in the first test
// and by being the very entry in use in the second.
ChronodeList DocumentApplication::releasedOnCommit() const {
  auto named = [&](const std::shared_ptr<ChronodeAll>& e) {
    return std::any_of(targets_.begin(), targets_.end(), [&](const Target& t) { return t.serial == e->id(); });
  };
  auto inPlace = [&](const std::shared_ptr<ChronodeAll>& e) {
    return std::any_of(targets_.begin(), targets_.end(), [&](const Target& t) { return t.inPlace && t.entry == e; });
  };
  ChronodeList released;
  // For example, an open virtual device whose serial a virtual record repeats: the record got a
  // new entry, so the old one goes.
  for (const auto& e : openBefore_)
    if (named(e) && !inPlace(e)) released.push_back(e);
  // A record that opens another device makes room by releasing the first
  // device open before, unless the document keeps that one.
  bool opensAnother = std::any_of(targets_.begin(), targets_.end(), [](const Target& t) { return !t.inPlace; });
  // Releases at most one more device. With A and B open, a document naming only C releases A and
  // keeps B.
  if (opensAnother && !openBefore_.empty()) {
    const auto& first = openBefore_.front();
    // A named first device is either kept in place or already in the list, so this test also
    // prevents releasing it twice.
    if (!named(first) && !inPlace(first)) {
      documentLogger().warning("Deleting active CN(" + first->id() +
                               ") to create a new one with the same configurations");
      released.push_back(first);
    }
  }
  return released;
}

void DocumentApplication::release(const std::shared_ptr<ChronodeAll>& entry) {
  // If freeing fails, the entry and its measurements are still taken off the lists.
  try {
    db_.importChronode().freeChronode(entry->getChronode());
  } catch (const std::exception& e) {
    documentLogger().warning("Problem on deleting cn " + entry->id() + ": " + e.what());
  }
  // The empty list makes this a pure removal of the entry's measurements.
  MeasurementList none;
  replaceMeasurements(entry, none);
  auto& list = CNDB::getChronodes();
  // entry must not refer to an element of this list: erasing would change it, and the log line
  // below still reads it.
  list.erase(std::remove(list.begin(), list.end(), entry), list.end());
  documentLogger().warning("Deleted CN(" + entry->id() + ")");
}

void DocumentApplication::replaceMeasurements(const std::shared_ptr<ChronodeAll>& entry, MeasurementList& fresh) {
  auto& list = CNDB::getMeasurements();
  // The copies keep the old measurements alive after they are erased, until this function returns.
  MeasurementList old;
  std::copy_if(list.begin(), list.end(), std::back_inserter(old), [&](const auto& m) { return sameDevice(m, entry); });
  for (const auto& m : old) stopQuietly(m);
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& m) { return sameDevice(m, entry); }), list.end());
  // Added only after the erase, which would otherwise remove them as well, since they belong to
  // the same device. They are moved out, so fresh is cleared afterwards.
  for (auto& m : fresh) db_.addMeasurementEntry(std::move(m));
  fresh.clear();
}

void DocumentApplication::commit() {
  // The whole list is worked out before the first release, so removing entries from the registry
  // does not disturb this loop.
  for (const auto& entry : releasedOnCommit()) release(entry);
  for (Target& target : targets_) {
    // Tested before inPlace because a target to be reopened has both flags set.
    if (target.reopen) {
      reopen(target);
    } else if (target.inPlace) {
      replaceMeasurements(target.entry, target.measurements);
    } else {
      // The device is registered before its measurements.
      db_.addChronodeEntry(target.entry);
      replaceMeasurements(target.entry, target.measurements);
      documentLogger().warning("Created cn (" + target.serial + ")");
    }
  }
}

// The trial on the open device showed the library takes the record; the
// device is opened again at the document's resolution and given it.
void DocumentApplication::reopen(Target& target) {
  // These trial measurements are not registered, so release would not find them. They must be
  // stopped here, before their device is freed.
  for (const auto& m : target.measurements) stopQuietly(m);
  target.measurements.clear();
  // Released before opening, because both entries stand for the device with this serial.
  release(target.entry);
  target.entry = db_.openChronodeEntry(target.serial, target.resolution);
  db_.addChronodeEntry(target.entry);
  target.entry->setSettings(*target.record);
  // Built anew from the record, since the trial's measurements belonged to the entry just
  // released.
  for (const auto& m : (*target.record)["measurements"]) db_.addMeasurementEntry(buildFromRecord(db_, target.entry, m));
}

}  // namespace chronode
