// Finds the sample tag files beside the loaded library and tells what each
// shows.
#include "sample_files.h"

#include <algorithm>
#include <filesystem>

#include "library_folder.h"
#include "tag_file.h"

namespace chronode::native {

namespace fs = std::filesystem;

namespace {

// Lists the tag files in the samples folder and describes them from a table compiled into the
// library. Both public functions start from the same sorted folder scan, made anew on each call,
// so files added or removed show up without a restart. The listing opens each file for its tag
// count and duration, then adds the table's notes by file name; the lookup by name only compares
// names and opens nothing. So it can return the path of a file that the listing leaves out as
// unreadable.
struct SampleNotes {
  // The key into the table: the complete file name with its extension, matched exactly, so a
  // renamed sample loses its notes.
  const char* file;
  const char* title;
  const char* holds;
  const char* channels;
  const char* see;
  const char* measurement;  // JSON: class, settings, view
};

// What the generator's sample set holds (chronode-tags --samples).
constexpr SampleNotes kNotes[] = {
    {"poisson.cntags", "Independent clicks", "Uncorrelated Poisson clicks on four inputs at 100, 200, 50 and 10 kHz.",
     "Inputs 1 to 4.", "Count rates of 100, 200, 50 and 10 kHz; a correlation of any two inputs is flat (g2 = 1).",
     R"({"class": "Countrate", "settings": {"channels": [1, 2, 3, 4]}, "view": {}})"},
    {"photon_pairs.cntags", "Photon pairs",
     "Photon pairs at 20 kHz: input 2 clicks 1.5 ns after input 1 (50 ps rms jitter each), over 100 kHz of "
     "uncorrelated background on both.",
     "Correlation of input 1 (channel_1) with input 2 (channel_2).",
     "A narrow peak at +1.5 ns (about 165 ps FWHM: the two jitters add) on a flat, almost empty background.",
     R"({"class": "Correlation", "settings": {"channel_1": 1, "channel_2": 2, "binwidth": 10, "n_bins": 400},
         "view": {}})"},
    {"fluorescence_lifetime.cntags", "Fluorescence lifetime",
     "A 5 MHz pulsed laser's sync on input 1; a detector on input 2 that sees a photon after 5 % of the pulses, "
     "3 ns after the sync plus an exponential decay of 2.5 ns; pixel markers at 1 kHz on input 3.",
     "Histogram of clicks on input 2 started by the sync on input 1; input 3 as Flim's pixel marker.",
     "A rise at 3 ns and a straight exponential decay on a log Y axis: the 2.5 ns lifetime.",
     R"({"class": "Histogram", "settings": {"click_channel": 2, "start_channel": 1, "binwidth": 20, "n_bins": 1000},
         "view": {"logY": true}})"},
    {"antibunching.cntags", "Antibunching",
     "A single emitter (1 ns lifetime) behind a 50/50 beam splitter, its two detectors on inputs 1 and 2.",
     "Normalised correlation of input 1 with input 2.",
     "g2 near 1 away from zero and a dip toward 0 at zero delay that closes within a few ns (the 1 ns "
     "lifetime): one photon at a time.",
     R"({"class": "Correlation", "settings": {"channel_1": 1, "channel_2": 2, "binwidth": 500, "n_bins": 41},
         "view": {"normalized": true}})"},
    {"pulses_and_markers.cntags", "Pulses and markers",
     "2 µs wide pulses, rising and falling edges, on inputs 1 (50 kHz) and 2 (20 kHz); markers at 1 kHz on input 3.",
     "Rising edges 1 and 2, falling edges -1 and -2, markers on 3.",
     "Each pulse as a 2 µs level in a Scope triggered on input 1; counts between markers on 3.",
     R"({"class": "Scope", "settings": {"channels": [1, 2], "trigger": 1, "window_size": 5000000, "n_traces": 1},
         "view": {}})"},
};

// A file without an entry in kNotes leaves the record as it came, so a reader of the list must
// expect these five fields to be missing.
void addNotes(Value& record, const std::string& file) {
  for (const auto& n : kNotes) {
    if (file != n.file) continue;
    record["title"] = n.title;
    record["holds"] = n.holds;
    record["channels"] = n.channels;
    record["see"] = n.see;
    // The JSON is parsed on each call, so a slip in a literal of the table shows only at run time.
    record["measurement"] = Value::parse(n.measurement);
  }
}

std::vector<fs::path> sampleFiles() {
  const fs::path folder = libraryFolder() / "samples";
  std::error_code ec;
  std::vector<fs::path> files;
  // With the error code passed in, a folder that cannot be opened gives an empty range instead of
  // an exception, hence an empty list.
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".cntags") files.push_back(entry.path());
  // Directory iteration has no specified order; sorting keeps the list the same from call to call.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

Value sampleTagFiles() {
  Value out = Value::array();
  for (const auto& path : sampleFiles()) {
    try {
      // Opened inside the loop's try, so one bad file costs its own record and not the list.
      tags::TagFileReader reader(path.string());
      const auto unit = static_cast<std::int64_t>(reader.header().timeUnitPs);
      const std::uint64_t n = reader.tagCount();
      Value record = Value::object();
      record["name"] = path.filename().string();
      record["path"] = path.string();
      record["tags"] = n;
      // The test for zero keeps n - 1 from wrapping round in an empty file. With a unit of 10 ps,
      // first tag 500 and last 2500, the duration is 20000 ps; a single tag gives 0.
      record["duration"] = n ? (reader.timeAt(n - 1) - reader.timeAt(0)) * unit : 0;
      addNotes(record, path.filename().string());
      out.push_back(std::move(record));
    } catch (const tags::TagFileError&) {
      // An unreadable sample is left out of the menu.
    }
  }
  return out;
}

std::optional<std::string> samplePath(const std::string& name) {
  // A name containing a folder separator matches nothing, since neither filename nor stem holds
  // one.
  for (const auto& path : sampleFiles())
    if (path.filename() == name || path.stem() == name) return path.string();
  return std::nullopt;
}

}  // namespace chronode::native
