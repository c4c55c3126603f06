// libFuzzer target: any bytes as a bundle, the way openBundle opens the path
// it is given. A malformed bundle must be refused with a RuntimeError and
// leave no folder behind; one that is accepted is opened into its own
// folder, and nothing is ever written outside it. A crash, a sanitizer
// report, a leak or a hang is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bundle_file.h"
#include "errors.h"

namespace fs = std::filesystem;

namespace {

// The run's own folder, removed at the end of the run.
struct Folder {
  fs::path path;
  Folder() {
    std::string folder = (fs::temp_directory_path() / "bundle-fuzz-XXXXXX").string();
    if (!mkdtemp(folder.data())) std::abort();
    path = folder;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folder folder;
  const fs::path& base = folder.path;
  const fs::path input = base / "input.cnbundle";
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const chronode::OpenedBundle opened = chronode::openBundleFile(input.string());
    if (fs::path(opened.folder).parent_path() != base) std::abort();
    for (const auto& name : opened.names)
      if (!fs::is_regular_file(fs::path(opened.folder) / name)) std::abort();
    fs::remove_all(opened.folder);
  } catch (const chronode::RuntimeError&) {
  }
  // Only the input may be left: a refused bundle leaves no folder, and
  // nothing lands beside it.
  for (const auto& entry : fs::directory_iterator(base))
    if (entry.path() != input) std::abort();
  return 0;
}
