// Replay throughput of the stand-in native library: tags per second for a
// replay as fast as possible into 1, 4 and 11 measurements of one virtual
// device, beside the physical limit measured in the same run (a plain
// sequential read and sum of the same records from the page cache, through
// the same reader). The replay spreads its reading and its measurements over
// the machine's cores, so what counts is its rate per wall-clock second.
//
//   build/replay_bench [--tags N] [--rounds R] [--file PATH] [--memory-limit MiB]
//                      [--setups S] [--as-written] [--each]
//
// Two rates per line: per CPU second of the working threads (all the
// replay's threads together, waits included) and per wall-clock second
// (lower when other work takes the cores away). The fractions of the limit
// use wall-clock time, the limit's and the replay's of the same round; the
// machine's load average is printed with each round, as other work on a
// shared machine moves the figures.
// The last line, "sum in memory", sums records already in memory, for
// comparison: the gap to "read and sum" is the cost of getting them out of
// the page cache.
//
// With --memory-limit the process's address space is capped below the
// file's size before the replay, and the peak resident memory is reported.
// --setups S runs only the first S setups (1: the single Histogram); --each
// replays into each measurement of the largest setup alone instead, to
// find the one that holds the others back.
//
// The file is first dropped from the page cache and read back, so its pages
// are as a replay of a recorded file finds them: filled by the kernel's
// read-ahead, mostly in large pages. Pages left by writing the file are
// often single 4 KiB pages, and copying records out of those costs the
// kernel about twice as much; --as-written keeps the pages as they are.
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "chronode.h"
#include "library_loader.h"
#include "tag_file.h"
#include "tag_sources.h"

namespace {

using chronode::Args;
using chronode::Value;
namespace tags = chronode::tags;
constexpr int UNUSED = chronode::CHANNEL_UNUSED;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Time one piece of work took: on the wall clock, and on the CPU of the
// thread that did it.
struct Timing {
  double wall = 0, cpu = 0;
};

// Measures work done on this thread.
class ThreadTimer {
 public:
  Timing elapsed() const {
    return {seconds(std::chrono::steady_clock::now() - wall0_), cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0_};
  }

 private:
  std::chrono::steady_clock::time_point wall0_ = std::chrono::steady_clock::now();
  double cpu0_ = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
};

// Measures work done on the process's other threads: its CPU time less this
// thread's (which only waits and polls).
class OtherThreadsTimer {
 public:
  Timing elapsed() const {
    const double mine = thisThread_.elapsed().cpu;
    return {thisThread_.elapsed().wall, cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0_ - mine};
  }

 private:
  ThreadTimer thisThread_;
  double process0_ = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
};

long peakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

long currentRssKiB() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A realistic mix: a 10 MHz laser with its detector, two busy detectors,
// photon pairs, slow markers. About 13 million tags per second of file time.
void writeFile(const std::string& path, std::uint64_t wanted) {
  const double perSecond = 1e7 + 1e6 + 1e6 + 1e6 + 2e5 + 1e3;
  const auto end = static_cast<std::int64_t>(double(wanted) / perSecond * 1e12);
  std::vector<std::unique_ptr<tags::TagSource>> sources;
  sources.push_back(tags::laserSource(1, end, 1, 2, 1e7, 2500, 0.1, 3000, 30));
  sources.push_back(tags::poissonSource(2, end, 3, 1e6));
  sources.push_back(tags::poissonSource(3, end, 4, 1e6));
  sources.push_back(tags::pairSource(4, end, 5, 6, 1e5, 1500, 50));
  sources.push_back(tags::markerSource(5, end, 7, 1e3, 0));
  tags::writeMerged(path, std::move(sources));
}

// The limit: every record read in order and summed, through the same
// reader the replay uses.
Timing readAndSum(const std::string& path, std::uint64_t& tagsRead) {
  ThreadTimer timer;
  tags::TagFileReader reader(path);
  std::int64_t sum = 0;
  tagsRead = 0;
  for (;;) {
    auto span = reader.next(tags::kReaderChunkRecords);
    if (span.empty()) break;
    for (const auto& r : span) sum += r.time + r.channel;
    tagsRead += span.size();
  }
  const Timing t = timer.elapsed();
  if (sum == 42) std::puts("");  // keeps the sum alive
  return t;
}

// The same sum over records in memory: the first 64 MiB of the file, summed
// again until as many tags as the file holds went by.
Timing sumInMemory(const std::string& path, std::uint64_t tagsWanted) {
  std::vector<tags::TagRecord> records;
  records.reserve((64u << 20) / sizeof(tags::TagRecord) + tags::kReaderChunkRecords);
  tags::TagFileReader reader(path);
  while (records.size() < (64u << 20) / sizeof(tags::TagRecord)) {
    auto span = reader.next(tags::kReaderChunkRecords);
    if (span.empty()) break;
    records.insert(records.end(), span.begin(), span.end());
  }
  if (records.empty()) return {};
  ThreadTimer timer;
  std::int64_t sum = 0;
  for (std::uint64_t done = 0; done < tagsWanted; done += records.size())
    for (const auto& r : records) sum += r.time + r.channel;
  const Timing t = timer.elapsed();
  if (sum == 42) std::puts("");
  const double scale = double(tagsWanted) / double((tagsWanted + records.size() - 1) / records.size() * records.size());
  return {t.wall * scale, t.cpu * scale};
}

// Drops the file's pages from the page cache; the next read fills it anew.
void dropFromPageCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
    std::fprintf(stderr, "could not drop %s from the page cache\n", path.c_str());
  if (fd >= 0) ::close(fd);
}

struct Setup {
  const char* name;
  std::vector<std::pair<const char*, Args>> measurements;
};

std::vector<Setup> setups() {
  const Setup one{"1 Histogram", {{"Histogram", {2, 1, 10, 10000}}}};
  Setup four{"4 measurements", one.measurements};
  four.measurements.push_back({"Countrate", {Value::array({1, 2, 3, 4, 5, 6, 7})}});
  four.measurements.push_back({"Correlation", {3, 4, 100, 1000}});
  four.measurements.push_back({"Counter", {Value::array({1, 2, 3}), 1000000000, 100}});
  Setup eleven{"11 measurements", four.measurements};
  eleven.measurements.push_back({"CountBetweenMarkers", {3, 7, UNUSED, 1000}});
  eleven.measurements.push_back({"TimeDifferences", {2, 1, 7, UNUSED, 10, 2000, 16}});
  eleven.measurements.push_back({"Flim", {2, 1, 7, 10, 2000, 16}});
  eleven.measurements.push_back({"StartStop", {6, 5, 10}});
  eleven.measurements.push_back({"Scope", {Value::array({1, 2, 3}), 7, 1000000}});
  eleven.measurements.push_back({"HistogramLogBins", {6, 5, -11.0, -7.0, 20}});
  eleven.measurements.push_back({"Histogram2D", {5, 6, 3, 100, 1000, 100, 100}});
  return {one, four, eleven};
}

// One replay of the file as fast as possible.
Timing replayOnce(chronode::Library& lib, const std::string& path, const Setup& setup, std::uint64_t& replayed) {
  auto device = lib.createChronodeVirtual();
  std::vector<std::shared_ptr<chronode::Measurement>> running;
  for (const auto& [cls, args] : setup.measurements)
    running.push_back(lib.createMeasurement(cls, device, args, Value::object()));
  device->call("setReplaySpeed", {-1});
  OtherThreadsTimer timer;
  device->call("replay", {path});
  Value progress;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    progress = device->call("getReplayProgress");
  } while (progress["running"].get<bool>());
  const Timing t = timer.elapsed();
  if (progress["state"] != "finished") {
    std::fprintf(stderr, "replay ended as %s: %s\n", progress["state"].get<std::string>().c_str(),
                 progress["error"].dump().c_str());
    std::exit(1);
  }
  replayed = progress["replayed"].get<std::uint64_t>();
  lib.freeChronode(device);
  return t;
}

void printRate(const char* name, double tags, const Timing& t, double limitWallRate) {
  std::printf("%-22s %12.3e %12.3e %9.2f\n", name, tags / t.cpu, tags / t.wall, tags / t.wall / limitWallRate);
}

void printLoad() {
  char line[128] = "";
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(line, sizeof line, f)) line[0] = 0;
    std::fclose(f);
  }
  std::printf("load average %s", line[0] ? line : "unknown\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t wanted = 16'000'000;
  int rounds = 3;
  long memoryLimitMiB = 0;
  std::size_t setupCount = 3;
  bool asWritten = false;
  bool each = false;
  std::string path = (std::filesystem::temp_directory_path() / "chronode-replay-bench.cntags").string();
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--as-written")) {
      asWritten = true;
      continue;
    }
    if (!std::strcmp(argv[i], "--each")) {
      each = true;
      continue;
    }
    if (i + 1 == argc) break;
    if (!std::strcmp(argv[i], "--setups")) setupCount = std::stoul(argv[i + 1]);
    if (!std::strcmp(argv[i], "--tags")) wanted = std::stoull(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::stoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--file")) path = argv[i + 1];
    if (!std::strcmp(argv[i], "--memory-limit")) memoryLimitMiB = std::stol(argv[i + 1]);
    ++i;
  }

  bool reuse = false;
  try {
    reuse = tags::TagFileReader(path).tagCount() >= wanted * 9 / 10;
  } catch (const tags::TagFileError&) {
  }
  if (!reuse) {
    std::printf("writing %s (%llu tags)...\n", path.c_str(), static_cast<unsigned long long>(wanted));
    writeFile(path, wanted);
  }
  const auto fileBytes = std::filesystem::file_size(path);
  chronode::Library& lib = chronode::nativeLibrary();

  if (memoryLimitMiB > 0) {
    rlimit limit{static_cast<rlim_t>(memoryLimitMiB) << 20, static_cast<rlim_t>(memoryLimitMiB) << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::perror("setrlimit");
    std::printf("address space capped at %ld MiB; file %.0f MiB\n", memoryLimitMiB, double(fileBytes) / (1 << 20));
  }

  std::uint64_t n = 0;
  if (!asWritten) dropFromPageCache(path);
  readAndSum(path, n);  // brings the file into the page cache
  std::printf("%-22s %12s %12s %9s\n", "", "tags/cpu-s", "tags/wall-s", "of limit");
  for (int round = 0; round < rounds; ++round) {
    printLoad();
    const Timing limit = readAndSum(path, n);
    const double limitRate = double(n) / limit.wall;
    printRate("read and sum", double(n), limit, limitRate);
    std::vector<Setup> all = setups();
    if (each) {
      // Every measurement of the largest setup alone.
      std::vector<Setup> alone;
      for (const auto& m : all.back().measurements) alone.push_back({m.first, {m}});
      all = std::move(alone);
      setupCount = all.size();
    }
    for (const auto& setup : std::span(all).first(std::min(setupCount, all.size()))) {
      std::uint64_t replayed = 0;
      const Timing t = replayOnce(lib, path, setup, replayed);
      if (replayed != n)
        std::printf("  (replayed %llu of %llu)\n", (unsigned long long)replayed, (unsigned long long)n);
      printRate(setup.name, double(n), t, limitRate);
    }
  }
  std::printf("file %.0f MiB, %llu tags; resident now %ld KiB, peak %ld KiB\n", double(fileBytes) / (1 << 20),
              static_cast<unsigned long long>(n), currentRssKiB(), peakRssKiB());
  // Last, as it holds 64 MiB of records in memory.
  if (memoryLimitMiB == 0) {
    const double limitRate = double(n) / readAndSum(path, n).wall;
    printRate("sum in memory", double(n), sumInMemory(path, n), limitRate);
  }
  return 0;
}
