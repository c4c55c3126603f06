// Writing and opening bundle files.
#include "bundle_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "errors.h"

namespace chronode {
namespace {

// The document of a bundle is read whole; documents are bounded alike
// everywhere.
constexpr std::uint64_t kMaxDocumentBytes = 16u << 20;
constexpr std::size_t kMaxNameBytes = 100;
// Bounds the memory a copy needs, whatever the size of the tag file.
constexpr std::size_t kCopyChunk = 1u << 20;

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw RuntimeError("The bundle " + path + " " + what);
}

// Reads errno, so it has to be called straight after the failing call, before another one can
// change it.
std::string systemError() { return std::strerror(errno); }

// An open descriptor, closed with the object.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // A failed open leaves -1 here, which is not closed.
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor twice, and the second close could hit an unrelated file
  // that had reused the number.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// One write may take only part of the data: if 400 of 1000 bytes go out, the loop continues at
// byte 400 with 600 left. A call interrupted by a signal is repeated.
void writeAll(int fd, const void* data, std::size_t size, const std::string& path) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path, "cannot be written: " + systemError());
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Reads at an explicit offset and leaves the descriptor's own position alone, so callers can read
// in any order.
void readAll(int fd, void* data, std::size_t size, std::uint64_t offset, const std::string& path) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path, "cannot be read: " + systemError());
    // Zero bytes means the end of the file came before size bytes were read, for example because
    // the file shrank after its size was taken.
    if (n == 0) fail(path, "is truncated");
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
}

// Copies size bytes from in at offset to the end of out.
void copyBytes(int in, std::uint64_t offset, std::uint64_t size, int out, const std::string& inPath,
               const std::string& outPath) {
  auto buffer = std::make_unique_for_overwrite<char[]>(kCopyChunk);
  while (size > 0) {
    // The last chunk may be short: 2.5 MiB is copied as 1, 1 and 0.5 MiB.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyChunk));
    readAll(in, buffer.get(), n, offset, inPath);
    writeAll(out, buffer.get(), n, outPath);
    offset += n;
    size -= n;
  }
}

// Opens a file to read without waiting on a FIFO; only a regular file.
int openRegular(const std::string& path, struct stat& st) {
  // Opening a FIFO for reading would otherwise block until a writer appears. The caller owns the
  // returned descriptor and finds the file size in st.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fail(path, "cannot be opened: " + systemError());
  // The open descriptor is examined rather than the path, so the check concerns the very file that
  // will be read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fail(path, "is not a regular file");
  }
  return fd;
}

// The offset is that of the entry's data in the bundle, past its name and size fields.
struct Entry {
  std::string name;
  std::uint64_t offset = 0, size = 0;
};

}  // namespace

bool isBundleName(const std::string& name) {
  // Refusing a leading dot also rules out the names . and .. themselves.
  if (name.empty() || name.size() > kMaxNameBytes || name[0] == '.') return false;
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

void writeBundle(const std::string& path, const std::string& document,
                 const std::vector<std::pair<std::string, std::string>>& tagFiles) {
  struct stat st {};
  // A path that does not exist yet passes, since stat then fails; only an existing non-regular
  // target is refused.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) fail(path, "cannot be written: it is no regular file");
  const std::filesystem::path target(path);
  // The temporary file lies in the target's own folder because rename cannot move a file across
  // file systems. mkostemp replaces the X characters in this string, so it afterwards holds the
  // real name for the rename or the cleanup.
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".partial-XXXXXX")).string();
  Fd out(mkostemp(temporary.data(), O_CLOEXEC));
  if (out.fd < 0) fail(path, "cannot be written: " + systemError());
  try {
    auto u32 = [&](std::uint32_t v) { writeAll(out.fd, &v, sizeof v, path); };
    auto u64 = [&](std::uint64_t v) { writeAll(out.fd, &v, sizeof v, path); };
    writeAll(out.fd, kBundleMagic, sizeof kBundleMagic, path);
    u32(kBundleVersion);
    u32(static_cast<std::uint32_t>(1 + tagFiles.size()));
    auto entryHead = [&](const std::string& name, std::uint64_t size) {
      // A bad name may surface after earlier entries are already written; the handler below then
      // removes the temporary file.
      if (!isBundleName(name)) fail(path, "cannot hold an entry named '" + name + "'");
      u32(static_cast<std::uint32_t>(name.size()));
      writeAll(out.fd, name.data(), name.size(), path);
      u64(size);
    };
    entryHead(kBundleDocument, document.size());
    writeAll(out.fd, document.data(), document.size(), path);
    for (const auto& [name, file] : tagFiles) {
      struct stat fileStat {};
      Fd in(openRegular(file, fileStat));
      // The size in the head comes from the open file, and exactly that many bytes are copied. A
      // tag file that grows meanwhile contributes its first part, and one that shrinks makes the
      // save fail.
      entryHead(name, static_cast<std::uint64_t>(fileStat.st_size));
      copyBytes(in.fd, 0, static_cast<std::uint64_t>(fileStat.st_size), out.fd, file, path);
    }
    // The data is flushed before the rename, so a crash cannot leave the final name pointing at
    // contents that never reached the disk.
    if (fsync(out.fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0)
      fail(path, "cannot be written: " + systemError());
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

OpenedBundle openBundleFile(const std::string& path) {
  struct stat st {};
  Fd in(openRegular(path, st));
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  char magic[8];
  std::uint32_t version = 0, count = 0;
  // The header takes 16 bytes: 8 for the mark and 4 each for version and count.
  if (fileSize < sizeof magic + 8) fail(path, "is not a Chronode bundle (it is too short)");
  readAll(in.fd, magic, sizeof magic, 0, path);
  if (std::memcmp(magic, kBundleMagic, sizeof magic) != 0)
    fail(path, "is not a Chronode bundle (its first bytes are not the bundle mark)");
  readAll(in.fd, &version, sizeof version, 8, path);
  // Tested before the count is read, since a newer format might lay out what follows differently.
  if (version > kBundleVersion)
    fail(path, "was written by a newer version of ChronodeApp (bundle format " + std::to_string(version) +
                   "; this one reads format " + std::to_string(kBundleVersion) +
                   " and older): update ChronodeApp to open it");
  if (version == 0) fail(path, "has format version 0, which no ChronodeApp writes");
  readAll(in.fd, &count, sizeof count, 12, path);
  if (count == 0 || count > kBundleMaxEntries)
    fail(path, "has " + std::to_string(count) + " entries; a bundle holds 1 to " + std::to_string(kBundleMaxEntries));

  // Every entry is checked before anything is written.
  std::vector<Entry> entries;
  // Stays at or below fileSize throughout, so fileSize - at cannot wrap below zero. A 20-byte
  // document has its name length at 16, its name at 20, its size at 36 and its data at 44, and the
  // next entry begins at 64.
  std::uint64_t at = 16;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t nameSize = 0;
    if (fileSize - at < 4) fail(path, "is truncated at entry " + std::to_string(i + 1));
    readAll(in.fd, &nameSize, sizeof nameSize, at, path);
    at += 4;
    // Checks the name and the 8-byte size field behind it together, before a string is sized from
    // a number found in the file.
    if (nameSize == 0 || nameSize > kMaxNameBytes || fileSize - at < nameSize + 8u)
      fail(path, "has a bad name at entry " + std::to_string(i + 1));
    Entry e;
    e.name.resize(nameSize);
    readAll(in.fd, e.name.data(), nameSize, at, path);
    at += nameSize;
    readAll(in.fd, &e.size, sizeof e.size, at, path);
    at += 8;
    if (!isBundleName(e.name)) fail(path, "has an entry named '" + e.name + "', which is no plain file name: refused");
    for (const auto& other : entries)
      if (other.name == e.name) fail(path, "names the entry '" + e.name + "' twice");
    // Compared by subtraction because at + e.size could overflow: with at 60, a size of 2^64 - 10
    // would wrap to 50 and seem to fit.
    if (e.size > fileSize - at) fail(path, "is truncated in the entry '" + e.name + "'");
    e.offset = at;
    at += e.size;
    entries.push_back(std::move(e));
  }
  if (at != fileSize) fail(path, "has " + std::to_string(fileSize - at) + " bytes after its last entry");
  if (entries[0].name != kBundleDocument) fail(path, std::string("does not begin with ") + kBundleDocument);
  // Checked before the document's string is allocated below.
  if (entries[0].size > kMaxDocumentBytes) fail(path, "holds a document larger than 16 MiB");

  OpenedBundle opened;
  opened.document.resize(static_cast<std::size_t>(entries[0].size));
  readAll(in.fd, opened.document.data(), opened.document.size(), entries[0].offset, path);

  // A folder of its own, made new beside the bundle: nothing in it but what
  // the bundle holds.
  std::string folder = path + ".files-XXXXXX";
  // mkdtemp fills in the X characters and creates a folder that did not exist, so clearing it
  // after a failure removes nothing older.
  if (!mkdtemp(folder.data())) fail(path, "cannot be opened into a folder beside it: " + systemError());
  try {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) fail(path, "cannot be opened into " + folder + ": " + systemError());
    // Starts at 1 because entry 0 is the document, which is returned in memory and not written to
    // the folder.
    for (std::size_t i = 1; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      // Created relative to the open folder, and refused if the name already exists or is a
      // symbolic link. Only the owner may read or write the file.
      Fd out(::openat(dir.fd, e.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (out.fd < 0) fail(path, "cannot write its entry '" + e.name + "': " + systemError());
      copyBytes(in.fd, e.offset, e.size, out.fd, path, folder + "/" + e.name);
      opened.names.push_back(e.name);
    }
  } catch (...) {
    std::error_code ec;
    // The form with an error code does not throw, so a failed cleanup cannot replace the error
    // being reported.
    std::filesystem::remove_all(folder, ec);
    throw;
  }
  opened.folder = folder;
  return opened;
}

}  // namespace chronode
