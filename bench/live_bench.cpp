// How far a live feed of the stand-in native library keeps real time: a
// virtual device fed live by Poisson sources on four inputs at rising total
// rates, into a Histogram and a Countrate, for a few seconds each. Per rate:
// the feed's time reached against the wall clock (1.00 keeps real time) and
// the CPU the process took (the feed's thread: generation and input
// settings; the measurements' workers), 100 % being one core. The highest
// rate still at 1.00 is how far real time goes.
//
//   build/live_bench [--seconds S] [--rates R1,R2,...]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chronode.h"
#include "library_loader.h"

namespace {

using chronode::Value;

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  std::vector<double> rates = {1e6, 3e6, 1e7, 1.5e7, 2e7, 3e7};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::stod(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--rates") == 0) {
      rates.clear();
      std::stringstream in(argv[i + 1]);
      for (std::string item; std::getline(in, item, ',');) rates.push_back(std::stod(item));
    }
  }
  chronode::Library& lib = chronode::nativeLibrary();
  std::printf("%12s %14s %12s %10s\n", "tags/s", "tags made", "time/wall", "core");
  for (const double rate : rates) {
    auto device = lib.createChronodeVirtual();
    auto histogram = lib.createMeasurement("Histogram", device, {2, 1, 10, 10000}, Value::object());
    auto countrate = lib.createMeasurement("Countrate", device, {Value::array({1, 2, 3, 4})}, Value::object());
    Value sources = Value::array();
    for (int channel = 1; channel <= 4; ++channel)
      sources.push_back({{"kind", "poisson"}, {"channel", channel}, {"rate", rate / 4}});
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    device->call("startLive", {sources});
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const Value progress = device->call("getReplayProgress");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = cpuSeconds() - cpu0;
    device->call("stopReplay");
    lib.freeChronode(device);
    const double reached = progress["time"].get<double>() / 1e12;
    std::printf("%12.3g %14llu %12.3f %9.0f%%\n", rate, progress["tags"].get<unsigned long long>(), reached / wall,
                100 * cpu / wall);
  }
  return 0;
}
