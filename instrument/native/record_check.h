#pragma once
// The check that lets the replay hand file records to the measurements as
// they are, without copying them: every record on a channel of the device
// and no time earlier than the one before.
#include <cstddef>
#include <cstdint>

#include "tag_file.h"

namespace chronode::native {

// True when each of the count records has a channel in -8 ... 8 other than
// 0 and a time no earlier than its predecessor's, the first's predecessor
// being last. False when any record fails (the caller then finds which).
bool recordsArePlain(const tags::TagRecord* records, std::size_t count, std::int64_t last);

}  // namespace chronode::native
