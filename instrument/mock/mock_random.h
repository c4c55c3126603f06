#pragma once
// The simulation's one random source and its wall clock, shared by the
// simulated devices and measurements. Used from the instrument thread only.
#include <cmath>
#include <cstdint>
#include <random>

namespace chronode {

// One engine for the whole module, seeded from std::random_device.
std::mt19937_64& mockRandom();
void seedMockRandom(std::uint64_t seed);

// Uniform integer in [low, high].
long long mockUniformInt(long long low, long long high);

// Uniform real in [low, high).
double mockUniformReal(double low, double high);

// A fast source for bulk data (10^6 draws per histogram read): xoshiro256+
// and a ziggurat normal sampler (one draw, one comparison and one multiply
// in about 99% of the cases; a logarithm or exponential only in the rest).
// Seeded with the engine above.
class FastRandom {
 public:
  explicit FastRandom(std::uint64_t seed) { reseed(seed); }
  void reseed(std::uint64_t seed);
  std::uint64_t next() {
    const std::uint64_t result = s_[0] + s_[3];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = (s_[3] << 45) | (s_[3] >> 19);
    return result;
  }
  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Uniform integer in [low, high].
  long long uniformInt(long long low, long long high) {
    return low + static_cast<long long>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  double standardNormal();
  double normal(double mean, double sd) { return mean + sd * standardNormal(); }

 private:
  // The rare cases of standardNormal: a wedge or the tail.
  double normalBeyondBox(unsigned layer, double u);
  std::uint64_t s_[4];
};

// The module's fast source; seedMockRandom reseeds it too.
FastRandom& mockFastRandom();

// Wall-clock seconds since the epoch, with fraction: the unit of simulated tags.
double wallClockSeconds();

}  // namespace chronode
