// Channel counts and channel selection over a block of tags.
#include "block_scan.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace chronode::native {

namespace {

// Four tables in turn: consecutive tags on one channel would otherwise wait
// for each other's increment of the same counter.
template <class ChannelAt>
void countSlots(std::size_t from, std::size_t to, std::int64_t* counts, ChannelAt channelAt) {
  if (to - from < 64) {
    for (std::size_t i = from; i < to; ++i) ++counts[slotOf(channelAt(i))];
    return;
  }
  std::uint32_t part[4][kChannelSlots]{};
  std::size_t i = from;
  for (; i + 4 <= to; i += 4) {
    ++part[0][slotOf(channelAt(i))];
    ++part[1][slotOf(channelAt(i + 1))];
    ++part[2][slotOf(channelAt(i + 2))];
    ++part[3][slotOf(channelAt(i + 3))];
  }
  for (; i < to; ++i) ++part[0][slotOf(channelAt(i))];
  for (int s = 0; s < kChannelSlots; ++s) counts[s] += std::int64_t{part[0][s]} + part[1][s] + part[2][s] + part[3][s];
}

}  // namespace

// From the channel index where the block has one: a sixteenth of the bytes
// of the records.
void addSlotCounts(const TagBlock& b, std::size_t from, std::size_t to, std::int64_t* counts) {
  if (b.index) {
    const std::int8_t* channel = b.index->channels() + b.indexAt;
    countSlots(from, to, counts, [channel](std::size_t i) { return int{channel[i]}; });
  } else {
    const tags::TagRecord* tag = b.tags;
    countSlots(from, to, counts, [tag](std::size_t i) { return tag[i].channel; });
  }
}

void ChannelIndex::build(const tags::TagRecord* records, std::size_t count) {
  if (capacity_ < count) {
    capacity_ = count;
    channels_ = std::make_unique_for_overwrite<std::int8_t[]>(capacity_);
  }
  std::int8_t* out = channels_.get();
  std::size_t i = 0;
#if defined(__SSE2__)
  static_assert(sizeof(tags::TagRecord) == 16 && offsetof(tags::TagRecord, channel) == 0);
  // Four records' channels (the low 32 bits of each) to one register, four
  // of those narrowed to 16 bytes: plain channels fit a byte unchanged.
  const auto* r = reinterpret_cast<const __m128i*>(records);
  const auto four = [r](std::size_t at) {
    const __m128i a = _mm_loadu_si128(r + at), b = _mm_loadu_si128(r + at + 1);
    const __m128i c = _mm_loadu_si128(r + at + 2), d = _mm_loadu_si128(r + at + 3);
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d));
  };
  for (; i + 16 <= count; i += 16) {
    const __m128i low = _mm_packs_epi32(four(i), four(i + 4)), high = _mm_packs_epi32(four(i + 8), four(i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi16(low, high));
  }
#endif
  for (; i < count; ++i) out[i] = static_cast<std::int8_t>(records[i].channel);
}

std::span<const std::uint32_t> TagSelection::select(const TagBlock& b, ChannelSet set) {
  if (capacity_ < b.size) {
    capacity_ = std::max(b.size, capacity_ * 2);
    index_ = std::make_unique_for_overwrite<std::uint32_t[]>(capacity_);
  }
  const std::uint32_t bits = set.bits();
  if (b.index) return {index_.get(), selectIndexed(b, bits)};
  const tags::TagRecord* tag = b.tags;
  std::uint32_t* out = index_.get();
  std::size_t n = 0;
  // Every position is written; only those on the set move the end on.
  for (std::size_t i = 0; i < b.size; ++i) {
    out[n] = static_cast<std::uint32_t>(i);
    n += (bits >> slotOf(tag[i].channel)) & 1u;
  }
  return {out, n};
}

// Channel bytes compared with the set's channels sixteen at a time; only
// the tags on the set cost a step each.
std::size_t TagSelection::selectIndexed(const TagBlock& b, std::uint32_t bits) {
  const std::int8_t* channel = b.index->channels() + b.indexAt;
  std::uint32_t* out = index_.get();
  std::size_t n = 0, i = 0;
#if defined(__SSE2__)
  __m128i wanted[kChannelSlots];
  int k = 0;
  for (int s = 0; s < kChannelSlots; ++s)
    if ((bits >> s) & 1u) wanted[k++] = _mm_set1_epi8(static_cast<char>(s - kInputs));
  const auto matches = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(channel + at));
    __m128i hit = _mm_setzero_si128();
    for (int j = 0; j < k; ++j) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, wanted[j]));
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit)));
  };
  // Sixty-four at a time: the loop over the hits ends at a point the
  // processor cannot foresee, once per 64 tags rather than per 16.
  for (; i + 64 <= b.size; i += 64) {
    const std::uint64_t hits = matches(i) | matches(i + 16) << 16 | matches(i + 32) << 32 | matches(i + 48) << 48;
    for (std::uint64_t m = hits; m != 0; m &= m - 1)
      out[n++] = static_cast<std::uint32_t>(i + static_cast<std::size_t>(std::countr_zero(m)));
  }
#endif
  for (; i < b.size; ++i) {
    out[n] = static_cast<std::uint32_t>(i);
    n += (bits >> slotOf(channel[i])) & 1u;
  }
  return n;
}

}  // namespace chronode::native
