#pragma once
// Converts a time-tag file of any format the replay reads into another one,
// tag by tag, in chunks: the memory it takes does not grow with the file.
#include <cstdint>
#include <string>
#include <vector>

namespace chronode::tags {

// The formats a file can be converted to, as --to names them.
std::vector<std::string> conversionFormats();

// Writes the tags of from into to in the format named; returns the number
// of tags. Throws TagFileError for a file that cannot be read or written,
// std::invalid_argument for a format it does not write or for to being from.
std::uint64_t convertTagFile(const std::string& from, const std::string& to, const std::string& format);

}  // namespace chronode::tags
