// The process's one registry state.
#include "registry_state.h"

#include <utility>

#include "chronode_all.h"
#include "errors.h"
#include "measurement_entry.h"

namespace chronode {

// The state is built on the first call and destroyed at exit; initialisation of a local static is
// thread-safe in C++.
RegistryState& RegistryState::process() {
  static RegistryState state;
  return state;
}

void RegistryState::checkBinsBudget(std::int64_t bins, const MeasurementEntry* replaced) const {
  std::int64_t held = 0;
  for (const auto& m : measurements)
    if (m.get() != replaced) held += m->bins();
  // Compared by subtraction because bins + held could overflow for a huge request. Landing exactly
  // on the limit is allowed.
  if (bins <= kBinsBudget - held) return;
  throw RuntimeError("The measurement asks for " + std::to_string(bins) + " bins, and the measurements open hold " +
                     std::to_string(held) + ": together more than the server's limit of " +
                     std::to_string(kBinsBudget) + " bins. Remove measurements or ask for fewer bins");
}

void RegistryState::startFresh() {
  RegistryState old;
  std::swap(old, process());
}

}  // namespace chronode
