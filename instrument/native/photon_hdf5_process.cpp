// A TagReader that asks a chronode-hdf5-reader process for the records of
// its file, one request at a time (see photon_hdf5_wire.h).
#include "photon_hdf5_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library_folder.h"
#include "photon_hdf5.h"
#include "photon_hdf5_wire.h"
#include "spawn_program.h"
#include "tag_reader.h"

namespace chronode::native {
namespace {

namespace wire = tags::wire;
using tags::TagFileError;
using tags::TagRecord;

constexpr const char* kReaderName = "chronode-hdf5-reader";
// A read of one request's records takes milliseconds; a reader that has
// not answered by then is stuck in the library on a malformed file.
constexpr int kAnswerTimeoutSeconds = 30;

class ReaderProcess : public tags::TagReader {
 public:
  explicit ReaderProcess(const std::string& path) : path_(path) {
    try {
      start();
      readOpening();
    } catch (...) {
      end();
      throw;
    }
  }
  ~ReaderProcess() override { end(); }
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  std::uint64_t tagCount() const override { return count_; }
  std::uint64_t timeUnitPs() const override { return unitPs_; }
  tags::RecordingInfo info() const override { return info_; }
  std::span<const TagRecord> readAt(std::uint64_t index, std::size_t count, TagRecord* into) const override;

 private:
  void start();
  void readOpening();
  // Closes the socket and reaps the reader: given a moment to end on its
  // own, then killed. Returns its wait status (0 with no process).
  int end() const;
  // Reads one message whole into a buffer kept for the next (valid until
  // then); throws, having ended the reader, when it died, said nothing in
  // time or sent what is no message.
  std::span<const char> answer() const;
  void send(const std::string& bytes) const;
  // Ends the reader and throws why, naming the file; later reads throw the same.
  [[noreturn]] void broken(const std::string& why) const;
  [[noreturn]] void garbled() const { broken("its reader process answered with what is no Photon-HDF5 reading"); }

  std::string path_;
  mutable pid_t pid_ = -1;
  mutable int socket_ = -1;
  mutable std::string broken_;         // why the reader is gone, once it is
  mutable std::mutex mutex_;           // one request and its answer at a time
  mutable std::vector<char> message_;  // the last answer's bytes
  std::uint64_t count_ = 0, unitPs_ = 1;
  tags::RecordingInfo info_;
};

void ReaderProcess::start() {
  const std::filesystem::path folder = libraryFolder();
  if (folder.empty()) broken("cannot be read: the folder of the Chronode library cannot be found");
  std::string program = (folder / kReaderName).string(), file = path_;
  char* argv[] = {program.data(), file.data(), nullptr};

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    broken(std::string("cannot be read: no socket for its reader: ") + std::strerror(errno));
  // The reader's stdin and stdout are its end of the socket; it inherits
  // stderr and none of the server's other descriptors.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = -1;
  const int rc = spawnProgram(pid, argv, actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  socket_ = pair[0];
  if (rc != 0) broken("cannot be read: its reader " + program + " cannot be started: " + std::strerror(rc));
  pid_ = pid;
}

void ReaderProcess::readOpening() {
  wire::Reading in(answer());
  if (in.u8() != wire::kOk) {
    const std::string refusal = in.text();
    if (!in.ok() || !in.atEnd()) garbled();
    throw TagFileError(refusal);
  }
  count_ = in.u64();
  unitPs_ = in.u64();
  info_.format = in.text();
  info_.instrument = in.text();
  info_.resolutionPs = in.f64();
  info_.acquisitionPs = static_cast<std::int64_t>(in.u64());
  info_.created = in.text();
  if (!in.ok() || !in.atEnd() || unitPs_ == 0) garbled();
}

std::span<const TagRecord> ReaderProcess::readAt(std::uint64_t index, std::size_t count, TagRecord* into) const {
  std::lock_guard lock(mutex_);
  if (!broken_.empty()) throw TagFileError(broken_);
  std::size_t done = 0;
  while (done < count) {
    const auto asked = static_cast<std::uint32_t>(std::min<std::size_t>(count - done, wire::kMaxRecordsPerRequest));
    send(wire::Message().u64(index + done).u32(asked).bytes());
    wire::Reading in(answer());
    if (in.u8() != wire::kOk) {
      // The reader is well and refused this read: it names the file itself.
      const std::string error = in.text();
      if (!in.ok() || !in.atEnd()) garbled();
      throw TagFileError(error);
    }
    // A read falls short only at the end of the file, whose count the
    // opening told: callers size what they read by what comes back.
    const std::uint64_t at = index + done, left = at < count_ ? count_ - at : 0;
    const std::uint32_t got = in.u32();
    if (got != std::min<std::uint64_t>(asked, left) || !in.records(got, into + done) || !in.atEnd()) garbled();
    done += got;
    if (got < asked) break;  // the file's end
  }
  return {into, done};
}

void ReaderProcess::send(const std::string& bytes) const {
  for (std::size_t done = 0; done < bytes.size();) {
    // No SIGPIPE for the server when the reader is gone.
    const ssize_t n = ::send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) broken("could not be read: the HDF5 library failed on it");
    done += static_cast<std::size_t>(n);
  }
}

std::span<const char> ReaderProcess::answer() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerTimeoutSeconds);
  std::vector<char>& bytes = message_;
  bytes.resize(4);
  std::size_t done = 0;
  bool lengthRead = false;
  while (done < bytes.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{socket_, POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0)
      broken("could not be read: the HDF5 library did not answer within " + std::to_string(kAnswerTimeoutSeconds) +
             " s");
    const ssize_t n = ready < 0 ? -1 : ::recv(socket_, bytes.data() + done, bytes.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) broken("could not be read: the HDF5 library failed on it");
    done += static_cast<std::size_t>(n);
    if (done == bytes.size() && !lengthRead) {
      wire::Reading length(bytes);
      const std::uint32_t size = length.u32();
      if (size == 0 || size > wire::kMaxMessageBytes) garbled();
      bytes.resize(size);
      done = 0;
      lengthRead = true;
    }
  }
  return bytes;
}

void ReaderProcess::broken(const std::string& why) const {
  const int status = end();
  std::string how;
  if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
    how = " (signal " + std::to_string(WTERMSIG(status)) + ")";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    how = " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  }
  const bool failed = why.ends_with("failed on it");
  broken_ = "The Photon-HDF5 file " + path_ + " " + why + (failed ? how : "");
  throw TagFileError(broken_);
}

int ReaderProcess::end() const {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  if (pid_ < 0) return 0;
  int status = 0;
  // With its socket closed the reader ends at once; one stuck in the
  // library is killed.
  for (int i = 0; i < 200; ++i) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

std::unique_ptr<tags::TagReader> openInReaderProcess(const std::string& path) {
  return std::make_unique<ReaderProcess>(path);
}

}  // namespace

void installPhotonHdf5Process() {
  // Written by chronode-tags alone, which reads and writes in its own process.
  tags::addTagFormat({"photon-hdf5", std::string(tags::kHdf5Signature, 8), &openInReaderProcess, nullptr});
}

}  // namespace chronode::native
