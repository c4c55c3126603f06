// The process's one registry state.
#include "db/registry_state.h"

#include <utility>

#include "db/chronode_all.h"
#include "db/measurement_entry.h"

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
