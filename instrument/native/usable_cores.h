#pragma once
// The cores this process may run on: those of its CPU affinity (a container
// or taskset may hand it fewer than the machine has), at least one. The
// replay sizes its threads by it, as threads beyond the cores only take turns
// at them, each waiting for the others.
#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <thread>

namespace chronode::native {

inline std::size_t usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace chronode::native
