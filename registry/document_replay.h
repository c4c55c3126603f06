#pragma once
// What a virtual device replays, as its device record in a configuration
// document says ("replay"; records without it load as before):
//
//   replay:
//     sample: photon_pairs   # a sample file beside the library, by name;
//     file: /data/a.cntags   # or a time-tag file on the server's machine
//     begin: 0               # ps after the file's first tag (optional)
//     duration: -1           # ps; negative: to the end (optional)
//     loop: true             # start again at the end (optional, false)
//     speed: 1               # multiple of real time (optional: as it is)
//
// The replay starts once the device's measurements exist, so they count
// from its first tag.
#include "chronode.h"
#include "value.h"

namespace chronode {

// Fails, naming the field, on a replay record of the wrong form.
void checkReplayRecord(const Value& replay);

// Starts the record's replay on the library's virtual device. A sample name
// is looked up among the library's samples only; a file goes through the
// library's own checks. Fails with what went wrong; for a file only that it
// failed (the log has why), since a document may come from another machine.
void startDocumentReplay(Device& device, const Value& replay);

}  // namespace chronode
