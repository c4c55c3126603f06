#include "mock/mock_random.h"

#include <chrono>

namespace chronode {

std::mt19937_64& mockRandom() {
  static std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

void seedMockRandom(std::uint64_t seed) { mockRandom().seed(seed); }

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
