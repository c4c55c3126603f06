#pragma once
// Applying a configuration document as one change. Every device record is
// first tried out: open devices the document names are changed in place
// (an instrument cannot be opened twice), other devices are opened or
// created beside the arrangement, and every measurement is built without
// being registered. Only when the library has accepted all of it are the
// replaced measurements and devices let go of and the new ones registered.
// A refusal undoes the trial, so the open devices, their settings and their
// measurements (with their data) stay as they were.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "registry_state.h"
#include "value.h"

namespace chronode {

class CNDB;

class DocumentApplication {
 public:
  // The document has passed CNDB's checks of its form.
  DocumentApplication(CNDB& db, const Value& document);

  // Tries out every record. On a refusal the trial is undone and a
  // DocumentError names the record and what the library refused.
  void stage();
  // Puts the tried-out arrangement in place of the one before.
  void commit();

 private:
  struct Target {
    std::size_t number;  // the record's place in the document, from 1
    const Value* record;
    std::string serial;
    std::string resolution;
    std::shared_ptr<ChronodeAll> entry;
    bool inPlace = false;  // an open device changed where it is
    // In place: the device's record before the trial, to undo it.
    std::optional<Value> before;
    // In place: opened at another resolution than the document's, so it is
    // opened again on commit.
    bool reopen = false;
    MeasurementList measurements;  // built, not registered
  };

  void stageRecord(Target& target);
  void rollBack() noexcept;
  // The open devices the document replaces: named by it but not changed in
  // place, and the first one open before when a record opens another device.
  ChronodeList releasedOnCommit() const;
  void release(const std::shared_ptr<ChronodeAll>& entry);
  void replaceMeasurements(const std::shared_ptr<ChronodeAll>& entry, MeasurementList& fresh);
  void reopen(Target& target);

  CNDB& db_;
  const Value& document_;
  ChronodeList openBefore_;
  std::vector<Target> targets_;
  // The default-name counters before the trial: a refused document leaves
  // the next default names as they would have been.
  int deviceCount_, virtualDeviceCount_;
  std::map<std::string, int> measurementCounts_;
};

}  // namespace chronode
