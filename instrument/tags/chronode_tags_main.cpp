// chronode-tags: writes synthetic time-tag files for replay on a virtual
// Chronode. Sources are given as colon-separated fields; several sources
// are merged by time into one file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tag_file.h"
#include "tag_sources.h"

namespace {

using chronode::tags::TagSource;
using Sources = std::vector<std::unique_ptr<TagSource>>;

// "a:b:c" as numbers; at least min and at most max fields.
std::vector<double> fields(const std::string& spec, const char* option, std::size_t min, std::size_t max) {
  std::vector<double> out;
  std::stringstream in(spec);
  std::string item;
  while (std::getline(in, item, ':')) {
    try {
      std::size_t used = 0;
      out.push_back(std::stod(item, &used));
      if (used != item.size()) throw std::invalid_argument(item);
    } catch (const std::exception&) {
      throw CLI::ValidationError(option, "'" + item + "' is not a number in '" + spec + "'");
    }
  }
  if (out.size() < min || out.size() > max)
    throw CLI::ValidationError(option, "'" + spec + "' needs " + std::to_string(min) + " to " + std::to_string(max) +
                                           " fields separated by ':'");
  return out;
}

int channelField(double v, const char* option) {
  if (v != static_cast<int>(v) || v == 0 || v < -18 || v > 18)
    throw CLI::ValidationError(option, "channels are whole numbers from 1 to 18 or -1 to -18");
  return static_cast<int>(v);
}

double positive(double v, const char* option, const char* what) {
  if (!(v > 0)) throw CLI::ValidationError(option, std::string(what) + " must be positive");
  return v;
}

double probability(double v, const char* option) {
  if (!(v >= 0 && v <= 1)) throw CLI::ValidationError(option, "a probability must be from 0 to 1");
  return v;
}

struct Request {
  std::uint64_t seed = 1;
  double duration = 1.0;  // s
  double pulseWidth = 0;  // ps
  std::vector<std::string> poisson, pairs, lasers, antibunched, markers;
};

Sources buildSources(const Request& r) {
  using namespace chronode::tags;
  const auto end = static_cast<std::int64_t>(r.duration * 1e12);
  Sources sources;
  std::uint64_t seed = r.seed;
  // Each source draws from its own stream: adding one leaves the others alone.
  auto nextSeed = [&seed] { return seed++ * 0x9E3779B97F4A7C15ull; };
  for (const auto& s : r.poisson) {
    auto f = fields(s, "--poisson", 2, 2);
    sources.push_back(
        poissonSource(nextSeed(), end, channelField(f[0], "--poisson"), positive(f[1], "--poisson", "the rate")));
  }
  for (const auto& s : r.pairs) {
    auto f = fields(s, "--pairs", 4, 5);
    sources.push_back(pairSource(nextSeed(), end, channelField(f[0], "--pairs"), channelField(f[1], "--pairs"),
                                 positive(f[2], "--pairs", "the rate"), f[3], f.size() > 4 ? f[4] : 0));
  }
  for (const auto& s : r.lasers) {
    auto f = fields(s, "--laser", 5, 7);
    sources.push_back(laserSource(nextSeed(), end, channelField(f[0], "--laser"), channelField(f[1], "--laser"),
                                  positive(f[2], "--laser", "the repetition rate"),
                                  positive(f[3], "--laser", "the lifetime"), probability(f[4], "--laser"),
                                  f.size() > 5 ? f[5] : 0, f.size() > 6 ? f[6] : 0));
  }
  for (const auto& s : r.antibunched) {
    auto f = fields(s, "--antibunched", 5, 6);
    sources.push_back(antibunchedSource(
        nextSeed(), end, channelField(f[0], "--antibunched"), channelField(f[1], "--antibunched"),
        positive(f[2], "--antibunched", "the excitation rate"), positive(f[3], "--antibunched", "the lifetime"),
        probability(f[4], "--antibunched"), f.size() > 5 ? f[5] : 0));
  }
  for (const auto& s : r.markers) {
    auto f = fields(s, "--markers", 2, 3);
    sources.push_back(markerSource(nextSeed(), end, channelField(f[0], "--markers"),
                                   positive(f[1], "--markers", "the rate"), f.size() > 2 ? f[2] : 0));
  }
  for (auto& source : sources) source->setPulseWidth(static_cast<std::int64_t>(r.pulseWidth));
  return sources;
}

// The sample set that the build installs beside the library.
void writeSamples(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  struct Sample {
    const char* name;
    Request request;
  };
  std::vector<Sample> samples;
  auto add = [&](const char* name, double duration, auto fill) {
    Sample s{name, {}};
    s.request.duration = duration;
    fill(s.request);
    samples.push_back(std::move(s));
  };
  add("poisson.cntags", 0.2, [](Request& r) { r.poisson = {"1:100000", "2:200000", "3:50000", "4:10000"}; });
  add("photon_pairs.cntags", 0.5, [](Request& r) {
    r.pairs = {"1:2:20000:1500:50"};
    r.poisson = {"1:100000", "2:100000"};
  });
  add("fluorescence_lifetime.cntags", 0.1, [](Request& r) {
    r.lasers = {"1:2:5e6:2500:0.05:3000:30"};
    r.markers = {"3:1000"};
  });
  add("antibunching.cntags", 0.5, [](Request& r) { r.antibunched = {"1:2:2e7:1000:0.05:20"}; });
  add("pulses_and_markers.cntags", 0.2, [](Request& r) {
    r.poisson = {"1:50000", "2:20000"};
    r.markers = {"3:1000"};
    r.pulseWidth = 2e6;
  });
  for (auto& s : samples) {
    auto n = chronode::tags::writeMerged((folder / s.name).string(), buildSources(s.request));
    std::printf("%s: %llu tags\n", (folder / s.name).c_str(), static_cast<unsigned long long>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Writes synthetic time-tag files for replay on a virtual Chronode.\n"
      "Times in ps, rates in tags per second; fields in [] are optional."};
  Request r;
  std::string output, samples;
  app.add_option("-o,--output", output, "File to write")->type_name("FILE");
  app.add_option("--samples", samples, "Write the sample set into this folder")->type_name("FOLDER");
  app.add_option("--seed", r.seed, "Seed of the random draws (1)");
  app.add_option("--duration", r.duration, "Length of the file in seconds (1)")->check(CLI::PositiveNumber);
  app.add_option("--pulse-width", r.pulseWidth, "Add a falling edge this many ps after every rising tag (0: none)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--poisson", r.poisson, "Poisson tags: CHANNEL:RATE")->type_name("SPEC");
  app.add_option("--pairs", r.pairs, "Photon pairs: CHANNEL1:CHANNEL2:RATE:DELAY[:JITTER]")->type_name("SPEC");
  app.add_option("--laser", r.lasers,
                 "Pulsed laser and fluorescence: SYNC:DETECTOR:RATE:LIFETIME:PROBABILITY[:DELAY[:JITTER]]")
      ->type_name("SPEC");
  app.add_option(
         "--antibunched", r.antibunched,
         "Single emitter behind a beam splitter: CHANNEL1:CHANNEL2:EXCITATION_RATE:LIFETIME:EFFICIENCY[:JITTER]")
      ->type_name("SPEC");
  app.add_option("--markers", r.markers, "Periodic markers: CHANNEL:RATE[:PHASE]")->type_name("SPEC");
  CLI11_PARSE(app, argc, argv);

  try {
    if (!samples.empty()) {
      writeSamples(samples);
      return 0;
    }
    if (output.empty()) throw CLI::RequiredError("--output");
    Sources sources = buildSources(r);
    if (sources.empty()) throw CLI::ValidationError("sources", "give at least one source (--poisson, --pairs, ...)");
    auto n = chronode::tags::writeMerged(output, std::move(sources));
    std::printf("%s: %llu tags\n", output.c_str(), static_cast<unsigned long long>(n));
  } catch (const CLI::Error& e) {
    return app.exit(e);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chronode-tags: %s\n", e.what());
    return 1;
  }
  return 0;
}
