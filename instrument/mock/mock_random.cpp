// The simulation's random sources: the module's seeded engine, and the fast
// generator with its normal sampler for bulk data.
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
}

namespace {

// The ziggurat of Marsaglia and Tsang in Doornik's form: 128 layers of equal
// area under the normal density. x[0] is the bottom layer's width as if it
// were a box (its area includes the tail beyond r), x[1] = r, x[128] = 0;
// ratio[i] = x[i+1] / x[i] is where layer i lies wholly under the curve.
constexpr int kLayers = 128;
constexpr double kTailStart = 3.442619855899;
constexpr double kLayerArea = 9.91256303526217e-3;

struct Ziggurat {
  double x[kLayers + 1];
  double ratio[kLayers];
  Ziggurat() {
    double f = std::exp(-0.5 * kTailStart * kTailStart);
    x[0] = kLayerArea / f;
    x[1] = kTailStart;
    x[kLayers] = 0;
    for (int i = 2; i < kLayers; ++i) {
      x[i] = std::sqrt(-2 * std::log(kLayerArea / x[i - 1] + f));
      f = std::exp(-0.5 * x[i] * x[i]);
    }
    for (int i = 0; i < kLayers; ++i) ratio[i] = x[i + 1] / x[i];
  }
};

const Ziggurat& ziggurat() {
  static const Ziggurat table;
  return table;
}

}  // namespace

double FastRandom::standardNormal() {
  const Ziggurat& z = ziggurat();
  std::uint64_t bits = next();
  // The top 53 bits give u in [-1, 1); seven bits below them (clear of the
  // generator's weak lowest bits) pick the layer.
  double u = static_cast<double>(bits >> 11) * 0x1.0p-52 - 1;
  unsigned layer = static_cast<unsigned>(bits >> 4) & (kLayers - 1);
  if (std::fabs(u) < z.ratio[layer]) return u * z.x[layer];
  return normalBeyondBox(layer, u);
}

double FastRandom::normalBeyondBox(unsigned layer, double u) {
  const Ziggurat& z = ziggurat();
  for (;;) {
    if (layer == 0) {
      // The tail beyond r (Marsaglia's method); 1 - uniform() is never 0.
      double x, y;
      do {
        x = std::log(1 - uniform()) / kTailStart;
        y = std::log(1 - uniform());
      } while (-2 * y < x * x);
      return u < 0 ? x - kTailStart : kTailStart - x;
    }
    // A wedge: accept x under the curve between the layer's two edges.
    double x = u * z.x[layer];
    double f0 = std::exp(-0.5 * (z.x[layer] * z.x[layer] - x * x));
    double f1 = std::exp(-0.5 * (z.x[layer + 1] * z.x[layer + 1] - x * x));
    if (f1 + uniform() * (f0 - f1) < 1.0) return x;
    // Rejected: a fresh draw, which most often lands in a box.
    std::uint64_t bits = next();
    u = static_cast<double>(bits >> 11) * 0x1.0p-52 - 1;
    layer = static_cast<unsigned>(bits >> 4) & (kLayers - 1);
    if (std::fabs(u) < z.ratio[layer]) return u * z.x[layer];
  }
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
