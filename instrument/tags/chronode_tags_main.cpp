// chronode-tags: writes synthetic time-tag files for replay on a virtual
// Chronode. Sources are given as colon-separated fields; several sources
// are merged by time into one file. With --to it converts a file of any
// format the replay reads instead.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "photon_hdf5.h"
#include "source_kinds.h"
#include "tag_convert.h"
#include "tag_file.h"
#include "tag_sources.h"

namespace {

using chronode::tags::TagSource;
using Sources = std::vector<std::unique_ptr<TagSource>>;

// "a:b:c" as numbers.
std::vector<double> fields(const std::string& spec, const char* option) {
  // "1:2:20000" gives 1, 2 and 20000. An empty item in the middle, as in "1::2", is refused
  // because it is no number, while a single trailing colon adds no field. The number of fields is
  // not checked here; completeFields does that per kind.
  std::vector<double> out;
  std::stringstream in(spec);
  std::string item;
  while (std::getline(in, item, ':')) {
    try {
      std::size_t used = 0;
      out.push_back(std::stod(item, &used));
      // std::stod stops at the first character it cannot use, so "12abc" would pass as 12;
      // comparing the used length with the item's refuses it. The throw lands in the catch below,
      // which words the same error for every bad item.
      if (used != item.size()) throw std::invalid_argument(item);
    } catch (const std::exception&) {
      throw CLI::ValidationError(option, "'" + item + "' is not a number in '" + spec + "'");
    }
  }
  return out;
}

// Channels of a file: the inputs of the largest instrument.
constexpr int kMaxChannel = 18;

// What one output file is made of, filled either by the command line options or by writeSamples.
// Each string in the vectors is the specification of one source.
struct Request {
  std::uint64_t seed = 1;
  double duration = 1.0;  // s
  double pulseWidth = 0;  // ps
  std::vector<std::string> poisson, pairs, lasers, antibunched, markers;
};

// Turns the specifications into sources kind by kind, in the order of the table below and not in
// the order of the command line. A bad specification ends the run with an error that names its
// option and text.
Sources buildSources(const Request& r) {
  using namespace chronode::tags;
  // Seconds to ps: the 0.2 s of a sample become 2e11.
  const auto end = static_cast<std::int64_t>(r.duration * 1e12);
  Sources sources;
  std::uint64_t seed = r.seed;
  // Each source draws from its own stream: adding one leaves the others alone.
  auto nextSeed = [&seed] { return seed++ * 0x9E3779B97F4A7C15ull; };
  // Seeds are handed out in this order, so moving a row changes the tags that a given seed and
  // command line produce. Each name must be one findSourceKind knows, because its result is
  // dereferenced directly.
  const std::pair<const char*, const std::vector<std::string>*> options[] = {{"poisson", &r.poisson},
                                                                             {"pairs", &r.pairs},
                                                                             {"laser", &r.lasers},
                                                                             {"antibunched", &r.antibunched},
                                                                             {"markers", &r.markers}};
  for (const auto& [kindName, specs] : options) {
    const SourceKind& kind = *findSourceKind(kindName);
    const std::string option = std::string("--") + kindName;
    for (const auto& spec : *specs) {
      std::vector<double> values;
      // Only std::invalid_argument is reworded here. The CLI::ValidationError that fields() throws
      // is of another type and passes through with its own message.
      try {
        values = completeFields(kind, fields(spec, option.c_str()), kMaxChannel);
      } catch (const std::invalid_argument& e) {
        throw CLI::ValidationError(option, "'" + spec + "': " + e.what());
      }
      sources.push_back(makeSource(kind, nextSeed(), end, values));
    }
  }
  // One width applies to all sources of the file; a fraction of a ps is cut off.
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
  // Every sample starts from the defaults of Request, seed 1 included, so the set is drawn from
  // the same seeds at each build.
  auto add = [&](const char* name, double duration, auto fill) {
    Sample s{name, {}};
    s.request.duration = duration;
    fill(s.request);
    samples.push_back(std::move(s));
  };
  add("poisson.cntags", 0.2, [](Request& r) { r.poisson = {"1:100000", "2:200000", "3:50000", "4:10000"}; });
  // 20000 pairs per second on channels 1 and 2, 1500 ps apart with 50 ps jitter, over an
  // uncorrelated background on both; about 10000 pairs in the 0.5 s.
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
    // 2e6 ps puts the falling edge 2 µs after each rising one.
    r.pulseWidth = 2e6;
  });
  for (auto& s : samples) {
    auto n = chronode::tags::writeMerged((folder / s.name).string(), buildSources(s.request));
    std::printf("%s: %llu tags\n", (folder / s.name).c_str(), static_cast<unsigned long long>(n));
  }
}

}  // namespace

// Runs one of three jobs, tested in this order: --samples, which ignores the other options, then a
// conversion, then synthetic sources. Errors in the options exit with CLI11's code, other failures
// with 1.
int main(int argc, char** argv) {
  CLI::App app{
      "Writes synthetic time-tag files for replay on a virtual Chronode.\n"
      "Times in ps, rates in tags per second; fields in [] are optional."};
  Request r;
  std::string output, samples, to, input;
  app.add_option("-o,--output", output, "File to write")->type_name("FILE");
  app.add_option("--samples", samples, "Write the sample set into this folder")->type_name("FOLDER");
  app.add_option("--to", to, "Convert INPUT (cntags, PTU or Photon-HDF5) into this format: cntags or photon-hdf5")
      ->type_name("FORMAT");
  app.add_option("input", input, "The file to convert (with --to)")->type_name("INPUT");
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
  // Returns from main on a parse error and also after --help, so nothing below runs then.
  CLI11_PARSE(app, argc, argv);
  // Has to come before convertTagFile, which can only find the Photon-HDF5 format once it is
  // registered.
  chronode::tags::installPhotonHdf5();

  try {
    if (!samples.empty()) {
      writeSamples(samples);
      return 0;
    }
    // Checked by hand and not marked as required on the option, because --samples works without an
    // output file.
    if (output.empty()) throw CLI::RequiredError("--output");
    // Either of the two asks for a conversion, and then both are needed.
    if (!to.empty() || !input.empty()) {
      if (to.empty()) throw CLI::RequiredError("--to");
      if (input.empty()) throw CLI::RequiredError("INPUT");
      const auto n = chronode::tags::convertTagFile(input, output, to);
      std::printf("%s: %llu tags\n", output.c_str(), static_cast<unsigned long long>(n));
      return 0;
    }
    Sources sources = buildSources(r);
    if (sources.empty()) throw CLI::ValidationError("sources", "give at least one source (--poisson, --pairs, ...)");
    auto n = chronode::tags::writeMerged(output, std::move(sources));
    std::printf("%s: %llu tags\n", output.c_str(), static_cast<unsigned long long>(n));
  } catch (const CLI::Error& e) {
    // CLI::Error is itself a std::exception, so this handler has to stand before the general one.
    return app.exit(e);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chronode-tags: %s\n", e.what());
    return 1;
  }
  return 0;
}
