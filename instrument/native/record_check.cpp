// The plain-records check, four records per step with SSE2 where the
// machine has it: on the replay's common path it runs over every record, so
// it has to cost a fraction of what reading the record costs.
#include "record_check.h"

#include "tag_sink.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace chronode::native {
namespace {

bool plainTail(const tags::TagRecord* records, std::size_t count, std::int64_t last) {
  bool bad = false;
  for (std::size_t i = 0; i < count; ++i) {
    const int c = records[i].channel;
    bad |= (records[i].time < last) | (c < -kInputs) | (c > kInputs) | (c == 0);
    last = records[i].time;
  }
  return !bad;
}

#if defined(__SSE2__)
// Sign bit set in each 64-bit lane where a < b (signed): the sign of a - b,
// corrected where the subtraction overflows. SSE2 has no 64-bit compare.
__m128i lessThan(__m128i a, __m128i b) {
  const __m128i d = _mm_sub_epi64(a, b);
  return _mm_xor_si128(d, _mm_and_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, d)));
}
#endif

}  // namespace

bool recordsArePlain(const tags::TagRecord* records, std::size_t count, std::int64_t last) {
  std::size_t i = 0;
#if defined(__SSE2__)
  static_assert(sizeof(tags::TagRecord) == 16 && offsetof(tags::TagRecord, time) == 8);
  // Each record fills one register: the channel in the low 32 bits, the time
  // in the high 64.
  __m128i order = _mm_setzero_si128(), channels = _mm_setzero_si128();
  const __m128i high = _mm_set1_epi32(kInputs), low = _mm_set1_epi32(-kInputs), zero = _mm_setzero_si128();
  __m128i previous = _mm_set_epi64x(last, 0);
  const auto* r = reinterpret_cast<const __m128i*>(records);
  for (; i + 4 <= count; i += 4) {
    const __m128i a = _mm_loadu_si128(r + i), b = _mm_loadu_si128(r + i + 1);
    const __m128i c = _mm_loadu_si128(r + i + 2), d = _mm_loadu_si128(r + i + 3);
    order = _mm_or_si128(order, lessThan(_mm_unpackhi_epi64(a, b), _mm_unpackhi_epi64(previous, a)));
    order = _mm_or_si128(order, lessThan(_mm_unpackhi_epi64(c, d), _mm_unpackhi_epi64(b, c)));
    const __m128i ch = _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d));
    channels = _mm_or_si128(channels, _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(ch, high), _mm_cmpgt_epi32(low, ch)),
                                                   _mm_cmpeq_epi32(ch, zero)));
    previous = d;
  }
  if (_mm_movemask_epi8(channels) != 0 || _mm_movemask_pd(_mm_castsi128_pd(order)) != 0) return false;
  if (i > 0) last = records[i - 1].time;
#endif
  return plainTail(records + i, count - i, last);
}

}  // namespace chronode::native
