#pragma once
// Tests of the stand-in native library drive libChronode.so, loaded from
// beside the test program exactly as the server loads it, through the
// library interface and calls by name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chronode.h"
#include "errors.h"
#include "library_loader.h"
#include "numeric_array.h"
#include "tag_file.h"

namespace nativetest {

namespace fs = std::filesystem;
using chronode::Args;
using chronode::Value;

inline chronode::Library& library() { return chronode::nativeLibrary(); }

// A result as plain JSON: the numeric arrays the data getters return become
// the (nested) lists they stand for.
inline Value plain(const Value& result) { return chronode::plainValue(result); }

// A fresh folder for tag files, removed with the object.
struct TempFolder {
  fs::path dir;
  TempFolder() {
    char tmpl[] = "/tmp/chronode-tags-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string file(const std::string& name) const { return (dir / name).string(); }
  // Writes the bytes as they are into a file of the folder; returns its path.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
    return file(name);
  }
};

// A file replay must refuse, and what its error must say.
struct RefusedFile {
  std::string path;
  const char* message;
};

// Writes a time-tag file of (channel, time in ps) records; returns its path.
inline std::string writeTags(const std::string& path, const std::vector<std::pair<int, std::int64_t>>& tags) {
  chronode::tags::TagFileWriter writer(path);
  for (auto [channel, time] : tags) writer.write(channel, time);
  writer.close();
  return path;
}

class VirtualDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { device = library().createChronodeVirtual(); }
  void TearDown() override { library().freeChronode(device); }

  std::shared_ptr<chronode::Measurement> create(const std::string& cls, const Args& args,
                                                const Value& kwargs = Value::object()) {
    return library().createMeasurement(cls, device, args, kwargs);
  }

  // Replays the file as fast as possible and waits for its end (10 s at most).
  Value replay(const std::string& file, long long begin = 0, long long duration = -1) {
    device->call("setReplaySpeed", {-1});
    device->call("replay", {file, begin, duration});
    return waitForReplay();
  }
  Value waitForReplay() {
    Value progress;
    for (int i = 0; i < 2000; ++i) {
      progress = device->call("getReplayProgress");
      if (!progress["running"].get<bool>()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return progress;
  }

  // Each file is refused by replay with its message and its path in the error.
  void expectRefused(const std::vector<RefusedFile>& files) {
    for (const auto& f : files) {
      try {
        device->call("replay", {f.path});
        ADD_FAILURE() << f.path << " was accepted";
      } catch (const chronode::RuntimeError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(f.message));
        EXPECT_THAT(e.what(), ::testing::HasSubstr(f.path));
      }
    }
  }

  std::shared_ptr<chronode::Device> device;
  TempFolder folder;
};

}  // namespace nativetest
