#pragma once
// One time tag as the replay and the tag files hold it, and the error a file
// that cannot be read raises.
#include <cstdint>
#include <stdexcept>

namespace chronode::tags {

struct TagRecord {
  std::int32_t channel;
  std::uint32_t reserved;
  std::int64_t time;
};
static_assert(sizeof(TagRecord) == 16, "records are packed 16-byte structures");

// A file that is missing, foreign, truncated or malformed. The text names the
// file and what is wrong with it.
class TagFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace chronode::tags
