// The process's one registry state.
#include "registry_state.h"

#include <utility>

#include "chronode_all.h"
#include "measurement_entry.h"

namespace chronode {

RegistryState& RegistryState::process() {
  static RegistryState state;
  return state;
}

void RegistryState::startFresh() {
  RegistryState old;
  std::swap(old, process());
}

}  // namespace chronode
