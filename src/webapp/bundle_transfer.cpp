// The temporary files behind bundle downloads and uploads.
#include "bundle_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cndb.h"
#include "errors.h"
#include "http_util.h"

namespace chronode {
namespace fs = std::filesystem;
namespace {

// A folder of its own (readable by this user only) in the temporary folder.
fs::path freshFolder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string folder = (base / "chronode-bundle-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer, and it
  // creates the folder with mode 0700.
  if (!mkdtemp(folder.data())) throw RuntimeError(std::string("No folder for the bundle: ") + std::strerror(errno));
  return folder;
}

}  // namespace

std::string saveDownloadBundle(CNDB& db) {
  // A failed save removes the folder and any partial file before the exception goes on to the
  // caller.
  const fs::path file = freshFolder() / "arrangement.cnbundle";
  try {
    db.saveBundle(file.string());
  } catch (...) {
    removeBundleFolder(file.string());
    throw;
  }
  return file.string();
}

Reply bundleDownloadReply(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  const bool opened = fd >= 0 && fstat(fd, &st) == 0;
  // Removed only after the open: on POSIX systems an unlinked file stays readable through its
  // descriptor, so nothing on disk is left to clean up after the transfer.
  removeBundleFolder(path);
  if (!opened) {
    if (fd >= 0) ::close(fd);
    throw HttpError(500, "OSError", "the bundle could not be read back");
  }
  Reply res;
  res.file = std::make_shared<FileBody>(fd, 0, static_cast<std::uint64_t>(st.st_size));
  res.headers.add("Content-Disposition", "attachment; filename=\"arrangement.cnbundle\"");
  res.contentType = "application/octet-stream";
  return res;
}

std::string storeUploadedBundle(const std::string& bytes) {
  const fs::path file = freshFolder() / "uploaded.cnbundle";
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close(), because buffered bytes may fail to reach a full disk only then.
  if (!out) {
    removeBundleFolder(file.string());
    throw RuntimeError("The uploaded bundle could not be stored on the server");
  }
  return file.string();
}

void removeBundleFolder(const std::string& path) {
  std::error_code ec;
  // Errors are dropped, so a failed clean-up does not replace the error a caller is about to
  // report. fs::remove deletes a folder only when it is empty, so the file goes first.
  fs::remove(path, ec);
  fs::remove(fs::path(path).parent_path(), ec);
}

}  // namespace chronode
