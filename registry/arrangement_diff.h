#pragma once
// What changes between two arrangements: the settings of a device record
// before and after a change, and what applying a configuration document
// would do to the open devices (by the rules DocumentApplication applies
// them), so that a user sees it before confirming.
#include "value.h"

namespace chronode {

// The settings that differ between two device records, as a list of
// {"path", "before", "after"}: only what after names is compared; channel
// records are matched by their channel number ("channels.2.deadtime");
// measurements are left out.
Value settingChanges(const Value& before, const Value& after);

// What applying the document incoming does to the arrangement current
// (both documents as save writes them):
//   "devices":      [{"id", "action": "opened" | "freed" | "recreated" | "changed"}]
//   "settings":     [{"device", "path", "before", "after"}]
//   "measurements": [{"device", "name", "class", "action": "added" | "removed" | "recreated"}]
//   "dataLost":     the removed and re-created measurements [{"device", "name", "class"}]
// A device the document leaves alone is not listed.
Value documentDiff(const Value& current, const Value& incoming);

}  // namespace chronode
