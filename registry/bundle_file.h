#pragma once
// The bundle file: an arrangement document and the time-tag files its
// virtual devices replay, in one file that opens again as that arrangement.
// Little endian:
//
//   header  magic "CNBUNDLE" (8 bytes), version u32 (1), entry count u32
//   entry   name length u32, name (that many bytes), data size u64, data
//
// The first entry is "arrangement.json", the document; the others are tag
// files. Names are plain file names (letters, digits, '.', '-', '_'; not
// starting with '.'; at most 100 bytes), each once, so that no entry can
// name a place outside the folder it is opened into.
#include <cstdint>
#include <string>
#include <vector>

namespace chronode {

inline constexpr char kBundleMagic[8] = {'C', 'N', 'B', 'U', 'N', 'D', 'L', 'E'};
inline constexpr std::uint32_t kBundleVersion = 1;
inline constexpr const char* kBundleDocument = "arrangement.json";
// Entries in one bundle at most: the document and a tag file per device.
inline constexpr std::uint32_t kBundleMaxEntries = 1025;

// Whether a name may stand for an entry.
bool isBundleName(const std::string& name);

// Writes a bundle into a file beside path and moves it there once whole, so
// a failed save leaves no half-written bundle. Only a regular file is
// replaced. Throws RuntimeError naming the path.
void writeBundle(const std::string& path, const std::string& document,
                 const std::vector<std::pair<std::string, std::string>>& tagFiles);  // name, path

struct OpenedBundle {
  std::string folder;  // where its files are
  std::string document;
  std::vector<std::string> names;  // the tag files' names, in that folder
};

// Checks the whole bundle before anything is written, then writes its tag
// files into a new folder beside it (named after it), which nothing else
// uses. Throws RuntimeError naming the path and what is wrong; the folder is
// gone again when it fails.
OpenedBundle openBundleFile(const std::string& path);

}  // namespace chronode
