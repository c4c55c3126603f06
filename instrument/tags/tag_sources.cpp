// The synthetic sources and their merge into a tag file.
#include "tag_sources.h"

#include <algorithm>
#include <cmath>

#include "tag_file.h"

namespace chronode::tags {

// Reads events ahead until the earliest pending tag can no longer be overtaken, then hands that
// tag out. With an earliest offset of -1001, an event at 5000 with tags at 5000 and 4000 sets the
// bound to 3999, so neither tag leaves yet. A next event at 9000 moves the bound to 7999 and frees
// both, 4000 first. Once the source is exhausted, the rest drains from the queue. This relies on
// emit giving event times that do not decrease.
bool TagSource::next(Tag& tag) {
  // A pending tag is final once no later event can put a tag before it.
  while (!exhausted_ && (pending_.empty() || pending_.top().time >= nextEvent_ + earliestOffset())) {
    // Subclasses append to this vector, so tags left from the previous event would be queued a
    // second time.
    scratch_.clear();
    if (!emit(nextEvent_, scratch_)) {
      exhausted_ = true;
      break;
    }
    for (const Tag& t : scratch_) {
      // Delay and jitter can push a tag outside the run, so the range 0 to end, end excluded, is
      // enforced here for every source.
      if (t.time < 0 || t.time >= end_) continue;
      pending_.push(t);
      // A falling tag goes through the queue because other rising tags may come before it. A pulse
      // that would end at or after the end time keeps its rising tag alone, and tags on negative
      // channels get no falling tag.
      if (width_ > 0 && t.channel > 0 && t.time + width_ < end_) pending_.push({t.time + width_, -t.channel});
    }
  }
  if (pending_.empty()) return false;
  tag = pending_.top();
  pending_.pop();
  return true;
}

namespace {

// Rounds to the nearest picosecond, halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
// Rounding keeps order, so growing clocks still give event times that do not decrease.
std::int64_t ps(double t) { return std::llround(t); }

// Gaussian jitter is cut at six sigma, so a tag's earliest offset is known.
double clampedJitter(double value, double sigma) { return std::clamp(value, -6 * sigma, 6 * sigma); }

class PoissonSource : public TagSource {
 public:
  // Rates are per second and times in picoseconds, so a rate of 1e6 gives a mean gap of 1e6 ps.
  PoissonSource(std::uint64_t seed, std::int64_t end, int channel, double rate)
      : TagSource(seed, end), channel_(channel), mean_(1e12 / rate) {}

 protected:
  bool emit(std::int64_t& eventTime, std::vector<Tag>& tags) override {
    // The clock stays a double and only the tag is rounded, so rounding errors do not add up over
    // a long run.
    clock_ += exponential(mean_);
    // A clock of 999.6 with end 1000 passes this test but rounds to 1000, and next then drops the
    // tag.
    if (clock_ >= double(end())) return false;
    eventTime = ps(clock_);
    tags.push_back({eventTime, channel_});
    return true;
  }

 private:
  int channel_;
  double mean_;
  double clock_ = 0;
};

class PairSource : public TagSource {
 public:
  PairSource(std::uint64_t seed, std::int64_t end, int c1, int c2, double rate, double delay, double jitter)
      : TagSource(seed, end), c1_(c1), c2_(c2), mean_(1e12 / rate), delay_(delay), jitter_(jitter) {}

 protected:
  bool emit(std::int64_t& eventTime, std::vector<Tag>& tags) override {
    clock_ += exponential(mean_);
    // Compares the earliest possible tag with the end, not the event itself. With end 10000, delay
    // -3000 and no jitter, an event at 12000 still puts a tag at 9000, so stopping at the end time
    // would thin out the last stretch of channel c2_.
    if (clock_ + earliestOffset() >= double(end())) return false;
    eventTime = ps(clock_);
    tags.push_back({ps(clock_ + clampedJitter(gaussian(jitter_), jitter_)), c1_});
    tags.push_back({ps(clock_ + delay_ + clampedJitter(gaussian(jitter_), jitter_)), c2_});
    return true;
  }
  // The extra 1 covers rounding, since event and tag are rounded separately: a clock of 100.5
  // becomes 101 while a tag at 100.1 becomes 100. Delay -1000 and jitter 50 give -1301.
  std::int64_t earliestOffset() const override { return ps(std::min(0.0, delay_) - 6 * jitter_) - 1; }

 private:
  int c1_, c2_;
  double mean_, delay_, jitter_;
  double clock_ = 0;
};

class LaserSource : public TagSource {
 public:
  LaserSource(std::uint64_t seed, std::int64_t end, int sync, int detector, double rate, double lifetime,
              double probability, double delay, double jitter)
      : TagSource(seed, end),
        sync_(sync),
        detector_(detector),
        period_(1e12 / rate),
        lifetime_(lifetime),
        probability_(probability),
        delay_(delay),
        jitter_(jitter) {}

 protected:
  bool emit(std::int64_t& eventTime, std::vector<Tag>& tags) override {
    // Each pulse time is computed from its index, so the period's error does not accumulate. The
    // first pulse is at 0.
    const double pulse = double(pulses_++) * period_;
    if (pulse + earliestOffset() >= double(end())) return false;
    eventTime = ps(pulse);
    tags.push_back({eventTime, sync_});
    // The draw lies in 0 to 1 with 1 excluded, so probability 0 detects nothing and probability 1
    // detects every pulse.
    if (uniform() < probability_)
      tags.push_back(
          {ps(pulse + delay_ + exponential(lifetime_) + clampedJitter(gaussian(jitter_), jitter_)), detector_});
    return true;
  }
  // The sync tag sits at offset 0 and the decay only adds time, so only the delay less the jitter
  // can reach before the pulse. Delay 100 and jitter 50 give -201; delay 1000 gives -1.
  std::int64_t earliestOffset() const override { return ps(std::min(0.0, delay_ - 6 * jitter_)) - 1; }

 private:
  int sync_, detector_;
  double period_, lifetime_, probability_, delay_, jitter_;
  std::int64_t pulses_ = 0;
};

class AntibunchedSource : public TagSource {
 public:
  AntibunchedSource(std::uint64_t seed, std::int64_t end, int c1, int c2, double excitationRate, double lifetime,
                    double efficiency, double jitter)
      : TagSource(seed, end),
        c1_(c1),
        c2_(c2),
        excitationMean_(1e12 / excitationRate),
        lifetime_(lifetime),
        efficiency_(efficiency),
        jitter_(jitter) {}

 protected:
  bool emit(std::int64_t& eventTime, std::vector<Tag>& tags) override {
    // Ground state until excited, excited state until it decays: one photon
    // per cycle, never two at once.
    clock_ += exponential(excitationMean_) + exponential(lifetime_);
    if (clock_ + earliestOffset() >= double(end())) return false;
    eventTime = ps(clock_);
    // An undetected photon still advances the clock and returns true with no tags; next then
    // simply asks for another event.
    if (uniform() < efficiency_)
      tags.push_back({ps(clock_ + clampedJitter(gaussian(jitter_), jitter_)), uniform() < 0.5 ? c1_ : c2_});
    return true;
  }
  std::int64_t earliestOffset() const override { return -ps(6 * jitter_) - 1; }

 private:
  int c1_, c2_;
  double excitationMean_, lifetime_, efficiency_, jitter_;
  double clock_ = 0;
};

class MarkerSource : public TagSource {
 public:
  MarkerSource(std::uint64_t seed, std::int64_t end, int channel, double rate, double phase)
      : TagSource(seed, end), channel_(channel), period_(1e12 / rate), phase_(phase) {}

 protected:
  bool emit(std::int64_t& eventTime, std::vector<Tag>& tags) override {
    // A negative phase puts the first markers before 0, where next drops them.
    const double t = phase_ + double(count_++) * period_;
    if (t >= double(end())) return false;
    eventTime = ps(t);
    tags.push_back({eventTime, channel_});
    return true;
  }

 private:
  int channel_;
  double period_, phase_;
  std::int64_t count_ = 0;
};

}  // namespace

std::unique_ptr<TagSource> poissonSource(std::uint64_t seed, std::int64_t end, int channel, double rate) {
  return std::make_unique<PoissonSource>(seed, end, channel, rate);
}

std::unique_ptr<TagSource> pairSource(std::uint64_t seed, std::int64_t end, int channel1, int channel2, double rate,
                                      double delay, double jitter) {
  return std::make_unique<PairSource>(seed, end, channel1, channel2, rate, delay, jitter);
}

std::unique_ptr<TagSource> laserSource(std::uint64_t seed, std::int64_t end, int sync, int detector, double rate,
                                       double lifetime, double probability, double delay, double jitter) {
  return std::make_unique<LaserSource>(seed, end, sync, detector, rate, lifetime, probability, delay, jitter);
}

std::unique_ptr<TagSource> antibunchedSource(std::uint64_t seed, std::int64_t end, int channel1, int channel2,
                                             double excitationRate, double lifetime, double efficiency, double jitter) {
  return std::make_unique<AntibunchedSource>(seed, end, channel1, channel2, excitationRate, lifetime, efficiency,
                                             jitter);
}

std::unique_ptr<TagSource> markerSource(std::uint64_t seed, std::int64_t end, int channel, double rate, double phase) {
  return std::make_unique<MarkerSource>(seed, end, channel, rate, phase);
}

// A merge that holds one waiting tag per source. A source's next tag is never earlier than the one
// just written, so refilling from that source keeps the file in time order. The entries must not
// be null.
std::uint64_t writeMerged(const std::string& path, std::vector<std::unique_ptr<TagSource>> sources) {
  struct Head {
    Tag tag;
    std::size_t source;
  };
  // The queue puts its largest element on top, so ordering by later time brings up the earliest
  // tag. If sources 0 and 1 both wait at 500, source 0 is written first.
  auto later = [](const Head& a, const Head& b) {
    return a.tag.time != b.tag.time ? a.tag.time > b.tag.time : a.source > b.source;
  };
  std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Tag t{};
    if (sources[i]->next(t)) heads.push({t, i});
  }
  TagFileWriter writer(path);
  while (!heads.empty()) {
    Head h = heads.top();
    heads.pop();
    writer.write(h.tag.channel, h.tag.time);
    // Overwrites only the tag and keeps the source index, so the head returns under the same
    // source. A source that has run out is not put back.
    if (sources[h.source]->next(h.tag)) heads.push(h);
  }
  writer.close();
  return writer.count();
}

}  // namespace chronode::tags
