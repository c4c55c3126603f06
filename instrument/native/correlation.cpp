// Correlation: every pair of a channel_1 tag at t1 and a channel_2 tag at t2
// counts its difference t2 - t1 in n_bins bins of binwidth centred on zero:
// bin i covers [lo + i × binwidth, lo + (i + 1) × binwidth) with
// lo = -(n_bins × binwidth) / 2 rounded down. Without channel_2 (or with the
// same channel twice) it is the autocorrelation of channel_1, each pair of
// distinct tags counted at +d and at -d.
//
// Normalised data (g2): counts × T / (N1 × N2 × binwidth), with T the capture
// duration and N1, N2 the tags of the two channels in it; 1 for two
// uncorrelated sources.
#include <algorithm>
#include <climits>

#include "bin_divider.h"
#include "block_scan.h"
#include "native_measurement.h"
#include "recent_tags.h"

namespace chronode::native {
namespace {

using M = NativeMeasurement;

class CorrelationSink : public TagSink {
 public:
  CorrelationSink(int channel1, int channel2, std::int64_t binwidth, std::int64_t nBins)
      : c1_(channel1),
        c2_(channel2 == CHANNEL_UNUSED ? channel1 : channel2),
        auto_(c1_ == c2_),
        bins_(binwidth),
        lo_(-((nBins * binwidth) / 2)),
        hi_(lo_ + nBins * binwidth),
        reach_(std::max(hi_, -lo_)),
        data_(static_cast<std::size_t>(nBins)) {}

  const std::vector<std::int64_t>& data() const { return data_; }
  std::vector<double> normalized() const {
    std::vector<double> g(data_.size(), 0.0);
    const double n1 = double(tagsOf_[0]), n2 = double(tagsOf_[auto_ ? 0 : 1]);
    if (n1 > 0 && n2 > 0 && captureDuration() > 0) {
      const double f = double(captureDuration()) / (n1 * n2 * double(bins_.binwidth()));
      for (std::size_t i = 0; i < g.size(); ++i) g[i] = double(data_[i]) * f;
    }
    return g;
  }
  // Bin centres in ps (rounded down to whole ps).
  Value index() const {
    const std::int64_t w = bins_.binwidth();
    return scaledIndex(w, static_cast<std::int64_t>(data_.size()), lo_ + w / 2);
  }

 protected:
  // Mostly a tag has no partner within reach: the newest tag of the other
  // channel is older. That costs one test, in registers, with the roles of
  // the two channels (which take turns at random) picked without a branch;
  // only a tag with a partner looks back at the tags before it.
  void process(const TagBlock& b) override {
    const auto picked = selection_.select(b, {c1_, c2_});
    if (picked.empty()) return;
    std::int64_t newest1 = newest_[0], newest2 = newest_[1];
    bool have1 = have_[0], have2 = have_[1];
    std::size_t seconds = 0;
    for (std::size_t k = 0; k < picked.size(); ++k) {
      // The picked tags lie apart in the block, too far for the cache's own
      // look-ahead: their lines are asked for well before they are needed.
      if (k + kLookAhead < picked.size()) __builtin_prefetch(b.tags + picked[k + kLookAhead]);
      const std::uint32_t i = picked[k];
      const std::int64_t t = b.time(i);
      const bool second = !auto_ & (b.channel(i) == c2_);
      const bool partnerIsFirst = second | auto_;
      const bool near = !beyondReach(t, partnerIsFirst ? newest1 : newest2, reach_);
      if ((partnerIsFirst ? have1 : have2) & near) countPairs(b, picked.first(k), t, partnerIsFirst);
      newest1 = second ? newest1 : t;
      newest2 = second ? t : newest2;
      have1 |= !second;
      have2 |= second;
      seconds += second;
    }
    newest_[0] = newest1;
    newest_[1] = newest2;
    have_[0] = have1;
    have_[1] = have2;
    tagsOf_[0] += static_cast<std::int64_t>(picked.size() - seconds);
    tagsOf_[1] += static_cast<std::int64_t>(seconds);
    keepRecent(b, picked);
  }
  void clearData() override {
    std::fill(data_.begin(), data_.end(), 0);
    tagsOf_[0] = tagsOf_[1] = 0;
  }
  void resetTiming() override {
    recent_[0].clear();
    recent_[1].clear();
    have_[0] = have_[1] = false;
  }

 private:
  static constexpr std::size_t kLookAhead = 16;

  // Counts the pairs of the tag at t with the earlier tags of its partner
  // channel within reach: those of this block before it (earlier), newest
  // first, then those kept from earlier blocks. As many as kMaxPending
  // partners, the newest, as a list of recent tags would hold.
  void countPairs(const TagBlock& b, std::span<const std::uint32_t> earlier, std::int64_t t, bool partnerIsFirst) {
    const int partner = partnerIsFirst ? c1_ : c2_;
    std::size_t partners = 0;
    for (std::size_t j = earlier.size(); j-- > 0;) {
      const std::int64_t e = b.time(earlier[j]);
      if (beyondReach(t, e, reach_)) return;  // and so are all before it
      if (b.channel(earlier[j]) != partner) continue;
      countPair(t, e, partnerIsFirst);
      if (++partners == kMaxPending) return;
    }
    const RecentTags& kept = recent_[partnerIsFirst ? 0 : 1];
    for (std::size_t j = kept.size(); j-- > 0 && partners < kMaxPending; ++partners) {
      if (beyondReach(t, kept[j], reach_)) return;
      countPair(t, kept[j], partnerIsFirst);
    }
  }
  // The pair of a tag at t and an earlier one at e: channel_2's time less
  // channel_1's; both ways round for an autocorrelation.
  void countPair(std::int64_t t, std::int64_t e, bool partnerIsFirst) {
    if (auto_) {
      count(t - e);
      count(e - t);
    } else {
      count(partnerIsFirst ? t - e : e - t);
    }
  }
  // Keeps the tags later blocks may still pair with: those within reach of
  // the block's last tag, oldest first.
  void keepRecent(const TagBlock& b, std::span<const std::uint32_t> picked) {
    const std::int64_t last = b.time(picked.back());
    recent_[0].dropBefore(last, reach_);
    recent_[1].dropBefore(last, reach_);
    std::size_t from = picked.size();
    while (from > 0 && !beyondReach(last, b.time(picked[from - 1]), reach_)) --from;
    for (std::uint32_t i : picked.subspan(from)) recent_[!auto_ && b.channel(i) == c2_].push(b.time(i));
  }
  void count(std::int64_t d) {
    if (d >= lo_ && d < hi_) ++data_[static_cast<std::size_t>(bins_(d - lo_))];
  }

  int c1_, c2_;
  bool auto_;
  BinDivider bins_;
  std::int64_t lo_, hi_;
  std::int64_t reach_;  // the farthest apart a pair's tags can lie: the larger of hi_ and -lo_
  std::vector<std::int64_t> data_;
  // [0] for channel_1, [1] for channel_2: the tags counted, those of
  // earlier blocks later ones may still pair with, and the newest one.
  std::int64_t tagsOf_[2]{};
  RecentTags recent_[2];
  std::int64_t newest_[2]{};
  bool have_[2]{};
  TagSelection selection_;
};

MeasurementClass correlationClass() {
  return {"Correlation",
          [](const Bound& b, const ArgumentReader& in) {
            return std::make_shared<CorrelationSink>(in.channel(b[0], "channel_1"), in.channel(b[1], "channel_2", true),
                                                     in.integer(b[2], "binwidth", 1, INT64_MAX / kMaxBins / 2),
                                                     in.integer(b[3], "n_bins", 1, kMaxBins));
          },
          []() -> const M::Table& {
            static const M::Table table(M::baseOperations(),
                                        {
                                            sinkGetter("getData", &CorrelationSink::data),
                                            sinkGetter("getDataNormalized", &CorrelationSink::normalized),
                                            sinkGetter("getIndex", &CorrelationSink::index),
                                        });
            return table;
          }};
}

// The library's class list takes this file's classes as the library loads.
const ClassRegistration correlationRegistered{correlationClass()};

}  // namespace

}  // namespace chronode::native
