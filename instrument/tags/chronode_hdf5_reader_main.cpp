// chronode-hdf5-reader FILE: reads one Photon-HDF5 file for the native
// library, which starts it for a replay, over stdin and stdout (see
// photon_hdf5_wire.h). The HDF5 library runs here, not in the server, so a
// file it fails on, however badly, ends this process only.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "photon_hdf5.h"
#include "photon_hdf5_wire.h"
#include "tag_reader.h"

namespace {

namespace tags = chronode::tags;
namespace wire = chronode::tags::wire;

bool writeAll(const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool readExact(char* into, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::read(STDIN_FILENO, into + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool refuse(const std::string& why) { return writeAll(wire::Message().u8(wire::kError).text(why).bytes()); }

// Answers requests until the server closes its end (or sends no request).
void serve(const tags::TagReader& reader) {
  std::vector<tags::TagRecord> records(wire::kMaxRecordsPerRequest);
  for (;;) {
    char header[4 + wire::kRequestBytes];
    if (!readExact(header, sizeof header)) return;
    wire::Reading request({header, sizeof header});
    const std::uint32_t length = request.u32();
    const std::uint64_t index = request.u64();
    const std::uint32_t count = request.u32();
    if (length != wire::kRequestBytes || count > wire::kMaxRecordsPerRequest) return;
    try {
      const auto got = reader.readAt(index, count, records.data());
      wire::Message answer(1 + 4 + got.size() * wire::kRecordBytes);
      answer.u8(wire::kOk).u32(static_cast<std::uint32_t>(got.size())).records(got);
      if (!writeAll(answer.bytes())) return;
    } catch (const std::exception& e) {
      if (!refuse(e.what())) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: chronode-hdf5-reader FILE (started by the Chronode library for a replay)\n", stderr);
    return 2;
  }
  tags::installPhotonHdf5();
  std::unique_ptr<tags::TagReader> reader;
  try {
    reader = tags::extraTagFormat("photon-hdf5")->open(argv[1]);
  } catch (const std::exception& e) {
    refuse(e.what());
    return 0;
  }
  const tags::RecordingInfo info = reader->info();
  wire::Message opened;
  opened.u8(wire::kOk).u64(reader->tagCount()).u64(reader->timeUnitPs());
  opened.text(info.format).text(info.instrument).f64(info.resolutionPs);
  opened.u64(static_cast<std::uint64_t>(info.acquisitionPs)).text(info.created);
  if (writeAll(opened.bytes())) serve(*reader);
  return 0;
}
