#pragma once
// The simulation's one random source and its wall clock, shared by the
// simulated devices and measurements. Used from the instrument thread only.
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

// Wall-clock seconds since the epoch, with fraction: the unit of simulated tags.
double wallClockSeconds();

}  // namespace chronode
