// Finds the sample tag files beside the loaded library.
#include "sample_files.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

#include "tag_file.h"

namespace chronode::native {

namespace fs = std::filesystem;

namespace {

// The folder of the shared object this function is part of.
fs::path libraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  fs::path file = fs::canonical(info.dli_fname, ec);
  return ec ? fs::path() : file.parent_path();
}

}  // namespace

Value sampleTagFiles() {
  Value out = Value::array();
  const fs::path folder = libraryFolder() / "samples";
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".cntags") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    try {
      tags::TagFileReader reader(path.string());
      const auto unit = static_cast<std::int64_t>(reader.header().timeUnitPs);
      const std::uint64_t n = reader.tagCount();
      Value record = Value::object();
      record["name"] = path.filename().string();
      record["path"] = path.string();
      record["tags"] = n;
      record["duration"] = n ? (reader.timeAt(n - 1) - reader.timeAt(0)) * unit : 0;
      out.push_back(std::move(record));
    } catch (const tags::TagFileError&) {
      // An unreadable sample is left out of the menu.
    }
  }
  return out;
}

}  // namespace chronode::native
