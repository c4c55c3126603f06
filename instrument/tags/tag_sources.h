#pragma once
// Synthetic time-tag sources for realistic test and demonstration files.
// Each source yields its tags in time order; a merge of several sources
// streams into a tag file with constant memory. Times are picoseconds from
// 0; every random draw comes from the source's own seeded generator, so a
// file is the same for the same seed and sources.
#include <cmath>
#include <cstdint>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace chronode::tags {

struct Tag {
  std::int64_t time;
  std::int32_t channel;
};

class TagSource {
 public:
  virtual ~TagSource() = default;
  // The next tag in time order; false when the source has no more before
  // its end time.
  bool next(Tag& tag);

  // Every rising tag of the source also gets a falling tag on the negated
  // channel width ps later (a pulse of that width); 0: rising edges only.
  void setPulseWidth(std::int64_t width) { width_ = width; }

 protected:
  TagSource(std::uint64_t seed, std::int64_t end) : rng_(seed), end_(end) {}
  // Emits the source's next event, at or after the last one: its time (the
  // order key) and its tags, which may lie up to earliestOffset() before it
  // and any time after. Returns false when the source is exhausted.
  virtual bool emit(std::int64_t& eventTime, std::vector<Tag>& tags) = 0;
  // The most negative offset of a tag from its event's time.
  virtual std::int64_t earliestOffset() const { return 0; }

  double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
  // An exponentially distributed interval with the given mean (ps), at least 0.
  double exponential(double mean) { return -mean * std::log1p(-uniform()); }
  double gaussian(double sigma) { return sigma > 0 ? std::normal_distribution<double>(0.0, sigma)(rng_) : 0.0; }
  std::int64_t end() const { return end_; }

 private:
  struct Later {
    bool operator()(const Tag& a, const Tag& b) const { return a.time > b.time; }
  };
  std::mt19937_64 rng_;
  std::int64_t end_;
  std::int64_t width_ = 0;
  std::priority_queue<Tag, std::vector<Tag>, Later> pending_;
  std::vector<Tag> scratch_;
  std::int64_t nextEvent_ = 0;
  bool exhausted_ = false;
  bool primed_ = false;
};

// Independent Poisson tags on one channel at rate per second.
std::unique_ptr<TagSource> poissonSource(std::uint64_t seed, std::int64_t end, int channel, double rate);

// Photon pairs at rate per second: a tag on channel1 and one on channel2
// delay ps later (negative: earlier), each with Gaussian jitter (sigma ps).
std::unique_ptr<TagSource> pairSource(std::uint64_t seed, std::int64_t end, int channel1, int channel2, double rate,
                                      double delay, double jitter);

// A pulsed laser at repetition rate per second with a sync tag per pulse;
// each pulse is detected on the detector channel with the given probability,
// after delay plus an exponential decay of the given lifetime (ps) plus
// Gaussian jitter (sigma ps).
std::unique_ptr<TagSource> laserSource(std::uint64_t seed, std::int64_t end, int sync, int detector, double rate,
                                       double lifetime, double probability, double delay, double jitter);

// A single emitter excited at excitationRate per second that decays with
// the given lifetime (ps) and cannot emit again before it is re-excited:
// its photons are antibunched. Each photon is detected with the given
// efficiency, on channel1 or channel2 with equal chance (a beam splitter).
std::unique_ptr<TagSource> antibunchedSource(std::uint64_t seed, std::int64_t end, int channel1, int channel2,
                                             double excitationRate, double lifetime, double efficiency, double jitter);

// Periodic markers at rate per second, the first at phase ps.
std::unique_ptr<TagSource> markerSource(std::uint64_t seed, std::int64_t end, int channel, double rate, double phase);

// Merges sources by time (ties: the source listed first) into a file.
// Returns the number of tags written.
std::uint64_t writeMerged(const std::string& path, std::vector<std::unique_ptr<TagSource>> sources);

}  // namespace chronode::tags
