#include "mock/mock_random.h"

#include <chrono>

namespace chronode {

std::mt19937_64& mockRandom() {
  static std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

void seedMockRandom(std::uint64_t seed) {
  mockRandom().seed(seed);
  mockFastRandom().reseed(seed);
}

void FastRandom::reseed(std::uint64_t seed) {
  // splitmix64 spreads one seed over the four words of state.
  for (auto& word : s_) {
    seed += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    word = z ^ (z >> 31);
  }
  hasSpare_ = false;
}

double FastRandom::standardNormal() {
  if (hasSpare_) {
    hasSpare_ = false;
    return spare_;
  }
  double u, v, s;
  do {
    u = 2 * uniform() - 1;
    v = 2 * uniform() - 1;
    s = u * u + v * v;
  } while (s >= 1 || s == 0);
  double f = std::sqrt(-2 * std::log(s) / s);
  spare_ = v * f;
  hasSpare_ = true;
  return u * f;
}

FastRandom& mockFastRandom() {
  static FastRandom source{mockRandom()()};
  return source;
}

long long mockUniformInt(long long low, long long high) {
  return std::uniform_int_distribution<long long>(low, high)(mockRandom());
}

double mockUniformReal(double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(mockRandom());
}

double wallClockSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace chronode
