// Conversion between the tag-file formats.
#include "tag_convert.h"

#include <sys/stat.h>

#include <memory>
#include <stdexcept>

#include "tag_file.h"
#include "tag_reader.h"

namespace chronode::tags {
namespace {

// Writing truncates its file first: the file being read must not be it,
// under whatever name.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // Device and inode together identify a file, so links and different spellings of a path are
  // caught. A target that does not exist yet fails its stat and counts as a different file.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::vector<std::string> conversionFormats() {
  std::vector<std::string> names = {"cntags"};
  if (const auto* hdf5 = extraTagFormat("photon-hdf5"); hdf5 && hdf5->write) names.push_back("photon-hdf5");
  return names;
}

std::uint64_t convertTagFile(const std::string& from, const std::string& to, const std::string& format) {
  const ExtraTagFormat* extra = extraTagFormat(format);
  // A format that can only be read is treated like an unknown one, so the error below lists what
  // can be written.
  if (extra && !extra->write) extra = nullptr;
  if (format != "cntags" && !extra) {
    std::string names;
    for (const auto& n : conversionFormats()) names += (names.empty() ? "" : ", ") + n;
    throw std::invalid_argument("no conversion to '" + format + "': the formats are " + names);
  }
  const std::unique_ptr<TagReader> reader = openTagFile(from);
  // Has to come before the writer is made, as its constructor empties the target.
  if (sameFile(from, to)) throw std::invalid_argument("the converted file " + to + " would overwrite " + from);
  if (extra) return extra->write(*reader, to);
  // The unit is passed on, so times are copied as they are, without scaling.
  TagFileWriter writer(to, reader->timeUnitPs());
  const auto buffer = std::make_unique_for_overwrite<TagRecord[]>(kReaderChunkRecords);
  for (auto records = reader->next(kReaderChunkRecords, buffer.get()); !records.empty();
       records = reader->next(kReaderChunkRecords, buffer.get()))
    for (const auto& r : records) writer.write(r.channel, r.time);
  // Puts the count into the header; an exception before this leaves it at 0.
  writer.close();
  return writer.count();
}

}  // namespace chronode::tags
